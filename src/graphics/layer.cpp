/*
 * Builds and maintains the nodes of the layer tree and the records they carry: creation, aliasing,
 * moving and deletion, path resolution, dirty marking, and the loading and resizing of pixel
 * buffers. Every change to the tree's shape increments `engine.layers.shapeChanges`. Dirty marks
 * flow upward: a layer's area is merged into each ancestor set's `dirtyRect`, and again above
 * every alias that shares the record. Buffers always have the `LayerBufferBytes` layout, and
 * `AllocateLayerPixels` reuses a buffer only when its size matches that layout. `InitLayerTree`
 * must run before anything else, because it gives the root its record and creates "W0". After
 * that, `UpdateLayers` runs each frame and `ClearDirtyMarks` runs after presenting.
 */
#include "graphics/layer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/text_codec.h"
#include "core/engine.h"
#include "graphics/image_load.h"
#include "shell/windows.h"
#include "storage/file_sources.h"

namespace korvas {
namespace {

constexpr const char* kTooLargeText = "ＣＧサイズが大きすぎます。X=%d, Y=%d";
constexpr const char* kAllocationText = "メモリ確保エラーです。[%s](%d, %d)";

// Grows `set`'s dirty area by `rect` (in the set's canvas).
void MergeDirty(LayerRecord& set, const LayerRect& rect) {
  set.needsCompose = 1;
  // With an area already pending, the new one is merged as a bounding box: {0,0,9,9} grown by
  // {5,5,20,3} becomes {0,0,20,9}.
  if (set.dirtyValid) {
    set.dirtyRect.left = std::min(set.dirtyRect.left, rect.left);
    set.dirtyRect.top = std::min(set.dirtyRect.top, rect.top);
    set.dirtyRect.right = std::max(set.dirtyRect.right, rect.right);
    set.dirtyRect.bottom = std::max(set.dirtyRect.bottom, rect.bottom);
  } else {
    // `dirtyCount` only rises when a clean record becomes dirty, so it counts merges started since
    // the last `ClearDirtyMarks`, not every merge.
    set.dirtyRect = rect;
    set.dirtyValid = 1;
    ++set.dirtyCount;
  }
}

// Inclusive bounds in the parent's canvas: x=10, y=5, width 4, height 2 gives {10,5,13,6}.
LayerRect AreaInParent(const LayerRecord& r) { return {r.x, r.y, r.x + r.width - 1, r.y + r.height - 1}; }

void ResetUpdateRect(LayerRecord& r) {
  // Left and top start above any real coordinate and right and bottom below one, so the rectangle
  // begins empty (left > right).
  r.updateRect = {kEmptyRectLow, kEmptyRectLow, kEmptyRectHigh, kEmptyRectHigh};
}

// Attaches a fresh default record to a new node.
std::shared_ptr<LayerRecord> NewRecord() {
  auto record = std::make_shared<LayerRecord>();
  ResetUpdateRect(*record);
  return record;
}

// Creates the node for `path`, reporting the tree's errors.
LayerNode* CreateLayerNode(Engine& engine, std::string_view path, bool isGroup, int64_t orderKey) {
  // An empty path is refused before the shape counter is touched.
  if (path.empty()) {
    ReportErrorNoArgs(engine, kErrorNoPath, Fatal::kYes);
    return nullptr;
  }
  std::string_view missing;
  PathStatus status = PathStatus::kOk;
  // The counter rises before the attempt, so a failed creation still invalidates every kept
  // lookup.
  ++engine.layers.shapeChanges;
  LayerNode* node = engine.layers.tree.CreateNode(path, isGroup ? NodeKind::kGroup : NodeKind::kLeaf, orderKey, &missing, &status);
  switch (status) {
    case PathStatus::kOk:
      break;
    case PathStatus::kMissingComponent:
      ReportError(engine, kErrorPathNotFound, Fatal::kYes, missing);
      return nullptr;
    case PathStatus::kEmptyPath:
      ReportErrorNoArgs(engine, kErrorNoPath, Fatal::kYes);
      return nullptr;
  }
  return node;
}

template <class Visit>
void WalkDepthFirst(LayerNode* parent, const Visit& visit) {
  for (LayerNode* n = parent->firstChild; n; n = n->nextSibling) {
    visit(n);
    if (n->isGroup) WalkDepthFirst(n, visit);
  }
}

void ReleaseNodeRecord(Engine& engine, LayerNode* node) {
  if (!node->record) return;
  LayerRecord& r = *node->record;
  // Every window slot that shows this very node lets go of it. The root flag is dropped only when
  // no remaining window shows an alias of the same record.
  if (r.isWindowRoot) {
    for (GameWindow& w : engine.windows.slots) {
      if (w.layerSet == node) w.layerSet = nullptr;
    }
    bool stillShown = false;
    for (GameWindow& w : engine.windows.slots) {
      if (w.layerSet && w.layerSet->record.get() == &r) stillShown = true;
    }
    if (!stillShown) r.isWindowRoot = 0;
  }
  // The text target is cleared only when it points at this record.
  if (r.isTextTarget && engine.layers.textTarget == &r) {
    engine.layers.textTarget = nullptr;
    r.isTextTarget = 0;
  }
  --r.refCount;
  node->record.reset();  // the last node frees pixels, names, frames and textures
}

// A buffer for width × height, or an error report: a width or height above
// 8192 shows the size message and reports 100010, a failed allocation
// reports 104030. The spare row and bytes are zero, the image undefined.
int NewPixelBuffer(Engine& engine, int width, int height, std::string_view name, PixelBuffer& out) {
  // A zero or negative size is reported as out of memory without the message box.
  if (width < 1 || height < 1) {
    ReportErrorNoArgs(engine, kErrorOutOfMemory, Fatal::kYes);
    return -1;
  }
  if (width > kMaxLayerSize || height > kMaxLayerSize) {
    MessageBoxDesc box;
    // The message box is owned by window 0's handle.
    box.owner = engine.windows.slots[0].handle;
    box.caption = "";
    char text[128];
    std::snprintf(text, sizeof text, kTooLargeText, width, height);
    box.text = text;
    box.icon = MessageBoxIcon::kError;
    engine.platform.ShowMessageBox(box);
    ReportErrorNoArgs(engine, kErrorOutOfMemory, Fatal::kYes);
    return -1;
  }
  try {
    out.assign(LayerBufferBytes(width, height), 0);
  } catch (const std::bad_alloc&) {
    // The name is converted from Shift-JIS for the trace; the report then gets the raw name.
    Trace(engine, kAllocationText, SjisToUtf8(name).c_str(), width, height);
    ReportError(engine, kErrorFileReadMemory, Fatal::kYes, name);
    return -1;
  }
  return 0;
}

}  // namespace

// Reads the 4 bytes at column px of row py in host byte order, with no bounds check; `PixelAt`
// checks first.
uint32_t LayerRecord::Pixel(int px, int py) const {
  uint32_t value;
  std::memcpy(&value, Row(py) + static_cast<size_t>(px) * 4, 4);
  return value;
}

namespace {

// A path that is already plain: parts without "." or "..", single slashes,
// none at either end.
bool IsPlainPath(std::string_view text) {
  if (text.empty() || text.front() == '/' || text.back() == '/') return false;
  size_t start = 0;
  for (;;) {
    // `find` returns npos past the last slash, and `min` turns that into the end of the text. For
    // example, "W0/bg" is plain, while "W0//bg" and "./bg" are not.
    const size_t slash = std::min(text.find('/', start), text.size());
    const std::string_view part = text.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == text.size()) return true;
    start = slash + 1;
  }
}

}  // namespace

