// libjpeg's error manager for the JPEG reader and writer (inside
// src/formats only).
//
// The library reports a fatal error by calling `error_exit`, which must not
// return. Ours jumps back to the `setjmp` of the function that drives the
// library, which owns no C++ objects so that nothing is skipped; warnings
// and trace messages are kept quiet.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>  // needs size_t and FILE declared first

namespace korvas {

struct JumpingErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

[[noreturn]] inline void JumpOnJpegError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JumpingErrorManager*>(info->err)->jump, 1);
}

inline void SilentJpegMessage(j_common_ptr) {}

// Readies `errors` and returns it for the `err` field of a compress or
// decompress struct.
inline jpeg_error_mgr* UseJumpingErrors(JumpingErrorManager& errors) {
  jpeg_error_mgr* base = jpeg_std_error(&errors.base);
  base->error_exit = JumpOnJpegError;
  base->output_message = SilentJpegMessage;
  return base;
}

}  // namespace korvas
