/*
 * Finds, per layer row, the span of pixels whose alpha is not 0 and the runs whose alpha is 255,
 * and keeps them on the layer record. FindAlphaRows classifies each row in groups of 8 and reads
 * single alpha bytes only in mixed groups and the tail. AlphaRowsOf reuses the kept facts while
 * serial, pixel pointer and size still match.
 */
#include "graphics/alpha_rows.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "graphics/layer.h"

namespace korvas {
namespace {

// The facts of one row, pixel by pixel where the groups of 8 are mixed.
struct RowScan {
  AlphaRows& rows;
  AlphaSpan& drawn;
  // Start of the open opaque run, or -1 when none is open; each row gets a new RowScan, so no run
  // crosses rows.
  int32_t runStart = -1;

  void Drawn(int32_t first, int32_t last) {
    // Calls come left to right, so only the first sets `first` and each one moves `last` on.
    if (drawn.Empty()) drawn.first = first;
    drawn.last = last;
  }
  void Opaque(int32_t x) {
    if (runStart < 0) runStart = x;
  }
  void NotOpaque(int32_t x) {
    if (runStart < 0) return;
    rows.opaque.push_back({runStart, x - 1});
    runStart = -1;
  }
  void Pixel(int32_t x, uint8_t alpha) {
    if (alpha == 255) {
      Opaque(x);
    } else {
      NotOpaque(x);
    }
    if (alpha != 0) Drawn(x, x);
  }
};

#ifdef KORVAS_SELF_CHECKS
bool SameRows(const AlphaRows& a, const AlphaRows& b) {
  auto same = [](const std::vector<AlphaSpan>& x, const std::vector<AlphaSpan>& y) {
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
      if (x[i].first != y[i].first || x[i].last != y[i].last) return false;
    }
    return true;
  };
  return same(a.drawn, b.drawn) && a.runFrom == b.runFrom && same(a.opaque, b.opaque);
}
#endif

}  // namespace

void FindAlphaRows(const LayerRecord& layer, AlphaGroupsFn classify, AlphaRows& rows) {
  rows.serial = layer.pixelSerial;
  rows.pixels = layer.pixels.data();
  rows.width = layer.HasPixels() ? layer.width : 0;
  rows.height = layer.HasPixels() ? layer.height : 0;
  const size_t height = static_cast<size_t>(rows.height);
  rows.drawn.assign(height, AlphaSpan{});
  // One more entry than rows: runFrom[0] stays 0 and runFrom[y + 1] is the run count after row y,
  // the bounds Opaque(row) slices by.
  rows.runFrom.assign(height + 1, 0);
  rows.opaque.clear();
  const int groups = rows.width / 8;
  std::vector<AlphaGroup> kinds(static_cast<size_t>(groups));
  for (int y = 0; y < rows.height; ++y) {
    const uint8_t* px = layer.Row(y);
    classify(px, groups, kinds.data());
    RowScan scan{rows, rows.drawn[static_cast<size_t>(y)]};
    for (int g = 0; g < groups; ++g) {
      const int32_t x = 8 * g;
      switch (kinds[static_cast<size_t>(g)]) {
        case AlphaGroup::kClear:
          scan.NotOpaque(x);
          break;
        case AlphaGroup::kOpaque:
          scan.Opaque(x);
          scan.Drawn(x, x + 7);
          break;
        case AlphaGroup::kMixed:
          for (int32_t k = x; k < x + 8; ++k) scan.Pixel(k, px[4 * k + 3]);
          break;
      }
    }
    for (int32_t x = 8 * groups; x < rows.width; ++x) scan.Pixel(x, px[4 * x + 3]);
    // Closes a run that reaches the row's end; width 10 with every pixel opaque gives one group,
    // tail pixels 8 and 9, and the run {0, 9}.
    scan.NotOpaque(rows.width);
    rows.runFrom[static_cast<size_t>(y) + 1] = static_cast<uint32_t>(rows.opaque.size());
  }
}

const AlphaRows& AlphaRowsOf(LayerRecord& layer, AlphaGroupsFn classify) {
  AlphaRows* kept = layer.alphaRows.get();
  if (kept && kept->serial == layer.pixelSerial && kept->pixels == layer.pixels.data() &&
      kept->width == (layer.HasPixels() ? layer.width : 0) && kept->height == (layer.HasPixels() ? layer.height : 0)) {
#ifdef KORVAS_SELF_CHECKS
    // Checking builds hold every writer of pixels to its mark.
    AlphaRows fresh;
    FindAlphaRows(layer, classify, fresh);
    if (!SameRows(fresh, *kept)) {
      std::fputs("korvas: a layer's pixels changed without a dirty mark\n", stderr);
      std::abort();
    }
#endif
    return *kept;
  }
  // The facts are rebuilt in place unless a copy of the record shares them.
  if (!kept || layer.alphaRows.use_count() > 1) {
    layer.alphaRows = std::make_shared<AlphaRows>();
    kept = layer.alphaRows.get();
  }
  FindAlphaRows(layer, classify, *kept);
  return *kept;
}

}  // namespace korvas
