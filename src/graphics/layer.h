// Layers and layer sets.
//
// Everything the engine shows is a layer: a rectangle of 32-bit pixels with a
// position, an opacity, a blend mode and a few dozen further attributes.
// Layers are nodes of the layer tree (`ObjectTree<LayerRecord>`), addressed by
// slash-separated paths. A leaf is an image; a group node is a layer set that
// owns a canvas of its own size into which its children are composed, first
// child lowest. Every game window shows one layer set as its root; start-up
// creates the layer root and under it the set "W0" for window 0.
//
// Pixels are 4 bytes each in memory order blue, green, red, alpha, rows top
// down, stride exactly width × 4, colours not premultiplied. A buffer holds
// one spare row and 4 spare bytes beyond the image so that resamplers may
// read the right and lower neighbour of the last pixel. Transparent pixels
// of a loaded image are normalised to 0x00808080.
//
// Change tracking is by dirty marks. `MarkDirty` walks from a layer up to the
// layer root and grows each ancestor set's `dirtyRect` by the child's area
// in that set's canvas; the compositor recomposes exactly that rectangle.
// Whoever writes a layer's pixels marks it dirty afterwards (or, where its
// area need not be redrawn, calls `PixelsChanged`): the compositor keeps
// facts about the pixels from frame to frame until then.
// `updateRect` accumulates what changed for presentation. Visibility and
// opacity set by commands wait in `pending*` fields until `UpdateLayers`
// applies them all at once at the next frame.
//
// A record may be shared by several nodes (aliases); the shared pointer of
// the node owns it and `refCount` mirrors the number of sharing nodes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/pixel_buffer.h"
#include "base/object_tree.h"
#include "formats/image.h"
#include "formats/pixels.h"

namespace korvas {

struct Engine;
struct FrameSequence;
struct LayerFacts;

inline constexpr int64_t kEmptyRectLow = 999999999;    // left/top of an empty update area
inline constexpr int64_t kEmptyRectHigh = -999999999;  // right/bottom of an empty update area
inline constexpr size_t kLayerNameCapacity = 260;      // bytes kept of the rule, second and source names

// Inclusive rectangle (left, top, right, bottom).
struct LayerRect {
  int64_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const LayerRect&) const = default;
};

struct LayerRecord {
  uint8_t isWindowRoot = 0;
  uint8_t isTextTarget = 0;
  int32_t dirtyCount = 0;
  LayerRect updateRect;  // changed area handed to presentation
  LayerRect dirtyRect;   // area of the canvas to recompose
  uint8_t dirtyValid = 0;
  uint8_t fullRedraw = 0;
  uint8_t needsCompose = 0;  // also the "needs present" flag of a window's root set
  uint8_t composedFlag = 0;
  std::string ruleLayerName;
  int64_t refCount = 1;
  int64_t userValueA = 0, userValueB = 0;
  int64_t x = 0, y = 0;
  int32_t width = 1, height = 1;
  int16_t opacity = 256;
  int16_t ruleProgress = 256;
  int16_t ruleVagueness = 0;
  uint8_t hasAlpha = 0;
  int8_t blendMode = 0;
  uint8_t visible = 1;
  uint8_t pendingVisible = 0, pendingVisibleSet = 0;
  int16_t pendingOpacity = 0;
  uint8_t pendingOpacitySet = 0;
  // width × 4 × (height + 1) + 4 bytes; empty when the layer has no pixels.
  PixelBuffer pixels;
  uint8_t gpuFlagB = 0;
  std::vector<GifFrame> gifFrames;  // every image of a loaded GIF, up to 8192
  uint8_t textureMode = 0;  // 0 CPU composed, 1 image texture, 2 E-mote model
  uint8_t tileCountX = 0, tileCountY = 0;
  std::vector<int32_t> tileWidths, tileHeights;
  int64_t xHundredths = 0, yHundredths = 0;
  int64_t scaleX = 10000, scaleY = 10000;
  int64_t originX = 0, originY = 0;
  int64_t viewOffsetX = 0, viewOffsetY = 0;
  int64_t userValueC = 0;
  float yaw = 0, pitch = 0, roll = 0;
  int32_t effectLevel = 128;
  int32_t tintColour = 0x808080;
  uint8_t userFlag = 0;
  std::string secondLayerName;
  int16_t secondLayerLevel = 0;
  std::string sourceName;
  std::shared_ptr<void> textures;  // GPU texture list (renderer)
  int64_t emotePlayer = 0;
  float playerFactor1 = 1.0f, playerFactor2 = 1.0f, playerFactor3 = 1.0f;
  uint8_t playerSwitch = 1;
  std::string savedVariables;
  std::string timelineLabel, blendTimelineLabel;
  float blendTimelineLevel = 0;
  std::shared_ptr<const FrameSequence> sequence;  // SEQUENCE_LOAD's frames
  // Counts changes of the pixels (see PixelsChanged); the compositor keeps
  // what it found in them until it moves on.
  uint64_t pixelSerial = 0;
  std::shared_ptr<LayerFacts> facts;

  bool HasPixels() const { return !pixels.empty(); }
  uint8_t* Row(int row) { return pixels.data() + static_cast<size_t>(row) * static_cast<size_t>(width) * 4; }
  const uint8_t* Row(int row) const {
    return pixels.data() + static_cast<size_t>(row) * static_cast<size_t>(width) * 4;
  }
  uint32_t Pixel(int px, int py) const;  // B + 256·G + 65536·R + 2^24·A
};

// Notes that the record's pixels have changed (MarkDirty does so too).
inline void PixelsChanged(LayerRecord& record) { ++record.pixelSerial; }

