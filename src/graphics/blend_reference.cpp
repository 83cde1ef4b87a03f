/*
 * Blends a row of 4-byte pixels one at a time, exactly as the row kernels do. ReferenceBlendRow
 * asks PairedVectorKey whether the key has paired (vector) handling. If it does, the leading
 * pixels go to PairedPixel and the remainder to ScalarPixel; otherwise every pixel goes to
 * ScalarPixel. Both paths fall back on BlendFormula for F(d, s), which BuildBlendTables also uses
 * to fill the mode tables.
 */
#include "graphics/blend_reference.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace korvas {
namespace {

int Clamp255(int v) { return std::clamp(v, 0, 255); }

// Three branches pick the weight and the shift: s below 128 uses a shift of 15; s of 128 or more
// uses a shift of 15 when d is at most 32 and 16 otherwise. For s = 128 the factor (s - 128) is 0,
// so every branch returns d unchanged.
int SoftLight(int d, int s) {
  const double k = 16384.0;
  const double root = std::sqrt(256.0 - d);
  if (s < 128) {
    int v = static_cast<int>(k - root);
    return Clamp255(d + (((s - 128) * v) >> 15));
  }
  if (d <= 32) {
    int v = static_cast<int>(k - root * (768 - 8 * d));
    return Clamp255(d + (((s - 128) * v) >> 15));
  }
  int v = static_cast<int>(k - root);
  return Clamp255(d + (((s - 128) * v) >> 16));
}

// Modes whose opaque and alpha rows were paired vector code.
bool PairedVectorKey(int mode, BlendFamily family, bool full) {
  switch (family) {
    case BlendFamily::kOpaque:
      switch (mode) {
        case 0: return !full;  // normal at full opacity is a plain copy
        case 1: return !full;
        case 3: case 5: return full;
        default: return false;
      }
    case BlendFamily::kAlpha:
      return mode == 0;
    case BlendFamily::kRule:
    case BlendFamily::kRuleAlpha:
      return false;
  }
  return false;
}

// The scalar formula of one pixel.
void ScalarPixel(int mode, BlendFamily family, int a, uint8_t* d, const uint8_t* s, int m, const int32_t* tt) {
  // An opacity of 256 means full strength, so a is in 0..256.
  const bool full = a == 256;
  const int sA = s[3];
  switch (family) {
    case BlendFamily::kOpaque:
      for (int c = 0; c < 4; ++c) {
        int f = BlendFormula(mode, d[c], s[c]);
        if (full) {
          d[c] = static_cast<uint8_t>(f);
        } else if (mode == 8) {
          d[c] = static_cast<uint8_t>(d[c] + (a * (f - d[c])) / 256);
        } else {
          // Adding 255 before the shift rounds the step toward f. For d = 200, f = 0, a = 128:
          // (25600 + 255) >> 8 = 100, so d becomes 100.
          d[c] = static_cast<uint8_t>(d[c] - ((a * (d[c] - f) + 255) >> 8));
        }
      }
      return;
    case BlendFamily::kAlpha:
      for (int c = 0; c < 3; ++c) {
        if (mode == 0 && !full) {
          int w = (a * sA) >> 8;
          d[c] = static_cast<uint8_t>(((d[c] * (256 - w)) >> 8) + (((w + 1) * s[c]) >> 8));
          continue;
        }
        // The weight is in 1..256. At partial opacity it is a * (sA + 1) >> 8; for a = 128 and sA
        // = 255, (32640 + 128) >> 8 = 128.
        int w = full ? sA + 1 : (a * sA + a) >> 8;
        int f = BlendFormula(mode, d[c], s[c]);
        d[c] = static_cast<uint8_t>(d[c] + (((f - d[c]) * w) >> 8));
      }
      return;
    case BlendFamily::kRule: {
      int w = tt[m];
      // A weight of 0 or 1 leaves the pixel untouched. The rule and alpha families write only the
      // three colour bytes, never byte 3.
      if (w <= 1) return;
      for (int c = 0; c < 3; ++c) {
        int f = BlendFormula(mode, d[c], s[c]);
        d[c] = static_cast<uint8_t>(d[c] + (((f - d[c]) * w) >> 8));
      }
      return;
    }
    case BlendFamily::kRuleAlpha: {
      int w = tt[m];
      if (w <= 1) return;
      // Normal scales by sA and the other modes by sA + 1. The product of the two weights can
      // reach 65536, hence the shift of 16.
      int weight = mode == 0 ? w * sA : w * (sA + 1);
      for (int c = 0; c < 3; ++c) {
        int f = BlendFormula(mode, d[c], s[c]);
        d[c] = static_cast<uint8_t>(d[c] + (((f - d[c]) * weight) >> 16));
      }
      return;
    }
  }
}

// The paired (vector) formula of one pixel.
void PairedPixel(BlendLevel level, int mode, BlendFamily family, int a, uint8_t* d, const uint8_t* s) {
  const bool full = a == 256;
  if (family == BlendFamily::kAlpha) {  // normal with alpha, all four bytes
    int w = full ? s[3] : (a * s[3]) >> 8;
    for (int c = 0; c < 4; ++c) {
      // The SSE level shifts each product before adding, and the baseline level adds first. The
      // two can differ by one in the low bit.
      int v = level == BlendLevel::kSse ? ((s[c] * (w + 1)) >> 8) + ((d[c] * (256 - w)) >> 8)
                                        : (s[c] * (w + 1) + d[c] * (256 - w)) >> 8;
      d[c] = static_cast<uint8_t>(std::min(255, v));
    }
    return;
  }
  for (int c = 0; c < 4; ++c) {
    int dv = d[c], sv = s[c];
    int v = 0;
    switch (mode) {
      case 0:
        // At half opacity the SSE level rounds the average up, and the baseline level halves each
        // byte. For d = 1, s = 2 these give 2 and 1.
        if (a == 128) {
          v = level == BlendLevel::kSse ? (dv + sv + 1) >> 1 : (dv >> 1) + (sv >> 1);
        } else {
          v = dv + (((sv - dv) * a) >> 8);
        }
        break;
      // Add at partial opacity scales the source and then adds. ScalarPixel instead moves toward
      // the clamped sum, so the paired and tail pixels of one row can differ.
      case 1: v = std::min(255, dv + ((a * sv) >> 8)); break;
      // (s + 1) * d >> 8 stands in for d * s / 255. For d = s = 255 it gives 256 * 255 >> 8 = 255.
      case 3: v = ((sv + 1) * dv) >> 8; break;
      case 5: v = dv + sv - (((sv + 1) * dv) >> 8); break;
      default: v = dv; break;
    }
    d[c] = static_cast<uint8_t>(v);
  }
}

}  // namespace

