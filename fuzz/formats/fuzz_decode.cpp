// One image decoder under libFuzzer; the file type code comes from the build
// (KORVAS_FUZZ_FILE_TYPE). Run for example:
//   build-fuzz/fuzz_decode_gif -max_len=65536 -rss_limit_mb=4096 corpus/
#include <cstddef>
#include <cstdint>
#include <span>

#include "formats/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korvas::DecodedImage image;
  korvas::DecodeOptions options;
  // A few bytes may claim thousands of screen-size GIF frames; a smaller
  // budget keeps each run quick without hiding any path.
  options.gifFrameBudget = size_t{4} << 20;
  // The logical screen is declared, not stored: a mutated size would have
  // most runs fill a large picture without exploring anything new.
  options.gifScreenBudget = size_t{256} * 256;
  korvas::DecodeImage(std::span<const uint8_t>(data, size), KORVAS_FUZZ_FILE_TYPE, image, options);
  return 0;
}
