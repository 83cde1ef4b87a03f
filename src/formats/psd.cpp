// Photoshop files are recognised and refused.
//
//   offset  size  field (big-endian)
//   0       4     "8BPS"
//   4       2     version
//   6       6     reserved
//   12      2     channels
//   14      4     height
//   18      4     width
//
// Whatever the header says, the load fails with 100220.
#include "formats/decoders.h"

namespace korvas {

DecodeResult DecodePsd(std::span<const uint8_t> data, DecodedImage& image) { return Failure(kErrorPsd); }

}  // namespace korvas
