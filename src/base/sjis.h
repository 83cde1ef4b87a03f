// Shift-JIS byte strings. Every name and text inside the engine is a
// Shift-JIS byte string; a lead byte (0x81-0x9F, 0xE0-0xFC) and the byte
// after it travel together and are never taken for '/', '.', ':', '\' or a
// letter. Case folding touches ASCII letters of single-byte characters only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvas {

constexpr bool IsSjisLeadByte(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
constexpr bool IsSjisLeadByte(char c) { return IsSjisLeadByte(static_cast<uint8_t>(c)); }

// Length in bytes of the character starting at text[i] (1 or 2; a lead byte
// at the very end counts as one byte).
constexpr size_t SjisCharLength(std::string_view text, size_t i) {
  return IsSjisLeadByte(text[i]) && i + 1 < text.size() ? 2 : 1;
}

constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Lower-cases the ASCII letters of single-byte characters, in place.
void SjisLowerAscii(std::string& text);
std::string SjisLowerAsciiCopy(std::string_view text);

// Byte-for-byte comparison that ignores ASCII case on single-byte characters.
bool SjisEqualsNoCase(std::string_view a, std::string_view b);
// Whether `text` ends in `suffix`, ASCII letters compared without case.
bool SjisEndsWithNoCase(std::string_view text, std::string_view suffix);

// Replaces every single-byte `from` with `to` (trail bytes untouched).
void SjisReplaceByte(std::string& text, char from, char to);

}  // namespace korvas