using LayerTree = ObjectTree<LayerRecord>;
using LayerNode = LayerTree::Node;

// A layer a command found by name, kept so that the next command naming it
// the same way under the same current path skips the normalisation and the
// tree walk. It holds while the tree keeps the shape it was found in.
struct LayerLookup {
  std::string name, base;
  int64_t number = 0;
  bool hasNumber = false;
  bool isSet = false;
  uint64_t shape = 0;
  LayerNode* node = nullptr;  // null: an empty slot
};
inline constexpr size_t kLayerLookupSlots = 32;

struct LayerSystem {
  LayerTree tree;
  bool layersChanged = false;      // the GPU renderer redraws the whole frame
  LayerRecord* textTarget = nullptr;
  // The layer the GPU renderer copies each finished frame into (LAYER
  // capture=1); it lapses when the layer is deleted.
  std::weak_ptr<LayerRecord> captureLayer;
  // Counts every creation, deletion and move of a node: a kept lookup of
  // another count may name a freed node.
  uint64_t shapeChanges = 0;
  std::array<LayerLookup, kLayerLookupSlots> lookups;
};

// Bytes of a pixel buffer for width × height: one spare row and 4 bytes.
inline size_t LayerBufferBytes(int width, int height) {
  return static_cast<size_t>(width) * 4 * (static_cast<size_t>(height) + 1) + 4;
}

// Start-up: the layer root (game size) and the set "W0", root of window 0.
void InitLayerTree(Engine& engine);
// The per-frame layer update (pending visibility and opacity).
void UpdateLayers(Engine& engine);
// Clears the dirty marks of the layer tree after presenting.
void ClearDirtyMarks(Engine& engine);

// A layer path made absolute and plain: ":" or ":/" starts from the layer
// root, anything else from the current layer path; "." and ".." components
// are resolved. A trailing "/" is dropped and reported through `isSet`.
// Returns false when ".." climbs above the root.
bool ResolveLayerPath(std::string_view base, std::string_view name, std::string& path, bool* isSet = nullptr);

// Finds a layer by absolute normalised path ("W0/bg").
LayerNode* FindLayer(Engine& engine, std::string_view path, NodeKind kind);
// Creates a leaf with a fresh default record; null after an error report.
LayerNode* CreateLayer(Engine& engine, std::string_view path, int64_t orderKey);
// Creates a layer set with a cleared canvas, all of it dirty and a full
// redraw requested; null after an error report (a node whose canvas could
// not be allocated stays in the tree without pixels).
LayerNode* CreateLayerSet(Engine& engine, std::string_view path, int width, int height, int64_t orderKey);
// Creates a leaf that shares `record` (an alias); null after an error report.
LayerNode* CreateLayerAlias(Engine& engine, std::string_view path, int64_t orderKey,
                            const std::shared_ptr<LayerRecord>& record);
void ShareRecord(LayerNode* node, const std::shared_ptr<LayerRecord>& record);
void MoveLayer(Engine& engine, LayerNode* node, int64_t orderKey);
// Deletes a layer, or a set with all its descendants (children first).
void DeleteLayer(Engine& engine, LayerNode* node);

// Grows the dirty area of every ancestor set by the layer's rectangle; the
// layer's pixels count as changed.
void MarkDirty(LayerNode* node);
// The same where the pixels stay as they are (a move, a new order, blend
// mode or transition): what the compositor keeps about them holds.
void MarkMoved(LayerNode* node);
// A set's own canvas entirely dirty, and its area in every ancestor.
void MarkSetDirty(LayerNode* node);

// Sizes a layer's buffer for width × height (contents undefined, spare
// bytes zero). Width above 8192: the size message and error 100010;
// allocation failure: error 104030. The old buffer stays on failure.
// `name` is the layer's name for the messages. Returns 0 or -1.
int AllocateLayerPixels(Engine& engine, LayerRecord& record, int width, int height, std::string_view name);
// Gives a layer a decoded image: 32-bit BGRA rows of `width` pixels, top
// down. Sizes the buffer, copies the pixels, sets `hasAlpha`, clears
// `sourceName` and normalises transparent pixels. Does not mark dirty.
int AttachLayerImage(Engine& engine, LayerNode* node, const uint8_t* bgra, int width, int height, bool hasAlpha);
// Every pixel whose alpha is 0 becomes 0x00808080.
void NormaliseTransparentPixels(LayerRecord& record);

// Loads an image file into a layer: the name is located as an image (a
// missing extension completed from the configured order), read, decoded and
// adopted with its size, `hasAlpha` and GIF frames; `sourceName` is cleared.
// An empty name makes the layer one transparent pixel. Every failure is
// reported (`commandName` goes into the report of an unsupported type) and
// raises the quit flag; the layer then keeps its old pixels. Does not mark
// dirty. Returns 0 or -1.
int LoadImageIntoLayer(Engine& engine, LayerNode* node, std::string_view name, std::string_view commandName);
// Crops or extends a leaf's image to width × height: the new buffer is
// opaque black (0xFF000000) with the overlapping top-left part of the old
// pixels copied in. The size errors of `AllocateLayerPixels`; the old buffer
// stays on failure. Does not mark dirty. Returns 0 or -1.
int ResizeLayerImage(Engine& engine, LayerNode* node, int width, int height);
// Gives a layer set a new canvas of width × height cleared to zero, marks
// the old area and the whole new canvas dirty and requests a full redraw.
// Returns 0 or -1 (reported; the old canvas stays).
int ResizeLayerSet(Engine& engine, LayerNode* node, int width, int height);

}  // namespace korvas
