// What a layer's alpha bytes say about each of its rows.
//
// The compositor needs two facts about a sprite in every row it draws:
// where the row draws anything at all (the span between its first and last
// pixel whose alpha is not 0) and where it hides what lies below it (its
// runs of pixels whose alpha is 255). Finding them means reading every
// pixel; a sprite that stands still would be read twice a frame, once for
// the facts and once to draw it. So the facts are kept with the layer's
// record and found again only when its pixels have changed, which the
// record's `pixelSerial` counts (every writer of pixels ends with
// `MarkDirty` or bumps it itself).
//
// The facts are in the image's own columns, so a layer that moves keeps
// them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "graphics/blend_kernels.h"

namespace korvas {

struct LayerRecord;

// Pixel columns first..last of an image row, inclusive.
struct AlphaSpan {
  int32_t first = 0, last = -1;
  bool Empty() const { return first > last; }
};

struct AlphaRows {
  // What the facts were found from.
  uint64_t serial = 0;
  const uint8_t* pixels = nullptr;
  int32_t width = 0, height = 0;

  std::vector<AlphaSpan> drawn;   // per row: first..last pixel whose alpha is not 0
  std::vector<uint32_t> runFrom;  // per row and one more: where its runs start in `opaque`
  std::vector<AlphaSpan> opaque;  // the runs of pixels whose alpha is 255, row by row

  std::span<const AlphaSpan> Opaque(int row) const {
    return {opaque.data() + runFrom[static_cast<size_t>(row)], opaque.data() + runFrom[static_cast<size_t>(row) + 1]};
  }
};

// The facts of `layer`'s pixels, found again when they have changed since
// they were last found; the classifier is the compositor's kernel.
const AlphaRows& AlphaRowsOf(LayerRecord& layer, AlphaGroupsFn classify);

// The facts found afresh (what AlphaRowsOf keeps).
void FindAlphaRows(const LayerRecord& layer, AlphaGroupsFn classify, AlphaRows& rows);

}  // namespace korvas
