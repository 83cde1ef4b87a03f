// The one place where the engine's Shift-JIS text meets the UTF-8 of the
// platform: window titles, message boxes, paths on disk, stderr. Code page
// 932 (CP932) by its own tables (cp932_table.inc, made from the C library's
// converter by scripts/gen-cp932-table.cpp); bytes that do not convert
// become U+FFFD one way and '?' the other, never an error.
#pragma once

#include <string>
#include <string_view>

namespace korvas {

std::string SjisToUtf8(std::string_view sjis);
std::string Utf8ToSjis(std::string_view utf8);

// The code point that starts at byte `i` of a UTF-8 text, moving `i` past
// it. A sequence that is not well-formed (cut short, overlong, a surrogate,
// above U+10FFFF) gives U+FFFD and moves `i` past its lead byte and the
// bytes the lead announces, as far as the text goes.
char32_t NextCodepoint(std::string_view utf8, size_t& i);

// True when the bytes are valid UTF-8 (paths on disk may hold either form).
bool IsValidUtf8(std::string_view bytes);

// A name from a directory listing as Shift-JIS: names stored on disk as
// UTF-8 are converted, anything else is taken as raw Shift-JIS bytes.
std::string DiskNameToSjis(const std::string& name);

}  // namespace korvas
