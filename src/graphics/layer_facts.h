// What the compositor finds in a layer's pixels and keeps from frame to
// frame.
//
// Two facts about a sprite are needed in every row it draws: where the row
// draws anything at all (the span between its first and last pixel whose
// alpha is not 0) and where it hides what lies below it (its runs of pixels
// whose alpha is 255). A rule image is read for one byte of four (blue).
// Finding either means reading every pixel; a sprite that stands still
// would be read twice a frame, once for the facts and once to draw it, and
// a rule image four times over. So the facts are kept with the layer's
// record and found again only when its pixels have changed, which the
// record's `pixelSerial` counts (every writer of pixels ends with
// `MarkDirty` or bumps it itself).
//
// The facts are in the image's own columns, so a layer that moves keeps
// them. Builds with KORVAS_SELF_CHECKS find them afresh on every use and
// stop when the kept ones differ: a writer forgot its mark.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "graphics/blend_kernels.h"

namespace korvas {

struct LayerRecord;

// Which pixels a kept fact was found from.
struct FactsKey {
  uint64_t serial = 0;
  const uint8_t* pixels = nullptr;
  int32_t width = 0, height = 0;

  static FactsKey Of(const LayerRecord& layer);
  bool operator==(const FactsKey&) const = default;
};

// Pixel columns first..last of an image row, inclusive.
struct AlphaSpan {
  int32_t first = 0, last = -1;
  bool Empty() const { return first > last; }
  bool operator==(const AlphaSpan&) const = default;
};

struct AlphaRows {
  std::vector<AlphaSpan> drawn;   // per row: first..last pixel whose alpha is not 0
  std::vector<uint32_t> runFrom;  // per row and one more: where its runs start in `opaque`
  std::vector<AlphaSpan> opaque;  // the runs of pixels whose alpha is 255, row by row

  std::span<const AlphaSpan> Opaque(int row) const {
    return {opaque.data() + runFrom[static_cast<size_t>(row)], opaque.data() + runFrom[static_cast<size_t>(row) + 1]};
  }
  bool operator==(const AlphaRows&) const = default;
};

// The blue byte of every pixel, rows of `width` bytes: what a rule image
// is read for.
struct BlueBytes {
  std::vector<uint8_t> bytes;
  int32_t width = 0;

  const uint8_t* Row(int row) const { return bytes.data() + static_cast<size_t>(row) * static_cast<size_t>(width); }
  bool operator==(const BlueBytes&) const = default;
};

struct LayerFacts {
  FactsKey alphaKey, blueKey;
  AlphaRows alpha;
  BlueBytes blue;
};

// The facts of `layer`'s pixels, found again when they have changed since
// they were last found; the classifier is the compositor's kernel.
const AlphaRows& AlphaRowsOf(LayerRecord& layer, AlphaGroupsFn classify);
const BlueBytes& BlueBytesOf(LayerRecord& layer);

// The facts found afresh (what the functions above keep).
void FindAlphaRows(const LayerRecord& layer, AlphaGroupsFn classify, AlphaRows& rows);
void FindBlueBytes(const LayerRecord& layer, BlueBytes& blue);

}  // namespace korvas