bool ResolveLayerPath(std::string_view base, std::string_view name, std::string& path, bool* isSet) {
  // The common case, a plain name under a plain current path, is joined
  // without taking the parts apart.
  if (!name.empty() && name.front() != ':' && IsPlainPath(base) && IsPlainPath(name)) {
    if (isSet) *isSet = false;
    path.assign(base);
    path += '/';
    path += name;
    return true;
  }
  std::vector<std::string_view> parts;
  auto push = [&parts](std::string_view text) {
    size_t start = 0;
    // Using `<=` lets a trailing slash produce a final empty part, which is then skipped.
    while (start <= text.size()) {
      size_t slash = text.find('/', start);
      if (slash == std::string_view::npos) slash = text.size();
      std::string_view part = text.substr(start, slash - start);
      if (part == "..") {
        // ".." with nothing left to pop fails; `path` has not been touched at that point.
        if (parts.empty()) return false;
        parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      start = slash + 1;
    }
    return true;
  };
  // Example: base "W0/a", name "../b/" gives the parts W0, a, then a popped, then b. The result is
  // "W0/b" with `isSet` true.
  if (isSet) *isSet = !name.empty() && name.back() == '/';
  if (!name.empty() && name.front() == ':') {
    // A leading ":" drops the base. In ":/x" the empty part after the colon is skipped; ":" alone
    // yields an empty path and true.
    name.remove_prefix(1);
  } else if (!push(base)) {
    return false;
  }
  if (!push(name)) return false;
  path.clear();
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) path += '/';
    path += parts[i];
  }
  return true;
}

