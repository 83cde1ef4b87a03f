// File commands: FILE and FILE_GET.
//
//   FILE file="save/thumb" layer="W0" jpeg=1 quality=80   export a layer
//   FILE folder="shots/2024/may" make_folder=1            every level
//   FILE file="a.txt" target="b.txt" copy=1
//   FILE file="manual.html" open=1                        the desktop's program
//   FILE file="bg/title" image_bank=1                     preload into bank 1
//   FILE_GET image="bg/title" exists=1 result=found
//
// FILE works through its arguments in a fixed order: preloading, export,
// folder creation, copy, deletion, opening. Names are lower-cased with "/"
// turned into "\" and are relative to the game folder unless absolute
// (storage/disk_paths.h). Exports and copies are written beside their target
// and renamed over it when complete, so a failure never leaves half a file.
// Apart from the missing export layer and an export file that cannot be
// made, nothing here is reported: a failed copy or deletion is silent.
#include <algorithm>
#include <string>
#include <vector>

#include "base/sjis.h"
#include "base/text_codec.h"
#include "core/command_support.h"
#include "core/engine.h"
#include "formats/image_write.h"
#include "formats/png_write.h"
#include "graphics/layer.h"
#include "platform/files.h"
#include "storage/disk_paths.h"
#include "storage/file_sources.h"

namespace korvas {
namespace {

constexpr const char* kFileCreateErrorText = "File Create Error.";
constexpr int kDefaultPngLevel = 5;
constexpr int kDefaultJpegQuality = 90;

enum class ExportFormat : uint8_t { kBmp, kPng, kJpeg };

constexpr std::string_view ExtensionOf(ExportFormat format) {
  switch (format) {
    case ExportFormat::kBmp: return ".bmp";
    case ExportFormat::kPng: return ".png";
    case ExportFormat::kJpeg: return ".jpg";
  }
  return ".png";
}

bool EndsWithSeparator(std::string_view text) {
  size_t last = text.size();
  for (size_t i = 0; i < text.size(); i += SjisCharLength(text, i)) last = i;
  return last < text.size() && text[last] == '\\';
}

bool Given(Evaluator& ev, int parameter) { return ev.Has(parameter) && ev.Int(parameter) != 0; }

// --- export ------------------------------------------------------------------------

int ExportLayer(Engine& engine, const std::string& fileName) {
  Evaluator& ev = engine.evaluator;
  std::string name(ev.TextOf(kFileExportLayer));
  if (ev.Has(kFileExportLayerNumber)) name += "." + std::to_string(ev.Int(kFileExportLayerNumber));
  std::string path;
  if (NormaliseName(engine, path, name, engine.variables.layerBasePath) < 0) return -1;
  LayerNode* node = FindLayer(engine, path, NodeKind::kLeaf);
  if (!node || !node->record) {
    ReportError(engine, kErrorLayerMissing, Fatal::kYes, CommandNameOf(engine, Opcode::FILE), name);
    return -1;
  }
  LayerRecord& r = *node->record;

  ExportFormat format = ExportFormat::kPng;
  if (ev.Int(kFileBmp) == 1) format = ExportFormat::kBmp;
  if (ev.Int(kFilePng) == 1) format = ExportFormat::kPng;
  if (ev.Int(kFileJpeg) == 1) format = ExportFormat::kJpeg;
  std::string target = fileName;
  if (!SjisEndsWithNoCase(target, ExtensionOf(format))) target += ExtensionOf(format);

  // A layer without a buffer exports as transparent black.
  std::vector<uint8_t> blank;
  const uint8_t* pixels = r.pixels.data();
  if (!r.HasPixels()) {
    blank.assign(static_cast<size_t>(r.width) * 4 * static_cast<size_t>(r.height), 0);
    pixels = blank.data();
  }
  const int stride = r.width * 4;

  std::vector<uint8_t> bytes;
  bool encoded = true;
  switch (format) {
    case ExportFormat::kBmp:
      bytes = EncodeBmp24(pixels, r.width, r.height, stride);
      break;
    case ExportFormat::kPng: {
      // A layer that does not use its alpha is exported opaque, and keeps
      // the opaque alpha from then on.
      if (!r.hasAlpha && r.HasPixels()) {
        const size_t count = static_cast<size_t>(r.width) * static_cast<size_t>(r.height);
        for (size_t i = 0; i < count; ++i) r.pixels[i * 4 + 3] = 0xFF;
        PixelsChanged(r);
      }
      PngExportOptions options;
      options.compressionLevel = static_cast<int>(std::clamp<int64_t>(ev.Int(kFileQuality, kDefaultPngLevel), 0, 9));
      encoded = EncodePngRgba(bytes, pixels, r.width, r.height, stride, options);
      break;
    }
    case ExportFormat::kJpeg: {
      const int quality = static_cast<int>(std::clamp<int64_t>(ev.Int(kFileQuality, kDefaultJpegQuality), 1, 100));
      encoded = EncodeJpeg(bytes, pixels, r.width, r.height, stride, quality);
      break;
    }
  }

  ReplacementFile out;
  if (!out.Create(DiskPathOf(engine, target))) {
    ShowSystemMessage(engine, kFileCreateErrorText);
    return -1;
  }
  if (!encoded) {
    Trace(engine, "FILE: the image library refused %s", SjisToUtf8(target).c_str());
    return -1;
  }
  if (!out.Write(bytes) || !out.Commit()) {
    ShowSystemMessage(engine, kFileCreateErrorText);
    return -1;
  }
  return 0;
}

// --- opening with the desktop ------------------------------------------------------

// Parameters as the shell would split them: blanks separate, double quotes
// group (and are dropped).
std::vector<std::string> SplitParameters(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  bool quoted = false, any = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (any) out.push_back(current);
      current.clear();
      any = false;
    } else {
      current += c;
      any = true;
    }
  }
  if (any) out.push_back(current);
  return out;
}

