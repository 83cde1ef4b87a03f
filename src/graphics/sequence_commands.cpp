// The frame-sequence commands: SEQUENCE_LOAD, SEQUENCE_RELEASE and
// SEQUENCE_GET.
//
//   SEQUENCE_LOAD layer="door" file="door.qsq" frame=0
//   SEQUENCE_LOAD layer="door" frame=5
//   SEQUENCE_GET layer="door" result=n frames=1
#include <algorithm>

#include "core/command_support.h"
#include "core/engine.h"
#include "formats/decoders.h"
#include "formats/frame_sequence.h"
#include "graphics/layer.h"
#include "storage/file_sources.h"

namespace korvas {
namespace {

// The layer a sequence command names: the name with ".N" when the number
// is given. Null after a report.
LayerNode* SequenceLayer(Engine& engine, int nameParameter, int numberParameter, Opcode command) {
  Evaluator& ev = engine.evaluator;
  std::string name(ev.TextOf(nameParameter));
  // Keeps only the text before the first NUL; with none, find gives npos and the whole text is
  // kept.
  name = name.substr(0, name.find('\0'));
  // With a number the name gets a suffix: "door" and 3 give "door.3".
  if (ev.Has(numberParameter)) name += "." + std::to_string(ev.Int(numberParameter));
  std::string path;
  // A negative result from NormaliseName means it has already reported, so this returns null
  // without a second report.
  if (NormaliseName(engine, path, name, engine.variables.layerBasePath, Spaces::kRefused) < 0) return nullptr;
  LayerNode* node = FindLayer(engine, path, NodeKind::kLeaf);
  // The layer must be a leaf that has a record; the error names the normalised path, not the raw
  // text.
  if (!node || !node->record) {
    ReportError(engine, kErrorLayerMissing, Fatal::kYes, CommandNameOf(engine, command), path);
    return nullptr;
  }
  return node;
}

// Frame `frame` of the layer's sequence into its pixels. 0, or -1 after a
// report.
int ShowFrame(Engine& engine, LayerNode* node, int64_t frame, std::string_view fileName) {
  LayerRecord& r = *node->record;
  const FrameSequence& seq = *r.sequence;
  // Out-of-range frames clamp to the ends: with 12 frames, frame=20 gives index 11 and frame=-3
  // gives index 0.
  const size_t index = static_cast<size_t>(std::clamp<int64_t>(frame, 0, static_cast<int64_t>(seq.frames.size()) - 1));
  DecodedImage colour;
  if (!DecodeJpeg(seq.Colour(index), colour).ok()) {
    ReportError(engine, kErrorFileRead, Fatal::kYes, std::string(fileName));
    return -1;
  }
  DecodedImage alpha;
  if (seq.hasAlpha) {
    // The alpha image must decode and match the colour image's size, because its bytes are later
    // indexed pixel for pixel against the colour pixels.
    if (!DecodeJpeg(seq.Alpha(index), alpha).ok() || alpha.width != colour.width || alpha.height != colour.height) {
      ReportError(engine, kErrorFileRead, Fatal::kYes, std::string(fileName));
      return -1;
    }
  }
  MarkDirty(node);
  // Pixels are reallocated only when the size changes or the layer has none. Width and height are
  // updated only after a successful allocation.
  if (r.width != colour.width || r.height != colour.height || !r.HasPixels()) {
    if (AllocateLayerPixels(engine, r, colour.width, colour.height, node->name) != 0) return -1;
    r.width = colour.width;
    r.height = colour.height;
  }
  const size_t pixels = static_cast<size_t>(colour.width) * colour.height;
  // Copies width × height × 4 bytes, four per pixel, from the decoded colour image.
  std::copy_n(colour.pixels.begin(), pixels * 4, r.pixels.begin());
  if (seq.hasAlpha) {
    // Byte 3 of each layer pixel takes byte 0 of the matching alpha pixel.
    for (size_t i = 0; i < pixels; ++i) r.pixels[i * 4 + 3] = alpha.pixels[i * 4];
  }
  r.hasAlpha = seq.hasAlpha ? 1 : 0;
  MarkDirty(node);
  return 0;
}

}  // namespace

int HandleSequenceLoad(Engine& engine) {
  if (FetchArguments(engine, Opcode::SEQUENCE_LOAD) != 0) return -1;
  Evaluator& ev = engine.evaluator;
  LayerNode* node = SequenceLayer(engine, kSequenceLoadLayer, kSequenceLoadLayerNumber, Opcode::SEQUENCE_LOAD);
  if (!node) return -1;
  LayerRecord& r = *node->record;
  std::string file(ev.TextOf(kSequenceLoadFile));
  // The file text is read even when no file is given, so frame errors report whatever text it
  // holds.
  file = file.substr(0, file.find('\0'));
  // A new sequence replaces the layer's old one only after a full parse. On any failure the old
  // sequence stays in place.
  if (ev.Has(kSequenceLoadFile)) {
    std::string normalised;
    if (NormaliseName(engine, normalised, file, {}, Spaces::kAllowed) < 0) return -1;
    std::vector<uint8_t> bytes;
    if (ReadNamedFile(engine, normalised, bytes) != 0) return -1;
    auto sequence = std::make_shared<FrameSequence>();
    if (!ReadFrameSequence(std::move(bytes), *sequence)) {
      ReportError(engine, kErrorFileRead, Fatal::kYes, file);
      return -1;
    }
    r.sequence = std::move(sequence);
  }
  // A frame is shown only when the layer has a sequence; a frame with no sequence does nothing and
  // returns 0.
  if (ev.Has(kSequenceLoadFrame) && r.sequence) return ShowFrame(engine, node, ev.Int(kSequenceLoadFrame), file);
  return 0;
}

int HandleSequenceRelease(Engine& engine) {
  if (FetchArguments(engine, Opcode::SEQUENCE_RELEASE) != 0) return -1;
  LayerNode* node =
      SequenceLayer(engine, kSequenceReleaseLayer, kSequenceReleaseLayerNumber, Opcode::SEQUENCE_RELEASE);
  if (!node) return -1;
  // Drops only the layer's reference to the sequence; its current pixels are kept.
  node->record->sequence.reset();
  return 0;
}

int HandleSequenceGet(Engine& engine) {
  if (FetchArguments(engine, Opcode::SEQUENCE_GET) != 0) return -1;
  Evaluator& ev = engine.evaluator;
  LayerNode* node = SequenceLayer(engine, kSequenceGetLayer, kSequenceGetLayerNumber, Opcode::SEQUENCE_GET);
  if (!node) return -1;
  VariableRef out;
  // With no destination variable, the command fails only if the evaluator recorded a failure.
  if (!DestinationVariable(engine, kSequenceGetResult, out)) return ev.failed ? -1 : 0;
  const FrameSequence* seq = node->record->sequence.get();
  int64_t value = 0;
  // The first selector given wins. A layer with no sequence yields 0 for every selector.
  if (ev.Has(kSequenceGetFrameCount)) {
    value = seq ? static_cast<int64_t>(seq->frames.size()) : 0;
  } else if (ev.Has(kSequenceGetHeaderValue1)) {
    value = seq ? seq->values[0] : 0;
  } else if (ev.Has(kSequenceGetHeaderValue2)) {
    value = seq ? seq->values[1] : 0;
  } else if (ev.Has(kSequenceGetHeaderValue3)) {
    value = seq ? seq->values[2] : 0;
  } else {
    // With no selector, nothing is stored and the command succeeds.
    return 0;
  }
  return StoreNumber(engine, out, value) ? 0 : -1;
}

}  // namespace korvas