LayerNode* FindLayer(Engine& engine, std::string_view path, NodeKind kind) {
  return engine.layers.tree.FindObject(path, kind);
}

LayerNode* CreateLayer(Engine& engine, std::string_view path, int64_t orderKey) {
  LayerNode* node = CreateLayerNode(engine, path, false, orderKey);
  if (node) node->record = NewRecord();
  return node;
}

LayerNode* CreateLayerAlias(Engine& engine, std::string_view path, int64_t orderKey,
                            const std::shared_ptr<LayerRecord>& record) {
  LayerNode* node = CreateLayerNode(engine, path, false, orderKey);
  // `ShareRecord` adds this node to the record's `refCount`.
  if (node) ShareRecord(node, record);
  return node;
}

LayerNode* CreateLayerSet(Engine& engine, std::string_view path, int width, int height, int64_t orderKey) {
  LayerNode* node = CreateLayerNode(engine, path, true, orderKey);
  if (!node) return nullptr;
  node->record = NewRecord();
  LayerRecord& r = *node->record;
  if (AllocateLayerPixels(engine, r, width, height, node->name) != 0) return nullptr;  // the node stays
  // `AllocateLayerPixels` leaves the image contents undefined, so the canvas is cleared here.
  std::fill(r.pixels.begin(), r.pixels.end(), 0);
  r.fullRedraw = 1;
  MarkSetDirty(node);
  return node;
}

void ShareRecord(LayerNode* node, const std::shared_ptr<LayerRecord>& record) {
  node->record = record;
  ++record->refCount;
}

void MoveLayer(Engine& engine, LayerNode* node, int64_t orderKey) {
  // Moving also bumps the counter, because a kept lookup records the shape it was found in.
  ++engine.layers.shapeChanges;
  LayerTree::MoveNode(node, orderKey);
}

void DeleteLayer(Engine& engine, LayerNode* node) {
  // The root is never deleted, and a null node is ignored.
  if (!node || node == engine.layers.tree.root()) return;
  ++engine.layers.shapeChanges;
  // Marking happens while the records are still attached, so every ancestor set receives the area
  // that is about to disappear.
  MarkDirty(node);
  // Children before their parent; the tree frees the nodes afterwards.
  std::vector<LayerNode*> order;
  // The recursive lambda collects in post-order, so each node follows all of its descendants.
  auto collect = [&order](LayerNode* n, auto& self) -> void {
    for (LayerNode* c = n->firstChild; c; c = c->nextSibling) self(c, self);
    order.push_back(n);
  };
  collect(node, collect);
  for (LayerNode* n : order) ReleaseNodeRecord(engine, n);
  engine.layers.tree.Destroy(node);
}

namespace {

void MarkAncestors(LayerNode* node) {
  for (LayerNode* child = node; child && child->parent; child = child->parent) {
    LayerNode* parent = child->parent;
    // A pair lacking a record is skipped, but the climb continues to the next pair.
    if (!child->record || !parent->record) continue;
    const LayerRecord& c = *child->record;
    LayerRecord& p = *parent->record;
    LayerRect rect = AreaInParent(c);
    // Only an area lying wholly outside the parent's canvas is dropped. A partial overlap is
    // merged unclipped: x=-5, width 10 merges {-5,…,4,…}.
    if (rect.left >= p.width || rect.top >= p.height || rect.right < 0 || rect.bottom < 0) continue;
    MergeDirty(p, rect);
  }
}

}  // namespace

void MarkDirty(LayerNode* node) {
  // The pixel serial is bumped before any marking.
  if (node->record) PixelsChanged(*node->record);
  MarkMoved(node);
}

void MarkMoved(LayerNode* node) {
  MarkAncestors(node);
  // A change to a shared record shows wherever an alias of it stands.
  if (!node->record || node->record->refCount <= 1) return;
  // The search climbs to the tree root and visits every node, so its cost grows with the tree's
  // size.
  LayerNode* root = node;
  while (root->parent) root = root->parent;
  const LayerRecord* shared = node->record.get();
  WalkDepthFirst(root, [node, shared](LayerNode* n) {
    if (n != node && n->record.get() == shared) MarkAncestors(n);
  });
}

