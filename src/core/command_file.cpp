#include "core/command_file.h"

#include "base/byte_reader.h"
#include "core/engine.h"
#include "storage/file_sources.h"

namespace korvas {

// zqbin\zqc.qbn, the compiled command table (little-endian):
//
//   offset  size  content
//   0       8     header, not examined
//   8       4     N: command count (i32)
//   12      4     not examined
//   16      ...   N command records, 37 texts, 256-byte key table
//
//   command record (the i-th describes command i)
//     name   NUL-terminated
//     P      u8: parameter count
//     P parameter records: name (NUL-terminated), kind (u8: 0 integer,
//       1 string, 2 located, other: not evaluated), check (u8: 0..28)
//
//   37 NUL-terminated texts: the run-time library's error number k (errno)
//   256 bytes: the key table of the input system
bool ParseCommandTable(CommandTable& table, std::vector<uint8_t> file) {
  table.file = std::move(file);
  table.commands.clear();
  ByteReader in(table.file, 8);
  const int32_t count = in.I32();
  in.Skip(4);
  // Every record takes at least two bytes: a bound before anything is allocated.
  if (!in.ok() || count < 0 || static_cast<size_t>(count) > in.remaining() / 2) return false;
  table.commands.resize(static_cast<size_t>(count));
  for (LoadedCommand& command : table.commands) {
    command.name = in.CString();
    const uint8_t params = in.U8();
    if (!in.ok()) return false;
    command.params.resize(params);
    for (LoadedParameter& param : command.params) {
      param.name = in.CString();
      const uint8_t kind = in.U8();
      param.check = in.U8();
      param.kind = kind <= 2 ? static_cast<ParamKind>(kind) : ParamKind::kNone;
    }
    if (!in.ok()) return false;
  }
  for (std::string_view& text : table.errnoTexts) text = in.CString();
  auto keys = in.Bytes(table.keyTable.size());
  if (!in.ok()) return false;
  std::copy(keys.begin(), keys.end(), table.keyTable.begin());
  return true;
}

int LoadCommandTable(Engine& engine) {
  constexpr const char* kName = "zqbin\\zqc.qbn";
  std::vector<uint8_t> data;
  if (ReadNamedFile(engine, kName, data) != 0) return -1;
  CommandTable& table = engine.commands;
  if (!ParseCommandTable(table, std::move(data))) {
    table.commands.clear();
    ReportErrorPlain(engine, kErrorFileRead, Fatal::kYes, kName);
    return -1;
  }
  table.slots = kSlotHandlers;
  table.loaded = true;
  return 0;
}

std::string_view ErrnoText(const CommandTable& table, int number) {
  if (number >= 0 && number < kErrnoTextCount && table.loaded) return table.errnoTexts[static_cast<size_t>(number)];
  return "Unknown error";
}

}  // namespace korvas
