// The SSE2 rows of the image operations (the x86-64 baseline).
#include "graphics/image_ops.h"

#if defined(__x86_64__)
#include "graphics/image_ops_simd.h"
#include "graphics/simd_v128.h"

namespace korvas {

bool FillSse2ImageOpRows(ImageOpRows& rows) {
  image_simd::Rows<V128>::Fill(rows, "sse2");
  return true;
}

}  // namespace korvas

#else

namespace korvas {
bool FillSse2ImageOpRows(ImageOpRows&) { return false; }
}  // namespace korvas

#endif