void MarkSetDirty(LayerNode* node) {
  if (!node->record) return;
  LayerRecord& r = *node->record;
  // The whole own canvas is marked: a 640×480 set gives {0,0,639,479}.
  MergeDirty(r, {0, 0, r.width - 1, r.height - 1});
  MarkDirty(node);
}

void UpdateLayers(Engine& engine) {
  // The walk never visits the layer root itself, so pending values on the root's record are not
  // applied.
  WalkDepthFirst(engine.layers.tree.root(), [&engine](LayerNode* n) {
    if (!n->record) return;
    LayerRecord& r = *n->record;
    bool changed = false;
    // A pending flag is consumed whether or not the value differs. Only an actual difference
    // counts as a change.
    if (r.pendingVisibleSet) {
      r.pendingVisibleSet = 0;
      if (r.pendingVisible != r.visible) {
        r.visible = r.pendingVisible;
        changed = true;
      }
    }
    if (r.pendingOpacitySet) {
      r.pendingOpacitySet = 0;
      if (r.pendingOpacity != r.opacity) {
        r.opacity = r.pendingOpacity;
        changed = true;
      }
    }
    if (changed) {
      // Visibility and opacity leave the pixels as they are, and so what
      // the compositor keeps about them.
      engine.layers.layersChanged = true;
      MarkMoved(n);
    }
  });
}

void ClearDirtyMarks(Engine& engine) {
  // `fullRedraw` and `pixelSerial` are left as they are.
  auto clear = [](LayerRecord& r) {
    r.dirtyCount = 0;
    r.dirtyValid = 0;
    r.needsCompose = 0;
    ResetUpdateRect(r);
  };
  LayerNode* root = engine.layers.tree.root();
  // The root is cleared here because the walk skips it.
  if (root->record) clear(*root->record);
  WalkDepthFirst(root, [&clear](LayerNode* n) {
    if (n->record) clear(*n->record);
  });
}

void InitLayerTree(Engine& engine) {
  LayerSystem& layers = engine.layers;
  const int width = engine.windows.slots[0].width;
  const int height = engine.windows.slots[0].height;
  LayerNode* root = layers.tree.root();
  // The root's record takes window 0's size but gets no pixels.
  root->record = NewRecord();
  root->record->width = width;
  root->record->height = height;
  // If "W0" cannot be created, window 0 keeps no layer set and the base path stays unset.
  LayerNode* w0 = CreateLayerSet(engine, "W0", width, height, 1);
  if (!w0) return;
  w0->record->isWindowRoot = 1;
  engine.windows.slots[0].layerSet = w0;
  engine.variables.layerBasePath = "W0";
}

int AllocateLayerPixels(Engine& engine, LayerRecord& record, int width, int height, std::string_view name) {
  // Negative sizes are clamped to zero so the size arithmetic cannot wrap.
  const size_t bytes = LayerBufferBytes(std::max(width, 0), std::max(height, 0));
  // Reuse depends only on the byte count. A 1×3 and a 2×1 buffer are both 20 bytes, so either can
  // become the other without reallocating.
  if (width >= 1 && height >= 1 && width <= kMaxLayerSize && height <= kMaxLayerSize && record.pixels.size() == bytes) {
    // Only the spare row and the trailing 4 bytes are zeroed: at width 2 and 20 bytes, that is 12
    // bytes from offset 8.
    std::memset(record.pixels.data() + bytes - static_cast<size_t>(width) * 4 - 4, 0,
                static_cast<size_t>(width) * 4 + 4);
  } else {
    PixelBuffer fresh;
    if (NewPixelBuffer(engine, width, height, name, fresh) != 0) return -1;
    // The swap happens only after success, so a failure leaves the old buffer and size.
    record.pixels.swap(fresh);
  }
  record.width = width;
  record.height = height;
  PixelsChanged(record);
  return 0;
}

void NormaliseTransparentPixels(LayerRecord& record) {
  if (!record.HasPixels()) return;
  PixelsChanged(record);
  // The count excludes the spare row and bytes.
  NormaliseTransparentPixels(record.pixels.data(), static_cast<size_t>(record.width) * static_cast<size_t>(record.height));
}

