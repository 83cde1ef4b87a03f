#include "base/text_codec.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace korvas {
namespace {

#include "base/cp932_table.inc"

constexpr uint16_t kLeadByte = 0xFFFE;
constexpr uint16_t kInvalid = 0xFFFF;
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";  // U+FFFD

// The row of kCp932Pairs for each byte, -1 for bytes that lead no pair.
constexpr std::array<int8_t, 256> MakeLeadRows() {
  std::array<int8_t, 256> rows{};
  rows.fill(-1);
  for (size_t i = 0; i < std::size(kCp932Leads); ++i) rows[kCp932Leads[i]] = static_cast<int8_t>(i);
  return rows;
}
constexpr std::array<int8_t, 256> kLeadRows = MakeLeadRows();

void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The length of the UTF-8 sequence a byte starts, as far as the bytes go:
// what is skipped when a sequence cannot be converted.
size_t Utf8Step(unsigned char c, size_t left) {
  const size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  return std::min(len, left);
}

// Decodes one well-formed UTF-8 sequence at `p` (no overlong forms, no
// surrogates, nothing above U+10FFFF); 0 when it is not one.
size_t DecodeUtf8(const unsigned char* p, size_t left, uint32_t& code) {
  const unsigned char c = p[0];
  size_t len;
  uint32_t min;
  if (c < 0x80) {
    code = c;
    return 1;
  } else if (c >= 0xC2 && c <= 0xDF) {
    len = 2, min = 0x80, code = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, min = 0x800, code = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, min = 0x10000, code = c & 0x07;
  } else {
    return 0;
  }
  if (left < len) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    code = code << 6 | (p[k] & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) return 0;
  return len;
}

}  // namespace

char32_t NextCodepoint(std::string_view utf8, size_t& i) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data()) + i;
  const size_t left = utf8.size() - i;
  uint32_t code = 0;
  const size_t len = DecodeUtf8(p, left, code);
  if (len == 0) {
    i += Utf8Step(p[0], left);
    return 0xFFFD;
  }
  i += len;
  return code;
}

// Shift-JIS to UTF-8: a byte that is no character alone and leads no valid
// pair becomes U+FFFD, and conversion goes on with the next byte.
std::string SjisToUtf8(std::string_view sjis) {
  std::string out;
  out.reserve(sjis.size() * 2);
  const auto* p = reinterpret_cast<const unsigned char*>(sjis.data());
  const size_t n = sjis.size();
  for (size_t i = 0; i < n; ++i) {
    const uint16_t single = kCp932Single[p[i]];
    if (single == kLeadByte) {
      const int row = kLeadRows[p[i]];
      const unsigned trail = i + 1 < n ? p[i + 1] : 0;
      const uint16_t pair = trail >= 0x40 && trail <= 0xFC ? kCp932Pairs[row][trail - 0x40] : 0;
      if (pair != 0) {
        AppendUtf8(out, pair);
        ++i;
        continue;
      }
      out += kReplacementUtf8;
    } else if (single == kInvalid) {
      out += kReplacementUtf8;
    } else {
      AppendUtf8(out, single);
    }
  }
  return out;
}

// UTF-8 to Shift-JIS: a character code page 932 does not have, or a
// malformed sequence, becomes '?' and the sequence is skipped.
std::string Utf8ToSjis(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    // A malformed sequence comes back as U+FFFD, which code page 932 lacks.
    const char32_t code = NextCodepoint(utf8, i);
    const uint16_t* end = std::end(kCp932EncodeFrom);
    const uint16_t* at = code > 0xFFFF ? end : std::lower_bound(std::begin(kCp932EncodeFrom), end, code);
    if (at == end || *at != code) {
      out += '?';
      continue;
    }
    const uint16_t bytes = kCp932EncodeTo[at - std::begin(kCp932EncodeFrom)];
    if (bytes > 0xFF) out += static_cast<char>(bytes >> 8);
    out += static_cast<char>(bytes & 0xFF);
  }
  return out;
}

bool IsValidUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    size_t len;
    if (c < 0x80) len = 1;
    else if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) len = 3;
    else if (c >= 0xF0 && c <= 0xF4) len = 4;
    else return false;
    if (i + len > bytes.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

std::string DiskNameToSjis(const std::string& name) {
  bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
  if (ascii || !IsValidUtf8(name)) return name;
  return Utf8ToSjis(name);
}

}  // namespace korvas
