// Registry reads from a Wine prefix, and REGISTRY_GET.
//
//   REGISTRY_GET key="HKEY_CURRENT_USER\Software\Maker\Title" value="Path" result=path
#include "storage/registry.h"

#include <cctype>

#include "base/sjis.h"
#include "base/text_codec.h"
#include "core/command_support.h"
#include "core/engine.h"
#include "platform/files.h"

namespace korvas {
namespace {

// HandleRegistryGet treats a value whose stored bytes plus a terminating zero pass this size as
// unreadable.
constexpr size_t kValueBufferBytes = 1024;

// Encodes one code point as UTF-8 in one to four bytes; for example 0x3042 gives E3 81 82.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Value of a hex digit in either case, or -1 for any other character.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Reads an escaped text from `s` at `i` up to the unescaped `end`
// character (or the end of the line); `i` is left behind it. UTF-16
// surrogate pairs written as two \x escapes become one character.
std::string Unescape(std::string_view s, size_t& i, char end) {
  std::string out;
  char32_t pendingHigh = 0;
  // Holds a high surrogate until the next escaped unit: a low surrogate that follows joins it, so
  // \xd83d\xde00 gives 0x1F600; a high one followed by another escape is dropped, and a low one
  // with none pending is encoded alone.
  auto put = [&](char32_t c) {
    if (c >= 0xD800 && c < 0xDC00) {
      pendingHigh = c;
      return;
    }
    if (c >= 0xDC00 && c < 0xE000 && pendingHigh) c = 0x10000 + ((pendingHigh - 0xD800) << 10) + (c - 0xDC00);
    pendingHigh = 0;
    AppendUtf8(out, c);
  };
  while (i < s.size() && s[i] != end) {
    // Unescaped bytes, and a backslash at the very end, are copied as they are, without UTF-8
    // encoding.
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i++];
      continue;
    }
    const char e = s[++i];
    ++i;
    switch (e) {
      case 'a': put(7); break;
      case 'b': put(8); break;
      case 't': put(9); break;
      case 'n': put(10); break;
      case 'v': put(11); break;
      case 'f': put(12); break;
      case 'r': put(13); break;
      case 'e': put(27); break;
      case 'x': {
        char32_t c = 0;
        // \x takes up to four hex digits, fewer where a non-digit follows: \x41 gives 'A', and
        // \x3042 gives one three-byte character.
        for (int k = 0; k < 4 && i < s.size() && HexDigit(s[i]) >= 0; ++k) c = c * 16 + static_cast<char32_t>(HexDigit(s[i++]));
        put(c);
        break;
      }
      default:
        // An octal escape has one to three digits; \101 is 'A'.
        if (e >= '0' && e <= '7') {
          char32_t c = static_cast<char32_t>(e - '0');
          for (int k = 0; k < 2 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++k) c = c * 8 + static_cast<char32_t>(s[i++] - '0');
          put(c);
        } else {
          // Any other escaped character, such as a backslash or a quote, stands for itself.
          out += e;
        }
        break;
    }
  }
  // Steps over the closing character so the caller continues after it.
  if (i < s.size()) ++i;
  return out;
}

