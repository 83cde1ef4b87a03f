// The title's settings: its configuration file title.cfg ("key = value"
// lines: the title, the screen size, the image and sound search orders and
// the engine switches) and the error text overrides of errors.txt
// ("NUMBER text"). Both go into the program as they are read; a bad line is
// reported and skipped.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/sjis.h"
#include "base/text_codec.h"
#include "error_texts.h"
#include "front_end.h"
#include "title_files.h"

namespace korvasc {

void TitleCompiler::ReadTitleConfig(const SourceFile& f) {
  TitleConfig& c = program_.config;
  for (size_t n = 0; n < f.lines.size(); ++n) {
    const std::string& raw = f.lines[n];
    int line = static_cast<int>(n + 1);
    size_t i = Indent(raw);
    // Blank lines and lines starting with ';', '#' or "//" are skipped.
    if (i == raw.size() || raw[i] == ';' || raw[i] == '#' || raw.compare(i, 2, "//") == 0) continue;
    // The first '=' splits the line, so a value may itself contain '='.
    size_t eq = raw.find('=');
    if (eq == std::string::npos) {
      diag_.Error(f, line, i, "'key = value' expected");
      continue;
    }
    std::string key = Trim(std::string_view(raw).substr(0, eq));
    std::string value = Trim(std::string_view(raw).substr(eq + 1));
    // Column of the value for diagnostics, or the line end when the value is empty.
    size_t vcol = raw.find_first_not_of(" \t", eq + 1);
    if (vcol == std::string::npos) vcol = raw.size();
    // Base 0 accepts decimal, 0x hex and 0-prefixed octal; the whole value must parse and lie in
    // [lo, hi], else out is left unchanged. Example: debug = 0x10 stores 16.
    auto number = [&](int32_t& out, int64_t lo, int64_t hi) {
      char* end = nullptr;
      long long v = std::strtoll(value.c_str(), &end, 0);
      if (value.empty() || *end != '\0' || v < lo || v > hi) {
        diag_.Error(f, line, vcol, key + " wants a number from " + std::to_string(lo) + " to " + std::to_string(hi));
        return;
      }
      out = static_cast<int32_t>(v);
    };
    // Words are split at spaces, tabs and commas, empty words skipped, so "png, jpg" works; each
    // becomes its 1-based index in names.
    auto order = [&](uint8_t* out, size_t capacity, std::vector<std::string_view> names) {
      std::vector<uint8_t> codes;
      size_t p = 0;
      while (p < value.size()) {
        size_t q = value.find_first_of(" \t,", p);
        if (q == std::string::npos) q = value.size();
        std::string word = korvas::SjisLowerAsciiCopy(value.substr(p, q - p));
        p = q + 1;
        if (word.empty()) continue;
        auto it = std::find(names.begin(), names.end(), word);
        // An unknown or repeated extension rejects the whole line and leaves the previous order in
        // place.
        if (it == names.end()) {
          diag_.Error(f, line, vcol, "unknown extension '" + word + "' in " + key);
          return;
        }
        uint8_t code = static_cast<uint8_t>(it - names.begin() + 1);
        if (std::find(codes.begin(), codes.end(), code) != codes.end()) {
          diag_.Error(f, line, vcol, "extension '" + word + "' named twice in " + key);
          return;
        }
        codes.push_back(code);
      }
      // Slots past the named ones become 0, which Find skips; duplicates are refused, so at most 5
      // image or 2 sound codes fill capacities of 8 and 4.
      std::fill(out, out + capacity, 0);
      std::copy(codes.begin(), codes.end(), out);
    };
    if (key == "title") {
      std::string sjis = korvas::Utf8ToSjis(value);
      if (sjis.size() > 128) diag_.Error(f, line, vcol, "the title is longer than 128 bytes in Shift-JIS");
      c.title = sjis;
    } else if (key == "size") {
      int w = 0, h = 0;
      char x = 0;
      // The spaces in the format let "800 x 600" parse as well as "800x600"; "0x0" reads as 0,
      // 'x', 0.
      if (std::sscanf(value.c_str(), "%d %c %d", &w, &x, &h) != 3 || (x != 'x' && x != 'X')) {
        diag_.Error(f, line, vcol, "size wants WIDTHxHEIGHT, for example 800x600 (0x0 for the screen size)");
      } else if (!(w == 0 && h == 0) && (w < 128 || w > 8192 || h < 16 || h > 8192)) {
        diag_.Error(f, line, vcol, "the width must be 128 to 8192 and the height 16 to 8192 (or both 0)");
      } else {
        c.width = w;
        c.height = h;
      }
    } else if (key == "image_order") {
      order(c.imageOrder, 8, {std::begin(kImageOrderNames), std::end(kImageOrderNames)});
    } else if (key == "sound_order") {
      order(c.soundOrder, 4, {std::begin(kSoundOrderNames), std::end(kSoundOrderNames)});
    } else if (key == "threaded") {
      number(c.threaded, 0, 1);
    } else if (key == "debug") {
      number(c.debug, 0, 255);
    } else if (key == "sound") {
      number(c.sound, 0, 1);
    } else if (key == "resizable") {
      number(c.resizable, 0, 1);
    } else if (key == "frame") {
      number(c.frame, 0, 1);
    } else if (key == "show") {
      number(c.showAtFirstFrame, 0, 1);
    } else if (key == "script_value") {
      number(c.scriptValue, INT32_MIN, INT32_MAX);
    } else {
      diag_.Error(f, line, i, "unknown setting '" + key + "'");
    }
  }
}

// Each line is a positive decimal error number then its text, with a newline written as
// backslash-n; unlike title.cfg, "//" does not start a comment here.
void TitleCompiler::ReadErrorTexts(const SourceFile& f) {
  for (size_t n = 0; n < f.lines.size(); ++n) {
    const std::string& raw = f.lines[n];
    size_t i = Indent(raw);
    if (i == raw.size() || raw[i] == ';' || raw[i] == '#') continue;
    char* end = nullptr;
    long number = std::strtol(raw.c_str() + i, &end, 10);
    if (end == raw.c_str() + i || number <= 0) {
      diag_.Error(f, static_cast<int>(n + 1), i, "'NUMBER text' expected");
      continue;
    }
    // The text after the number, trimmed; backslashes not followed by 'n' are kept as written.
    std::string text = Trim(end);
    std::string unescaped;
    for (size_t k = 0; k < text.size(); ++k) {
      // Example: "12 bad\nvalue" stores error 12 as the two lines "bad" and "value".
      if (text[k] == '\\' && k + 1 < text.size() && text[k + 1] == 'n') {
        unescaped += '\n';
        ++k;
      } else {
        unescaped += text[k];
      }
    }
    SetErrorText(program_.errorTexts, static_cast<int32_t>(number), korvas::Utf8ToSjis(unescaped));
  }
}

}  // namespace korvasc