int AttachLayerImage(Engine& engine, LayerNode* node, const uint8_t* bgra, int width, int height, bool hasAlpha) {
  if (!node || !node->record) return -1;
  LayerRecord& r = *node->record;
  // `hasAlpha` is cleared first and stays 0 if the allocation fails.
  r.hasAlpha = 0;
  if (AllocateLayerPixels(engine, r, width, height, node->name) != 0) return -1;
  // One copy is enough because the stride is exactly width × 4. `bgra` must hold width × height ×
  // 4 bytes.
  std::memcpy(r.pixels.data(), bgra, static_cast<size_t>(width) * 4 * static_cast<size_t>(height));
  r.hasAlpha = hasAlpha ? 1 : 0;
  r.sourceName.clear();
  NormaliseTransparentPixels(r);
  return 0;
}

int LoadImageIntoLayer(Engine& engine, LayerNode* node, std::string_view name, std::string_view commandName) {
  if (!node || !node->record) return -1;
  LayerRecord& r = *node->record;
  // `sourceName` is cleared even when the load then fails.
  r.sourceName.clear();
  if (name.empty()) {
    // One pixel of value 0, which the transparent-pixel rule makes grey.
    if (AllocateLayerPixels(engine, r, 1, 1, node->name) != 0) return -1;
    std::fill(r.pixels.begin(), r.pixels.end(), 0);
    r.hasAlpha = 0;
    r.gifFrames.clear();
    NormaliseTransparentPixels(r);
    return 0;
  }
  FileLocation location;
  std::string found;
  const int located = LocateResource(engine, name, ResourceKind::kImage, location, found);
  // A missing file (1) is reported here. Any nonzero result, or a failed read, ends the run below.
  if (located == 1) ReportError(engine, kErrorFileMissing, Fatal::kYes, name);
  std::vector<uint8_t> bytes;
  if (located != 0 || ReadLocatedFile(engine, location, found, bytes) != 0) {
    // A short read is not reported, but ends the run all the same.
    EndRunWithFailure(engine, "cannot read the image " + SjisToUtf8(name));
    return -1;
  }
  DecodedImage image;
  const DecodeResult result = LoadImageBytes(engine, found, commandName, location.type, bytes, image);
  if (!result.ok()) {
    EndRunWithFailure(engine, SjisToUtf8(found) + ": " +
                                  (result.failure != ImageMessage::kNone ? ImageMessageText(result.failure)
                                                                         : "the image cannot be decoded"));
    return -1;
  }
  // The decoder sized the buffer as layers keep theirs; the layer adopts it.
  image.pixels.resize(LayerBufferBytes(image.width, image.height));
  r.pixels = std::move(image.pixels);
  r.width = image.width;
  r.height = image.height;
  r.hasAlpha = image.hasAlpha ? 1 : 0;
  r.gifFrames = std::move(image.gifFrames);
  PixelsChanged(r);
  return 0;
}

int ResizeLayerImage(Engine& engine, LayerNode* node, int width, int height) {
  if (!node || !node->record) return -1;
  LayerRecord& r = *node->record;
  PixelBuffer fresh;
  if (NewPixelBuffer(engine, width, height, node->name, fresh) != 0) return -1;
  // The spare row and bytes keep the zeros from `NewPixelBuffer`; only the image is made opaque
  // black.
  FillPixels(fresh.data(), static_cast<size_t>(width) * static_cast<size_t>(height), 0xFF000000u);
  if (r.HasPixels()) {
    const int keepWidth = std::min(width, r.width), keepHeight = std::min(height, r.height);
    // Rows are copied one by one because the old and new strides differ. For example, going from
    // 4×3 to 2×5 copies 2 pixels of each of 3 rows, and rows 3 and 4 stay black.
    for (int row = 0; row < keepHeight; ++row) {
      std::memcpy(fresh.data() + static_cast<size_t>(row) * static_cast<size_t>(width) * 4, r.Row(row),
                  static_cast<size_t>(keepWidth) * 4);
    }
  }
  r.pixels.swap(fresh);
  r.width = width;
  r.height = height;
  PixelsChanged(r);
  return 0;
}

int ResizeLayerSet(Engine& engine, LayerNode* node, int width, int height) {
  if (!node || !node->record) return -1;
  LayerRecord& r = *node->record;
  // This first mark covers the old area in the ancestors before the size changes. If the
  // allocation then fails, only this mark has been made.
  MarkSetDirty(node);
  if (AllocateLayerPixels(engine, r, width, height, node->name) != 0) return -1;
  std::fill(r.pixels.begin(), r.pixels.end(), 0);
  r.fullRedraw = 1;
  MarkSetDirty(node);
  return 0;
}

}  // namespace korvas