// Compares ASCII letters without regard to case; other bytes must match exactly.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The data after `=` of a value line (with its continuation lines joined).
std::optional<RegistryValue> ParseData(std::string_view data) {
  RegistryValue value;
  size_t i = 0;
  if (data.starts_with("\"")) {
    i = 1;
    value.text = Unescape(data, i, '"');
    return value;
  }
  // A typed str(...) value: its text begins after the first quote.
  if (data.starts_with("str(")) {
    const size_t quote = data.find('"');
    if (quote == std::string_view::npos) return std::nullopt;
    i = quote + 1;
    value.text = Unescape(data, i, '"');
    return value;
  }
  value.kind = RegistryValue::Kind::kBytes;
  // dword: hex digits up to the first other character, stored as four bytes low first;
  // dword:00000010 gives 10 00 00 00.
  if (data.starts_with("dword:")) {
    uint32_t n = 0;
    for (i = 6; i < data.size() && HexDigit(data[i]) >= 0; ++i) n = n * 16 + static_cast<uint32_t>(HexDigit(data[i]));
    for (int k = 0; k < 4; ++k) value.bytes.push_back(static_cast<uint8_t>(n >> (8 * k)));
    return value;
  }
  // hex and hex(n): every two digits make one byte, any other character such as a comma ends a
  // pair, and a lone digit becomes a byte of its own, so hex:01,2 gives 01 02.
  if (data.starts_with("hex")) {
    const size_t colon = data.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    int high = -1;
    for (i = colon + 1; i < data.size(); ++i) {
      const int d = HexDigit(data[i]);
      if (d < 0) {
        if (high >= 0) value.bytes.push_back(static_cast<uint8_t>(high));
        high = -1;
      } else if (high < 0) {
        high = d;
      } else {
        value.bytes.push_back(static_cast<uint8_t>(high * 16 + d));
        high = -1;
      }
    }
    if (high >= 0) value.bytes.push_back(static_cast<uint8_t>(high));
    return value;
  }
  return std::nullopt;
}

// The file and the key within it for a key path under one of the roots;
// false for a root whose keys this system does not keep.
bool LocateKey(std::string_view path, std::string& file, std::string& key) {
  struct Root {
    std::string_view name, file, prefix;
  };
  static constexpr Root kRoots[] = {
      {"HKEY_CURRENT_USER\\", "user.reg", ""},
      {"HKEY_LOCAL_MACHINE\\", "system.reg", ""},
      {"HKEY_CLASSES_ROOT\\", "system.reg", "Software\\Classes\\"},
      {"HKEY_USERS\\.Default\\", "userdef.reg", ""},
  };
  for (const Root& root : kRoots) {
    if (path.starts_with(root.name)) {
      file = root.file;
      key = std::string(root.prefix) + std::string(path.substr(root.name.size()));
      while (!key.empty() && key.back() == '\\') key.pop_back();
      return true;
    }
  }
  return false;
}

// The key path as the command takes it: '/' is '\', and double-byte
// characters are left out.
std::string PlainKeyPath(std::string_view sjis) {
  std::string out;
  for (size_t i = 0; i < sjis.size();) {
    // Keeps only characters that SjisCharLength measures as one byte, turning '/' into '\'.
    const size_t length = SjisCharLength(sjis, i);
    if (length == 1) out += sjis[i] == '/' ? '\\' : sjis[i];
    i += length;
  }
  return out;
}

// Roots the command accepts at all; a path under any other is ignored and the destination left
// untouched. Some of these roots have no file in LocateKey, so reads under them give the empty
// result.
bool KnownRoot(std::string_view path) {
  static constexpr std::string_view kNames[] = {
      "HKEY_CLASSES_ROOT\\", "HKEY_CURRENT_USER\\",     "HKEY_LOCAL_MACHINE\\", "HKEY_USERS\\",
      "HKEY_PERFORMANCE_DATA\\", "HKEY_CURRENT_CONFIG\\", "HKEY_DYN_DATA\\"};
  for (std::string_view name : kNames) {
    if (path.starts_with(name)) return true;
  }
  return false;
}

}  // namespace

