// Registry reads from a Wine prefix.
//
// Titles keep settings in the registry of the system they were made for,
// and read values other programs wrote there (an installer's path, a
// runtime's version). On this system such a title is installed under Wine,
// whose registry lives as text files in the prefix: `user.reg` for the
// user's keys, `system.reg` for the machine's. The engine reads them, and
// writes nothing.
//
// A registry file is lines of text:
//
//   WINE REGISTRY Version 2
//   [Software\\Maker\\Title] 1700000000      a key (`\\` separates parts)
//   #time=1d9...                             metadata, skipped
//   "Path"="C:\\Games\\Title"                a string value
//   @="default"                              the key's unnamed value
//   "Count"=dword:0000002a                   a 32-bit number
//   "Blob"=hex:01,02,\                       bytes, a line may go on
//     03                                     after a backslash
//   "Expand"=str(2):"%WINDIR%"               a string of another type
//
// Inside quotes `\\`, `\"`, the C escapes, octal `\ooo` and `\xHHHH`
// (UTF-16 units) stand for characters. Keys and value names compare
// without regard to ASCII case, as the registry's do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvas {

struct RegistryValue {
  enum class Kind : uint8_t { kText, kBytes } kind = Kind::kText;
  std::string text;            // UTF-8 (kText)
  std::vector<uint8_t> bytes;  // as stored (kBytes: numbers little-endian)
};

// The value `name` (empty: the unnamed value) of `key` ('\' separated,
// relative to the file's root) in a registry file's text.
std::optional<RegistryValue> FindRegistryValue(std::string_view fileText, std::string_view key, std::string_view name);

}  // namespace korvas