// "http:", "mailto:" and the like: a name the desktop opens by its scheme.
bool IsLocator(std::string_view name) {
  const size_t colon = name.find(':');
  if (colon == std::string_view::npos || colon < 2) return false;
  return std::all_of(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(colon),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; });
}

// A program runs with the parameters; a document or a locator opens in the
// program the desktop associates with it. Never through a shell.
void OpenWithDesktop(Engine& engine, const std::string& fileName, std::string_view parameters, bool wait) {
  std::string target;
  if (IsLocator(fileName)) {
    std::string locator = fileName;
    SjisReplaceByte(locator, '\\', '/');
    target = SjisToUtf8(locator);
  } else {
    target = DiskPathOf(engine, fileName);
  }
  std::string program;
  std::vector<std::string> arguments;
  if (!IsLocator(fileName) && IsExecutableFile(target)) {
    program = target;
    arguments = SplitParameters(SjisToUtf8(parameters));
  } else {
    program = engine.platform.AssociatedProgram(target);
    if (!program.empty() && program.back() == ' ') program.pop_back();
    arguments = {target};
  }
  if (program.empty()) {
    Trace(engine, "FILE: no program opens %s", target.c_str());
    return;
  }
  ProcessOptions options;
  options.workingDirectory = engine.process.gameFolder;
  options.detached = !wait;
  std::unique_ptr<Process> process = engine.platform.StartProcess(program, arguments, options);
  if (!process) {
    Trace(engine, "FILE: cannot start %s", program.c_str());
    return;
  }
  if (wait) process->Wait();
}

// --- FILE_GET ----------------------------------------------------------------------

enum class NameKind : uint8_t { kFolder, kFile, kImage, kSound };

bool FoundInSources(Engine& engine, std::string_view name) {
  FileLocation location;
  std::string found;
  return LocateResource(engine, name, ResourceKind::kExact, location, found) == 0;
}

bool Exists(Engine& engine, NameKind kind, const std::string& name) {
  static constexpr std::string_view kImageTries[] = {"", ".bmp", ".png", ".jpg", ".gif", ".psd"};
  static constexpr std::string_view kSoundTries[] = {"", ".ogg", ".wav"};
  auto any = [&](auto const& tries) {
    return std::any_of(std::begin(tries), std::end(tries),
                       [&](std::string_view extension) { return FoundInSources(engine, name + std::string(extension)); });
  };
  switch (kind) {
    case NameKind::kFolder:
      return InspectPath(DiskPathOf(engine, name)).kind == PathKind::kFolder;
    case NameKind::kFile:
      return FoundInSources(engine, name);
    case NameKind::kImage:
      return any(kImageTries);
    case NameKind::kSound:
      return any(kSoundTries);
  }
  return false;
}

