/*
 * Finds two facts about a layer's pixels and keeps them on its record: the drawn span and opaque
 * runs of each row from the alpha byte, and a plane of each pixel's byte 0. AlphaRowsOf and
 * BlueBytesOf go through Kept. Kept compares a FactsKey (serial, buffer address, size) with the
 * key stored beside the fact, and runs FindAlphaRows or FindBlueBytes only when they differ.
 * FindAlphaRows lets the classifier sort each row into groups of 8 pixels, and reads single pixels
 * only for mixed groups and for the columns past the last whole group.
 */
#include "graphics/layer_facts.h"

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
  // -1 means no opaque run is open; a run stays open across groups until a pixel or group below
  // 255 or the end of the row closes it.
  int32_t runStart = -1;

  void Drawn(int32_t first, int32_t last) {
    if (drawn.Empty()) drawn.first = first;
    drawn.last = last;
  }
  void Opaque(int32_t x) {
    if (runStart < 0) runStart = x;
  }
  void NotOpaque(int32_t x) {
    if (runStart < 0) return;
    // The run ends one column before x: opaque pixels at 3..5 followed by NotOpaque(6) push {3,
    // 5}.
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

// The record's facts, made afresh when it has none or shares them with a
// copy of itself (whose pixels are another buffer).
LayerFacts& FactsOf(LayerRecord& layer) {
  // A LayerFacts shared with a copy is replaced by a fresh one with default keys, so this write
  // never reaches the copy; the other fact then no longer matches its key and is found again on
  // its next use.
  if (!layer.facts || layer.facts.use_count() > 1) layer.facts = std::make_shared<LayerFacts>();
  return *layer.facts;
}

// Kept facts of `layer` for `key`, found by `find` when they are not.
template <class Facts, class Find>
const Facts& Kept(LayerRecord& layer, FactsKey LayerFacts::*keyOf, Facts LayerFacts::*factsOf, Find&& find) {
  const FactsKey key = FactsKey::Of(layer);
  // The key changes when the serial, the buffer address or the size changes, so a reallocated or
  // resized buffer counts as new pixels even without a serial bump.
  if (layer.facts && (*layer.facts).*keyOf == key) {
#ifdef KORVAS_SELF_CHECKS
    Facts fresh;
    find(fresh);
    if (!(fresh == (*layer.facts).*factsOf)) {
      std::fputs("korvas: a layer's pixels changed without a dirty mark\n", stderr);
      std::abort();
    }
#endif
    // The returned reference lives in the record's LayerFacts, so it is valid only until the next
    // FactsOf replaces that object.
    return (*layer.facts).*factsOf;
  }
  LayerFacts& facts = FactsOf(layer);
  find(facts.*factsOf);
  // The key is stored after find fills the fact, so a fact is never marked as found from pixels it
  // was not read from.
  facts.*keyOf = key;
  return facts.*factsOf;
}

}  // namespace

FactsKey FactsKey::Of(const LayerRecord& layer) {
  // With no pixels the key has a null buffer and size 0, so FindAlphaRows gives no rows and
  // FindBlueBytes gives no bytes.
  if (!layer.HasPixels()) return {layer.pixelSerial, nullptr, 0, 0};
  return {layer.pixelSerial, layer.pixels.data(), layer.width, layer.height};
}

void FindAlphaRows(const LayerRecord& layer, AlphaGroupsFn classify, AlphaRows& rows) {
  const FactsKey key = FactsKey::Of(layer);
  const size_t height = static_cast<size_t>(key.height);
  rows.drawn.assign(height, AlphaSpan{});
  // runFrom[0] stays 0 and runFrom[y + 1] is set after row y, so row y's runs are
  // opaque[runFrom[y] .. runFrom[y + 1]).
  rows.runFrom.assign(height + 1, 0);
  rows.opaque.clear();
  const int groups = key.width / 8;
  std::vector<AlphaGroup> kinds(static_cast<size_t>(groups));
  for (int y = 0; y < key.height; ++y) {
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
          // Byte 3 of each 4-byte pixel is its alpha.
          for (int32_t k = x; k < x + 8; ++k) scan.Pixel(k, px[4 * k + 3]);
          break;
      }
    }
    for (int32_t x = 8 * groups; x < key.width; ++x) scan.Pixel(x, px[4 * x + 3]);
    // Closes a run that reaches the last column: NotOpaque(width) ends it at width - 1.
    scan.NotOpaque(key.width);
    rows.runFrom[static_cast<size_t>(y) + 1] = static_cast<uint32_t>(rows.opaque.size());
  }
}

void FindBlueBytes(const LayerRecord& layer, BlueBytes& blue) {
  const FactsKey key = FactsKey::Of(layer);
  const size_t count = static_cast<size_t>(key.width) * static_cast<size_t>(key.height);
  blue.width = key.width;
  blue.bytes.resize(count);
  const uint8_t* px = layer.pixels.data();
  // The buffer is read as packed rows of width × 4 bytes, taking byte 0 of each pixel.
  for (size_t i = 0; i < count; ++i) blue.bytes[i] = px[4 * i];
}

const AlphaRows& AlphaRowsOf(LayerRecord& layer, AlphaGroupsFn classify) {
  return Kept(layer, &LayerFacts::alphaKey, &LayerFacts::alpha,
              [&](AlphaRows& rows) { FindAlphaRows(layer, classify, rows); });
}

const BlueBytes& BlueBytesOf(LayerRecord& layer) {
  return Kept(layer, &LayerFacts::blueKey, &LayerFacts::blue, [&](BlueBytes& blue) { FindBlueBytes(layer, blue); });
}

}  // namespace korvas
