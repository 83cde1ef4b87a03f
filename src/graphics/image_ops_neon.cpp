// The NEON rows of the image operations (the 64-bit ARM baseline), from the
// same template as the SSE2 rows.
#include "graphics/image_ops.h"

#if defined(__aarch64__)
#include "graphics/image_ops_simd.h"
#include "graphics/simd_v128.h"

namespace korvas {

bool FillNeonImageOpRows(ImageOpRows& rows) {
  image_simd::Rows<V128>::Fill(rows, "neon");
  return true;
}

}  // namespace korvas

#else

namespace korvas {
bool FillNeonImageOpRows(ImageOpRows&) { return false; }
}  // namespace korvas

#endif