// Stores a number into a number or real destination; 101140 for a text.
bool StoreCount(Engine& engine, const VariableRef& ref, int64_t value) {
  switch (TypeOf(engine, ref.number)) {
    case VarType::kInteger:
      return StoreNumber(engine, ref, value);
    case VarType::kReal:
      return StoreRealNumber(engine, ref, static_cast<double>(value));
    case VarType::kString:
    case VarType::kNone:
      break;
  }
  ReportErrorNoArgs(engine, kErrorVariableType, Fatal::kYes);
  return false;
}

}  // namespace

int HandleFile(Engine& engine) {
  if (FetchArguments(engine, Opcode::FILE) != 0) return -1;
  Evaluator& ev = engine.evaluator;
  const std::string file = FileCommandName(ev.TextOf(kFileFile));
  std::string folder;
  if (ev.Has(kFileFolder)) {
    folder = FileCommandName(ev.TextOf(kFileFolder));
    if (!EndsWithSeparator(folder)) folder += '\\';
  }

  static constexpr std::pair<int, ResourceKind> kPreloads[] = {{kFileImageBank, ResourceKind::kImage},
                                                               {kFileSoundBank, ResourceKind::kSound}};
  for (auto [parameter, kind] : kPreloads) {
    const int64_t bank = ev.Int(parameter);
    if (bank >= 1 && bank <= kMemoryBanks && PreloadToBank(engine, static_cast<int>(bank - 1), file, kind) != 0) {
      return -1;
    }
  }
  if (ev.Has(kFileExportLayer) && ExportLayer(engine, file) != 0) return -1;
  if (Given(ev, kFileMakeFolder) && ev.Has(kFileFolder)) CreateFolders(DiskPathOf(engine, folder));
  if (Given(ev, kFileCopy) && ev.Has(kFileFile) && ev.Has(kFileTarget)) {
    CopyFileReplacing(DiskPathOf(engine, file), DiskPathOf(engine, FileCommandName(ev.TextOf(kFileTarget))));
  }
  if (Given(ev, kFileDelete)) {
    if (!file.empty()) RemoveFile(DiskPathOf(engine, file));
    if (ev.Has(kFileFolder)) RemoveEmptyFolder(DiskPathOf(engine, folder));
  }
  if (Given(ev, kFileOpen) || Given(ev, kFileOpenWait)) {
    if (!file.empty()) OpenWithDesktop(engine, file, ev.TextOf(kFileShellParameters), !Given(ev, kFileOpen));
  }
  return 0;
}

int HandleFileGet(Engine& engine) {
  if (FetchArguments(engine, Opcode::FILE_GET) != 0) return -1;
  Evaluator& ev = engine.evaluator;
  static constexpr std::pair<int, NameKind> kNames[] = {{kFileGetFolder, NameKind::kFolder},
                                                        {kFileGetFile, NameKind::kFile},
                                                        {kFileGetImage, NameKind::kImage},
                                                        {kFileGetSound, NameKind::kSound}};
  NameKind kind = NameKind::kFile;
  std::string name;
  for (auto [parameter, k] : kNames) {
    if (!ev.Has(parameter)) continue;
    kind = k;
    name = FileCommandName(ev.TextOf(parameter));
  }
  VariableRef out;
  if (!DestinationVariable(engine, kFileGetResult, out)) return ev.failed ? -1 : 0;

  if (ev.Has(kFileGetExists)) return StoreCount(engine, out, Exists(engine, kind, name) ? 1 : 0) ? 0 : -1;
  if (ev.Has(kFileGetSize)) {
    const PathInfo info = InspectPath(DiskPathOf(engine, name));
    const int64_t size = info.kind == PathKind::kFile ? static_cast<int64_t>(info.size) : 0;
    return StoreCount(engine, out, size) ? 0 : -1;
  }
  if (ev.Has(kFileGetProgram)) {
    if (kind == NameKind::kFolder) {
      const bool text = TypeOf(engine, out.number) == VarType::kString;
      return (text ? StoreText(engine, out, "") : StoreNumber(engine, out, 0)) ? 0 : -1;
    }
    std::string program = engine.platform.AssociatedProgram(DiskPathOf(engine, name));
    if (!program.empty() && program.back() == ' ') program.pop_back();
    return StoreText(engine, out, Utf8ToSjis(program)) ? 0 : -1;
  }
  return 0;
}

}  // namespace korvas