// The mode is cast to BlendMode; a value that matches no case falls through to return s. d and s
// are bytes, 0..255.
int BlendFormula(int mode, int d, int s) {
  switch (static_cast<BlendMode>(mode)) {
    case BlendMode::kNormal: return s;
    case BlendMode::kAdd: return std::min(d + s, 255);
    case BlendMode::kSubtract: return std::max(s - d, 0);
    case BlendMode::kMultiply: return d * s / 255;
    case BlendMode::kDivide:
      // A zero canvas byte would divide by zero, so it maps to 255, or to 0 when s is also 0.
      if (d == 0) return s > 0 ? 255 : 0;
      return std::min(255, 255 * s / d);
    case BlendMode::kScreen: return d + s - d * s / 255;
    case BlendMode::kLighten: return std::max(d, s);
    case BlendMode::kDarken: return std::min(d, s);
    case BlendMode::kDifference: return std::abs(s - d);
    case BlendMode::kExclusion: return d + s - 2 * (d * s / 255);
    case BlendMode::kOverlay:
      if (d < 128) return 2 * d * s / 255;
      if (d == 128) return s;
      return s * (512 - 2 * d) / 255 + 2 * d - 257;
    // 256 - s is at least 1, so s = 255 gives min(255, 256 * d).
    case BlendMode::kColourDodge: return std::min(255, 256 * d / (256 - s));
    case BlendMode::kColourBurn: return std::max(0, 255 - 256 * (255 - d) / (s + 1));
    case BlendMode::kLinearBurn: return Clamp255(d + s - 255);
    case BlendMode::kHardLight:
      if (s < 128) return 2 * d * s / 255;
      if (s == 128) return d;
      return d * (512 - 2 * s) / 255 + 2 * s - 257;
    case BlendMode::kSoftLight: return SoftLight(d, s);
    case BlendMode::kVividLight:
      // The s = 0 and s = 255 cases are taken out first because they would make the divisors 2 * s
      // and 510 - 2 * s zero.
      if (s == 0) return 0;
      if (s < 128) return std::max(0, (255 * d - 255 * (255 - 2 * s)) / (2 * s));
      if (s == 255) return 255;
      return std::min(255, 255 * d / (510 - 2 * s));
    case BlendMode::kLinearLight: return Clamp255(d + 2 * s - 256);
    case BlendMode::kPinLight:
      if (s < 128) return std::min(d, 2 * s);
      return std::max(d, 2 * s - 255);
  }
  return s;
}

void ReferenceBlendRow(BlendLevel level, int mode, BlendFamily family, int opacity, uint8_t* dst,
                       const uint8_t* src, const uint8_t* rule, const int32_t* tt, int width) {
  const bool full = opacity == 256;
  const bool paired = PairedVectorKey(mode, family, full);
  // Multiply worked on 4-byte groups, so it has no scalar tail.
  const int pairedPixels = !paired ? 0 : (family == BlendFamily::kOpaque && mode == 3) ? width : width & ~1;
  for (int x = 0; x < width; ++x) {
    uint8_t* d = dst + 4 * x;
    const uint8_t* s = src + 4 * x;
    if (x < pairedPixels) {
      PairedPixel(level, mode, family, opacity, d, s);
    } else {
      // Only the first byte of each 4-byte rule pixel is read; a null rule passes 0.
      ScalarPixel(mode, family, opacity, d, s, rule ? rule[4 * x] : 0, tt);
    }
  }
}

}  // namespace korvas
