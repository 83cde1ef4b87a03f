// Error numbers: names, and the texts that belong to them.
//
// Scripts, titles and players know errors by number; the engine's code
// knows them by the names below, all made from error_numbers.def. Report
// functions take an `ErrorNumber`, so a bare number cannot reach them.
#pragma once

#include <cstdint>
#include <span>

namespace korvas {

enum ErrorNumber : int32_t {
  kNoError = 0,
#define ERROR(constant, number, builtIn, title) constant = number,
#include "base/error_numbers.def"
#undef ERROR
};

struct ErrorTextEntry {
  ErrorNumber number;
  const char* builtIn;  // UTF-8; null when the engine has no text of its own
  const char* title;    // UTF-8; the compiler's default for the title's file
};

// Every entry, in ascending number order.
std::span<const ErrorTextEntry> ErrorTextTable();

}  // namespace korvas
