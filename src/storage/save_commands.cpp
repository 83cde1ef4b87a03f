// Save commands: SAVE, LOAD and SAVE_CLEAR.
//
//   SAVE slot=5 var=&flags          a whole array into pending slot 5
//   SAVE slot=6 layer="thumb"       a layer's image into pending slot 6
//   SAVE file="save01"              the pending slots into save\save01.sd
//   LOAD file="save01" slot=5 var=&flags
//
// A file name is lower-cased, "/" becomes "\", at most 32 bytes and no
// folder (102160, 102150), ".sd" is added when missing, and the file lies in
// the save folder. SAVE with a slot builds the record at once; SAVE with a
// file merges every pending record into the file (storage/save_file.h) and
// releases the slots. The file is replaced as a whole, so a failed SAVE
// leaves both the file and the pending slots as they were.
#include <algorithm>
#include <cerrno>
#include <string>

#include "base/sjis.h"
#include "core/command_file.h"
#include "core/command_support.h"
#include "core/engine.h"
#include "graphics/layer.h"
#include "platform/files.h"
#include "storage/disk_paths.h"
#include "storage/file_sources.h"
#include "storage/save_file.h"
#include "storage/settings.h"

namespace korvas {
namespace {

// The limit is checked in ResolveSaveFile on the name before ".sd" is appended, and it counts
// bytes, so a Shift-JIS double-byte character counts as two and a 32-byte name becomes a 35-byte
// file name.
constexpr size_t kMaxSaveNameLength = 32;
constexpr std::string_view kSaveExtension = ".sd";
// The order passed to CreateLayer when LOAD rebuilds a layer from a record.
constexpr int64_t kRestoredLayerOrder = 1;
constexpr const char* kCompressErrorText = "Compress Error.";
constexpr const char* kLoadMemoryText = "[Load]メモリ不足エラーです。";
constexpr const char* kLoadErrorText = "Load Error.";
// Passed to ReportWriteFailure when MergeSaveFile answers kTooLarge, so that case is reported like
// a failed disk write, with an errno and its text.
constexpr int kErrnoFileTooLarge = EFBIG;

// Steps by whole Shift-JIS characters, so a second byte of a double-byte character that equals `c`
// (0x5C, the backslash, can be one) is not taken as a match; only a one-byte character at a
// character start counts.
bool HasSingleByte(std::string_view text, char c) {
  for (size_t i = 0; i < text.size(); i += SjisCharLength(text, i)) {
    if (text[i] == c && SjisCharLength(text, i) == 1) return true;
  }
  return false;
}

// The file a SAVE or LOAD names: its name as reported and its disk path.
struct SaveFileName {
  std::string name;
  std::string path;
};

// Fills `out.name` before checking it, so it holds the rejected name on failure; returns false
// only after a fatal report. Because the extension test ignores case, "save01" becomes "save01.sd"
// while "save01.SD" keeps its own extension.
bool ResolveSaveFile(Engine& engine, std::string_view given, SaveFileName& out) {
  out.name = FileCommandName(given);
  if (out.name.size() > kMaxSaveNameLength) {
    ReportError(engine, kErrorSaveNameLength, Fatal::kYes, out.name);
    return false;
  }
  // Runs on the converted name, so a folder given with "/" is refused here too, since "/" has
  // become "\" by this point.
  if (HasSingleByte(out.name, '\\')) {
    ReportError(engine, kErrorSaveNameSeparator, Fatal::kYes, out.name);
    return false;
  }
  if (!SjisEndsWithNoCase(out.name, kSaveExtension)) out.name += kSaveExtension;
  out.path = DiskPathIn(engine.settings.saveFolder, out.name);
  return true;
}

// The leaf a command names with its layer and number arguments, and its
// path in the layer tree; null after the report of a missing layer.
LayerNode* NamedLayer(Engine& engine, Opcode command, int nameParameter, int numberParameter, std::string& path) {
  Evaluator& ev = engine.evaluator;
  std::string name(ev.TextOf(nameParameter));
  // The number argument extends the name, e.g. layer="thumb" with number 3 looks for "thumb.3".
  if (ev.Has(numberParameter)) name += "." + std::to_string(ev.Int(numberParameter));
  // A negative result returns null without a report from this function.
  if (NormaliseName(engine, path, name, engine.variables.layerBasePath) < 0) return nullptr;
  LayerNode* node = FindLayer(engine, path, NodeKind::kLeaf);
  // A leaf that exists but has no record is reported as missing, like no leaf at all.
  if (!node || !node->record) {
    ReportError(engine, kErrorLayerMissing, Fatal::kYes, CommandNameOf(engine, command), name);
    return nullptr;
  }
  return node;
}

std::string_view ParameterNameOf(Engine& engine, Opcode command, int parameter) {
  return engine.commands.ParameterName(static_cast<int>(command), parameter);
}

// --- payloads ------------------------------------------------------------------

std::vector<uint8_t> LayerPayloadOf(const LayerRecord& r) {
  // Computed in size_t so that width x 4 x height cannot overflow int; e.g. 2 x 3 gives 24 bytes.
  const size_t bytes = static_cast<size_t>(r.width) * 4 * static_cast<size_t>(r.height);
  std::span<const uint8_t> pixels;
  // Pixels are cut to the expected size; if the record holds fewer, LayerPayloadBytes pads the
  // rest with zeros, e.g. 20 bytes held of 24 gives 4 zero bytes.
  if (r.HasPixels()) pixels = std::span<const uint8_t>(r.pixels.data(), std::min(bytes, r.pixels.size()));
  return LayerPayloadBytes(r.width, r.height, pixels);
}

// kNone maps to integer, but both callers refuse kNone before the mapping matters.
VariablePayloadType PayloadTypeOf(VarType type) {
  switch (type) {
    case VarType::kReal:
      return VariablePayloadType::kReal;
    case VarType::kString:
      return VariablePayloadType::kString;
    case VarType::kInteger:
    case VarType::kNone:
      return VariablePayloadType::kInteger;
  }
  // Reached only for a value outside the enum's listed cases.
  return VariablePayloadType::kInteger;
}

// A whole array when the argument only named the variable (`&name`) and it
// is a user variable; otherwise the one element the argument names.
Variable* WholeArray(Engine& engine, const VariableRef& ref) {
  // A plain element reference, or a system variable below kFirstUserVariable, never counts as a
  // whole array.
  if (!ref.referenceOnly || ref.number < kFirstUserVariable) return nullptr;
  Variable* v = engine.variables.Find(ref.number);
  return v && v->type != VarType::kNone ? v : nullptr;
}

bool Finished(Engine& engine, VariablePayloadWriter& writer, std::vector<uint8_t>& out) {
  // Finish fails when the data size would not fit the 32-bit size field.
  if (writer.Finish(out)) return true;
  ReportErrorNoArgs(engine, kErrorSaveTooLarge, Fatal::kYes);
  return false;
}

// The payload of the variable element or whole array `ref` names; false
// after a report.
bool VariablePayloadOf(Engine& engine, const VariableRef& ref, std::vector<uint8_t>& out) {
  // The type is checked before anything is written, so an undefined variable leaves `out`
  // untouched.
  const VarType type = TypeOf(engine, ref.number);
  if (type == VarType::kNone) {
    ReportErrorNoArgs(engine, kErrorUndefinedVariable, Fatal::kYes);
    return false;
  }
  if (const Variable* v = WholeArray(engine, ref)) {
    // Elements go out flat, in storage order, with the array's dimension sizes as the shape; LOAD
    // compares these sizes one by one.
    VariablePayloadWriter writer(PayloadTypeOf(type), std::span<const int32_t>(v->dims.data(), v->dimCount));
    for (int64_t i = 0; i < v->count; ++i) {
      const size_t k = static_cast<size_t>(i);
      switch (type) {
        case VarType::kInteger: writer.Integer(v->ints[k]); break;
        case VarType::kReal: writer.Real(v->reals[k]); break;
        case VarType::kString: writer.Text(v->strings[k]); break;
        case VarType::kNone: break;
      }
    }
    return Finished(engine, writer, out);
  }
  // A single element carries no dimensions, so its record has a dimension count of 0 and can only
  // be loaded back into a single element.
  VariablePayloadWriter writer(PayloadTypeOf(type), {});
  switch (type) {
    case VarType::kInteger: writer.Integer(ReadInteger(engine, ref.number, ref.element)); break;
    case VarType::kReal: writer.Real(ReadReal(engine, ref.number, ref.element)); break;
    case VarType::kString: writer.Text(ReadString(engine, ref.number, ref.element)); break;
    case VarType::kNone: break;
  }
  return Finished(engine, writer, out);
}

// --- writing a file --------------------------------------------------------------

void ReportWriteFailure(Engine& engine, const SaveFileName& file, int code) {
  ReportError(engine, kErrorFileWrite, Fatal::kYes, CommandNameOf(engine, Opcode::SAVE), file.name, code,
              ErrnoText(engine.commands, code));
}

// Merges the pending records into the file and releases them; false after
// a report (the file and the slots are then unchanged).
bool WritePendingRecords(Engine& engine, const SaveFileName& file) {
  // A path that exists but is not a regular file is reported with EISDIR; a file that cannot be
  // read is reported with the read's own code.
  const PathInfo info = InspectPath(file.path);
  const bool exists = info.kind != PathKind::kMissing;
  std::vector<uint8_t> old;
  if (exists) {
    int code = 0;
    if (info.kind != PathKind::kFile || ReadWholeFile(file.path, old, code) != ReadResult::kOk) {
      ReportWriteFailure(engine, file, info.kind == PathKind::kFile ? code : EISDIR);
      return false;
    }
  }
  std::vector<uint8_t> bytes;
  // The whole new file is built in memory before the disk is touched, so any status other than kOk
  // returns with the file and the slots unchanged.
  switch (MergeSaveFile(old, exists, engine.saves, bytes)) {
    case SaveStatus::kOk:
      break;
    case SaveStatus::kBadMagic:
      ReportErrorNoArgs(engine, kErrorSaveMagic, Fatal::kYes);
      return false;
    case SaveStatus::kBadVersion:
      ReportErrorNoArgs(engine, kErrorSaveVersion, Fatal::kYes);
      return false;
    case SaveStatus::kDamaged:
    case SaveStatus::kUnpackFailed:
      ReportErrorPlainNoArgs(engine, kErrorInternalData, Fatal::kYes);
      return false;
    case SaveStatus::kTooLarge:
      ReportWriteFailure(engine, file, kErrnoFileTooLarge);
      return false;
    case SaveStatus::kOutOfMemory:
      ReportErrorNoArgs(engine, kErrorOutOfMemory, Fatal::kYes);
      return false;
  }
  if (!exists) {
    // With no "/" in the path, npos + 1 wraps to 0, so the folder string is empty.
    const size_t slash = file.path.find_last_of('/');
    CreateFolders(file.path.substr(0, slash + 1));
  }
  ReplacementFile out;
  // An existing file keeps its permission bits plus owner read and write, e.g. 0440 becomes 0640;
  // a new file gets 0644.
  if (!out.Create(file.path) || !out.Write(bytes) || !out.Commit(exists ? (info.mode & 0777) | 0600 : 0644)) {
    ReportWriteFailure(engine, file, out.ErrorCode());
    return false;
  }
  // The slots are released only after the commit succeeds, so a failed write leaves them pending
  // for another SAVE.
  engine.saves.ReleaseAll();
  Trace(engine, "SAVE: %zu bytes into %s", bytes.size(), file.path.c_str());
  return true;
}

// --- reading a record ------------------------------------------------------------

std::string_view TypeName(uint32_t type) {
  // The numbers are the variable payload type codes, used to name a mismatched record in the
  // report.
  switch (type) {
    case 1: return "INT";
    case 2: return "FLT";
    case 3: return "STR";
    default: return "?";
  }
}

// A text cut to what a string variable holds, never inside a character.
std::string_view KeptText(std::string_view text) {
  // Advances one whole character at a time and stops before the first one that would pass
  // kMaxTextLength; with a limit of 5, "ab" followed by two double-byte characters keeps 4 bytes.
  size_t end = 0;
  while (end < text.size()) {
    const size_t next = end + SjisCharLength(text, end);
    if (next > static_cast<size_t>(kMaxTextLength)) break;
    end = next;
  }
  return text.substr(0, end);
}

int RestoreVariable(Engine& engine, const RecordHead& head, std::span<const uint8_t> payload, const VariableRef& ref) {
  if (head.kind != static_cast<uint8_t>(RecordKind::kVariable)) {
    ReportErrorNoArgs(engine, kErrorSaveNotVariable, Fatal::kYes);
    return -1;
  }
  VariablePayload p;
  switch (ParseVariablePayload(payload, p)) {
    case VariablePayloadStatus::kOk:
      break;
    case VariablePayloadStatus::kBadShape:
    case VariablePayloadStatus::kDamaged:
      ReportErrorPlainNoArgs(engine, kErrorInternalData, Fatal::kYes);
      return -1;
    case VariablePayloadStatus::kTooLarge:
      ReportErrorNoArgs(engine, kErrorSaveTooLarge, Fatal::kYes);
      return -1;
  }
  const VarType type = TypeOf(engine, ref.number);
  // The record's type must equal the variable's mapped type; kNone is refused separately because
  // it maps to integer.
  if (p.type != static_cast<uint32_t>(PayloadTypeOf(type)) || type == VarType::kNone) {
    ReportError(engine, kErrorSaveType, Fatal::kYes, CommandNameOf(engine, Opcode::LOAD), TypeName(p.type));
    return -1;
  }
  Variable* whole = WholeArray(engine, ref);
  // A single-element target needs a dimension count of 0, and a whole array needs its own count.
  if (p.dimCount != (whole ? whole->dimCount : 0u)) {
    ReportErrorNoArgs(engine, kErrorSaveDimensions, Fatal::kYes);
    return -1;
  }
  // For a single element the parsed count is 1, so each store callback runs once and its result
  // decides the return.
  if (!whole) {
    bool stored = true;
    ForEachElement(
        p, [&](int64_t v) { stored = StoreInteger(engine, ref.number, ref.element, v); },
        [&](double v) { stored = StoreReal(engine, ref.number, ref.element, v); },
        [&](std::string_view v) { stored = StoreString(engine, ref.number, ref.element, KeptText(v)); });
    return stored ? 0 : -1;
  }
  // Every size must match exactly, so the record holds exactly as many elements as the array and
  // `i` stays in range.
  for (uint32_t k = 0; k < p.dimCount; ++k) {
    if (p.dims[k] != static_cast<uint32_t>(whole->dims[k])) {
      ReportErrorNoArgs(engine, kErrorSaveArraySize, Fatal::kYes);
      return -1;
    }
  }
  size_t i = 0;
  ForEachElement(
      p, [&](int64_t v) { whole->ints[i++] = v; }, [&](double v) { whole->reals[i++] = v; },
      [&](std::string_view v) { whole->strings[i++].assign(KeptText(v)); });
  return 0;
}

int RestoreLayer(Engine& engine, const RecordHead& head, std::span<const uint8_t> payload, LayerNode* node,
                 const std::string& path) {
  LayerPayload p;
  if (head.kind != static_cast<uint8_t>(RecordKind::kLayer)) {
    ReportErrorNoArgs(engine, kErrorSaveNotLayer, Fatal::kYes);
    return -1;
  }
  if (ParseLayerPayload(payload, p) != LayerPayloadStatus::kOk) {
    ReportErrorNoArgs(engine, kErrorSaveLayerDamaged, Fatal::kYes);
    return -1;
  }
  // The pixels are made ready first, so that a refused size leaves the old
  // layer as it was.
  LayerRecord fresh;
  // ParseLayerPayload has already checked that the pixel bytes equal width x 4 x height, so the
  // copy fills `fresh` exactly.
  if (AllocateLayerPixels(engine, fresh, p.width, p.height, node->name) != 0) return -1;
  std::copy(p.pixels.begin(), p.pixels.end(), fresh.pixels.begin());
  bool transparent = false;
  // Alpha is every fourth byte starting at 3; the first value below 0xFF marks the layer as
  // transparent and ends the scan.
  for (size_t i = 3; i < p.pixels.size() && !transparent; i += 4) transparent = p.pixels[i] != 0xFF;

  DeleteLayer(engine, node);
  LayerNode* restored = CreateLayer(engine, path, kRestoredLayerOrder);
  if (!restored) return -1;
  LayerRecord& r = *restored->record;
  // Swapping hands the loaded pixels to the new record without a second copy.
  r.pixels.swap(fresh.pixels);
  r.width = p.width;
  r.height = p.height;
  r.hasAlpha = transparent ? 1 : 0;
  MarkDirty(restored);
  return 0;
}

}  // namespace

int HandleSave(Engine& engine) {
  if (FetchArguments(engine, Opcode::SAVE) != 0) return -1;
  Evaluator& ev = engine.evaluator;
  LayerNode* layer = nullptr;
  std::string layerPath;
  // The layer and the file name are resolved before any slot work, so a bad name stops the command
  // before a slot is filled.
  if (ev.Has(kSaveLayer) && !(layer = NamedLayer(engine, Opcode::SAVE, kSaveLayer, kSaveLayerNumber, layerPath))) {
    return -1;
  }
  SaveFileName file;
  if (ev.Has(kSaveFile) && !ResolveSaveFile(engine, ev.TextOf(kSaveFile), file)) return -1;

  if (ev.Has(kSaveSlot)) {
    const int64_t slot = ev.Int(kSaveSlot);
    if (slot < 1 || slot > kSaveSlotCount) return -1;  // the range check has reported
    PendingRecord& pending = engine.saves.pending[static_cast<size_t>(slot - 1)];
    // A filled slot is refused until a SAVE with a file or a SAVE_CLEAR releases it.
    if (!pending.empty()) {
      ReportError(engine, kErrorSaveSlotPending, Fatal::kYes, CommandNameOf(engine, Opcode::SAVE),
                  ParameterNameOf(engine, Opcode::SAVE, kSaveSlot), slot);
      return -1;
    }
    std::vector<uint8_t> payload;
    // Stays kLayer when a layer is named; with neither a layer nor a variable, and no evaluator
    // failure, the payload stays empty and the slot is left empty.
    RecordKind kind = RecordKind::kLayer;
    VariableRef ref;
    if (layer) {
      payload = LayerPayloadOf(*layer->record);
    } else if (DestinationVariable(engine, kSaveVariable, ref)) {
      if (!VariablePayloadOf(engine, ref, payload)) return -1;
      kind = RecordKind::kVariable;
    } else if (ev.failed) {
      return -1;
    }
    // A layer payload is never empty, since it holds at least its 8-byte head and description
    // block, so only the case with no source skips packing.
    const SaveStatus packed = payload.empty() ? SaveStatus::kOk : PackRecord(kind, payload, pending);
    // Running out of memory while packing shows a system message instead of a numbered report.
    if (packed == SaveStatus::kOutOfMemory) {
      ShowSystemMessage(engine, kCompressErrorText);
      return -1;
    }
    if (packed != SaveStatus::kOk) {
      ReportErrorNoArgs(engine, kErrorSaveTooLarge, Fatal::kYes);
      return -1;
    }
  }

  // A SAVE with both a slot and a file packs the slot first and then writes it, along with every
  // other pending slot.
  if (ev.Has(kSaveFile) && !WritePendingRecords(engine, file)) return -1;
  return 0;
}

int HandleLoad(Engine& engine) {
  if (FetchArguments(engine, Opcode::LOAD) != 0) return -1;
  Evaluator& ev = engine.evaluator;
  const std::string_view command = CommandNameOf(engine, Opcode::LOAD);
  LayerNode* layer = nullptr;
  std::string layerPath;
  if (ev.Has(kLoadLayer) && !(layer = NamedLayer(engine, Opcode::LOAD, kLoadLayer, kLoadLayerNumber, layerPath))) {
    return -1;
  }
  SaveFileName file;
  // Unlike SAVE, LOAD always resolves a file name, whether or not the argument was given.
  if (!ResolveSaveFile(engine, ev.TextOf(kLoadFile), file)) return -1;

  ReadOnlyFile in;
  if (!in.Open(file.path)) {
    ReportError(engine, kErrorSaveOpen, Fatal::kYes, command, ParameterNameOf(engine, Opcode::LOAD, kLoadFile),
                file.name);
    return -1;
  }
  // Reads at most the head and slot table; a shorter file gives a short span, which ParseSaveHead
  // classes by how far it reaches.
  std::vector<uint8_t> headBytes(static_cast<size_t>(std::min<uint64_t>(in.Size(), kSaveRecordsOffset)));
  SaveFileHead head;
  SaveStatus status = in.ReadAt(0, headBytes.data(), headBytes.size()) ? ParseSaveHead(headBytes, in.Size(), head)
                                                                         : SaveStatus::kDamaged;
  switch (status) {
    case SaveStatus::kOk:
      break;
    case SaveStatus::kBadMagic:
      ReportErrorNoArgs(engine, kErrorSaveMagic, Fatal::kYes);
      return -1;
    case SaveStatus::kBadVersion:
      ReportErrorNoArgs(engine, kErrorSaveVersion, Fatal::kYes);
      return -1;
    case SaveStatus::kDamaged:
    case SaveStatus::kTooLarge:
    case SaveStatus::kOutOfMemory:
    case SaveStatus::kUnpackFailed:
      ReportErrorPlainNoArgs(engine, kErrorInternalData, Fatal::kYes);
      return -1;
  }
  // Without a slot, LOAD only checks the file's head.
  if (!ev.Has(kLoadSlot)) return 0;
  const int64_t slot = ev.Int(kLoadSlot);
  if (slot < 1 || slot > kSaveSlotCount) return -1;
  const uint32_t offset = head.offsets[static_cast<size_t>(slot - 1)];
  // An empty slot gets a non-fatal report and the command still succeeds.
  if (offset == 0) {
    ReportError(engine, kErrorSaveSlotEmpty, Fatal::kNo, command, ParameterNameOf(engine, Opcode::LOAD, kLoadSlot));
    return 0;
  }

  uint8_t recordBytes[kRecordSlotSize + kRecordHeadSize] = {};
  RecordHead record;
  std::vector<uint8_t> stream;
  status = SaveStatus::kDamaged;
  // The size test comes before the read and is written to avoid unsigned underflow, so the 16-byte
  // record header is read only when it lies entirely inside the file.
  if (offset <= in.Size() && in.Size() - offset >= sizeof recordBytes && in.ReadAt(offset, recordBytes, sizeof recordBytes)) {
    status = ParseRecordHead(recordBytes, offset, in.Size(), record);
  }
  if (status == SaveStatus::kOk) {
    // ParseRecordHead has already checked that compressedSize fits in the file after the header.
    stream.resize(record.compressedSize);
    if (!in.ReadAt(offset + sizeof recordBytes, stream.data(), stream.size())) status = SaveStatus::kDamaged;
  }
  std::vector<uint8_t> payload;
  if (status == SaveStatus::kOk) status = UnpackRecord(stream, record.unpackedSize, payload);
  switch (status) {
    case SaveStatus::kOk:
      break;
    case SaveStatus::kOutOfMemory:
      ShowSystemMessage(engine, kLoadMemoryText);
      return -1;
    case SaveStatus::kUnpackFailed:
      ShowSystemMessage(engine, kLoadErrorText);
      return -1;
    case SaveStatus::kBadMagic:
    case SaveStatus::kBadVersion:
    case SaveStatus::kDamaged:
    case SaveStatus::kTooLarge:
      ReportErrorPlainNoArgs(engine, kErrorInternalData, Fatal::kYes);
      return -1;
  }

  // A named layer takes precedence over a variable argument.
  if (layer) return RestoreLayer(engine, record, payload, layer, layerPath);
  VariableRef ref;
  // With neither a layer nor a variable, LOAD succeeds unless evaluating the argument failed.
  if (!DestinationVariable(engine, kLoadVariable, ref)) return ev.failed ? -1 : 0;
  return RestoreVariable(engine, record, payload, ref);
}

int HandleSaveClear(Engine& engine) {
  if (FetchArguments(engine, Opcode::SAVE_CLEAR) != 0) return -1;
  // Drops every pending slot without touching any file.
  engine.saves.ReleaseAll();
  return 0;
}

}  // namespace korvas