// Scans the text line by line; inside the section whose name matches key, returns the data of the
// first value called name, where @ is the empty name. A section stays selected until the next
// section line.
std::optional<RegistryValue> FindRegistryValue(std::string_view text, std::string_view key, std::string_view name) {
  bool inKey = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string line(text.substr(pos, eol - pos));
    pos = eol + 1;
    // A value's data may go on over lines ending in a backslash.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\\') && line.back() != '"') {
      // Carriage returns are dropped first, so a backslash before CR LF still continues the line;
      // the continuation's leading blanks are removed before joining.
      if (line.back() == '\r') {
        line.pop_back();
        continue;
      }
      line.pop_back();
      if (pos >= text.size()) break;
      eol = text.find('\n', pos);
      if (eol == std::string_view::npos) eol = text.size();
      std::string_view next = text.substr(pos, eol - pos);
      while (!next.empty() && (next.front() == ' ' || next.front() == '\t')) next.remove_prefix(1);
      line += next;
      pos = eol + 1;
    }
    // Empty lines and lines starting with # or ; are skipped.
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      size_t i = 1;
      // The section name is unescaped up to the first unescaped ']'; anything after it on the line
      // is ignored.
      const std::string section = Unescape(line, i, ']');
      inKey = SameName(section, key);
      continue;
    }
    if (!inKey) continue;
    std::string valueName;
    size_t i = 0;
    if (line[0] == '@') {
      i = 1;
    } else if (line[0] == '"') {
      i = 1;
      valueName = Unescape(line, i, '"');
    } else {
      continue;
    }
    // The name must be followed directly by '='; any other line is skipped.
    if (i >= line.size() || line[i] != '=') continue;
    if (SameName(valueName, name)) return ParseData(std::string_view(line).substr(i + 1));
  }
  return std::nullopt;
}

int HandleRegistryGet(Engine& engine) {
  if (FetchArguments(engine, Opcode::REGISTRY_GET) != 0) return -1;
  Evaluator& ev = engine.evaluator;
  // The key text is cut at its first zero byte before '/' becomes '\' and double-byte characters
  // are left out.
  const std::string path = PlainKeyPath(ev.TextOf(kRegistryGetKey).substr(0, ev.TextOf(kRegistryGetKey).find('\0')));
  // Unknown root: returns 0 with the destination as it was.
  if (!KnownRoot(path)) return 0;
  VariableRef out;
  // Without a usable destination the command fails only when evaluation failed.
  if (!DestinationVariable(engine, kRegistryGetResult, out)) return ev.failed ? -1 : 0;
  const bool textOut = TypeOf(engine, out.number) == VarType::kString;

  std::optional<std::string> data;
  std::string file, key;
  const std::string folder = engine.platform.RegistryFolder();
  // An empty registry folder, or a root without a file, leaves data empty.
  if (!folder.empty() && LocateKey(path, file, key)) {
    std::vector<uint8_t> bytes;
    if (ReadWholeFile(folder + file, bytes) == ReadResult::kOk) {
      const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      std::string_view name = ev.TextOf(kRegistryGetValueName);
      name = name.substr(0, name.find('\0'));
      // Key and name are Shift-JIS in scripts and matched as UTF-8; a text result goes back to
      // Shift-JIS, while byte values are kept raw.
      if (auto value = FindRegistryValue(text, SjisToUtf8(key), SjisToUtf8(name))) {
        // A byte value becomes a text of its own bytes cut at the first zero, so dword 16 gives
        // the one-byte text 0x10 and dword 0 an empty text.
        std::string stored = value->kind == RegistryValue::Kind::kText
                                 ? Utf8ToSjis(value->text)
                                 : std::string(value->bytes.begin(), value->bytes.end());
        // What a 1024-byte buffer holds, read as a text.
        if (stored.size() + 1 <= kValueBufferBytes) data = stored.substr(0, stored.find('\0'));
      }
    }
  }
  // Unreadable value: a text destination gets "" and a number destination 0.
  if (!data) {
    Trace(engine, "REGISTRY_GET: %s has no readable value here", SjisToUtf8(path).c_str());
    if (textOut) return StoreText(engine, out, "") ? 0 : -1;
    return StoreNumber(engine, out, 0) ? 0 : -1;
  }
  // A value that was found is stored only into a text destination; a number destination is left
  // unchanged.
  if (!textOut) return 0;
  return StoreText(engine, out, *data) ? 0 : -1;
}

}  // namespace korvas
