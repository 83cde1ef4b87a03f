// The AVX-512 row of the image operations: the movie picture's colours,
// which run over every pixel of every frame of a movie. This file alone is
// compiled for AVX-512 (BW and VL) and its row is used only when the
// processor and the system report them; the other operations keep their
// AVX2 rows.
#include "graphics/image_ops.h"

#if defined(__x86_64__)
#include "graphics/image_ops_simd.h"
#include "graphics/simd_v512.h"

namespace korvas {

bool FillAvx512ImageOpRows(ImageOpRows& rows) {
  rows.name = "avx512";
  rows.yuv420 = image_simd::Rows<V512>::Yuv420;
  return true;
}

}  // namespace korvas

#else

namespace korvas {
bool FillAvx512ImageOpRows(ImageOpRows&) { return false; }
}  // namespace korvas

#endif
