// zqc.qbn: the command table.
//
//   offset  size  content
//   0       8     header "KVZQC" 0 0 0 (not examined)
//   8       4     N = 110 commands
//   12      4     480 (not examined)
//   16      ...   N command records, slot order:
//                   name NUL, u8 P, then P parameter records for the
//                   parameter numbers 0..P-1: name NUL, u8 kind, u8 check
//                   (a number the table does not use: empty name, kind 3)
//   ...           37 NUL-terminated errno texts (0..36)
//   ...     256   key table
#include <algorithm>

#include "byte_writer.h"
#include "base/format_version.h"
#include "base/command_defs.h"
#include "error_texts.h"
#include "base/system_variables.h"
#include "writers.h"

namespace korvasc {

Bytes WriteCommandTable() {
  ByteWriter w;
  w.Bytes(std::string_view("KVZQC\0\0\0", 8));
  w.I32(korvas::kCommandSlotCount);
  w.I32(korvas::kFormatVersion);
  for (const korvas::CommandDef& def : korvas::kCommandDefs) {
    w.CString(def.name);
    int count = 0;
    for (const korvas::ParamDef& p : def.params) count = std::max(count, p.number + 1);
    w.U8(static_cast<uint8_t>(count));
    for (int n = 0; n < count; ++n) {
      auto it = std::find_if(def.params.begin(), def.params.end(), [&](const korvas::ParamDef& p) { return p.number == n; });
      if (it == def.params.end()) {
        w.CString("");
        w.U8(static_cast<uint8_t>(korvas::ParamKind::kNone));
        w.U8(0);
      } else {
        w.CString(it->name);
        w.U8(static_cast<uint8_t>(it->kind));
        w.U8(it->check);
      }
    }
  }
  for (const std::string& text : ErrnoTexts()) w.CString(text);
  w.Bytes(korvas::KeyTable());
  return w.Take();
}

}  // namespace korvasc
