// `korvasc new DIR`: writes a title made from the starter kit. See
// docs/starter-kit.md for what the kit's scripts do.
#include "new_title.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/png_write.h"

namespace korvasc {
namespace {

#include "kit_embedded.inc"

namespace fs = std::filesystem;

// The size limits that ParseNewTitleArguments applies to --size. The default 1280x720 of
// NewTitleOptions lies inside them. An 8192x8192 picture holds 268,435,456 bytes, and its stride
// of 32768 bytes still fits in an int.
constexpr int kMinWidth = 640;
constexpr int kMinHeight = 360;
constexpr int kMaxSide = 8192;
// Used both in the WAV headers and by the sound generators, so one second is 22050 samples.
constexpr int kSampleRate = 22050;

// A picture being drawn: BGRA rows, top down.
struct Picture {
  // Width and height are in pixels. `pixels` holds width * height * 4 bytes and starts at zero, so
  // every pixel is transparent black until Set writes it.
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;

  Picture(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0) {}

  // Takes a colour as 0xAARRGGBB and stores its bytes as B, G, R, A at offset (y * width + x) * 4;
  // for example, 0xFF3060B0 becomes B0 60 30 FF. A point outside the picture is ignored, so the
  // drawing functions need no clipping of their own.
  void Set(int x, int y, uint32_t argb) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    uint8_t* p = &pixels[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4];
    p[0] = static_cast<uint8_t>(argb);
    p[1] = static_cast<uint8_t>(argb >> 8);
    p[2] = static_cast<uint8_t>(argb >> 16);
    p[3] = static_cast<uint8_t>(argb >> 24);
  }
};

// Interpolates all four channels independently, alpha included, and rounds each one. At t = 0.5,
// channels 0x10 and 0x50 give 16 + 64 * 0.5 = 48 = 0x30. For t in 0..1 each result stays within
// 0..255, so it never spills into the next channel.
uint32_t Mix(uint32_t a, uint32_t b, double t) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const double ca = (a >> shift) & 0xFF;
    const double cb = (b >> shift) & 0xFF;
    out |= static_cast<uint32_t>(std::lround(ca + (cb - ca) * t)) << shift;
  }
  return out;
}

// A vertical gradient with a band of another colour across the lower part
// (a floor, a road), so that the backgrounds are told apart at a glance.
Picture Background(int w, int h, uint32_t top, uint32_t bottom, uint32_t band) {
  Picture pic(w, h);
  for (int y = 0; y < h; ++y) {
    // Rows with y > h * 3 / 4 take the band colour. With h = 720, rows 541 to 719 are band, and
    // row 540 is the last gradient row, at t = 0.75, so the gradient never reaches `bottom`
    // itself.
    const uint32_t row = y > h * 3 / 4 ? band : Mix(top, bottom, static_cast<double>(y) / h);
    for (int x = 0; x < w; ++x) pic.Set(x, y, row);
  }
  return pic;
}

// A standing figure: a round head over a rounded body, transparent around.
Picture Figure(int h, uint32_t colour) {
  // The figure is half as wide as it is tall. For h = 600 (Figure(h * 5 / 6) at 720): w = 300, and
  // the head has radius 66 around (150, 96). The body starts at y = 180 and widens from a
  // half-width of 66 to nearly 126 at the bottom. Tests use pixel centres (x + 0.5, y + 0.5). The
  // head ends at 0.27h, above the body's start at 0.3h.
  const int w = h / 2;
  Picture pic(w, h);
  const double cx = w / 2.0;
  const double headR = h * 0.11;
  const double headY = h * 0.16;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double dx = x + 0.5 - cx;
      const double dy = y + 0.5 - headY;
      const bool head = dx * dx + dy * dy <= headR * headR;
      const double t = (y - h * 0.3) / (h * 0.7);
      const bool body = t >= 0 && std::abs(dx) <= w * (0.22 + 0.2 * t);
      if (head) pic.Set(x, y, 0xFFF2D6C4);
      if (body) pic.Set(x, y, colour);
    }
  }
  return pic;
}

// A box with a light border, of the given fill (alpha in the top byte).
Picture Box(int w, int h, uint32_t fill) {
  Picture pic(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The border is 3 pixels wide on every side and always has the same colour, whatever `fill`
      // is. A box 6 pixels or less on a side is all border.
      const bool edge = x < 3 || y < 3 || x >= w - 3 || y >= h - 3;
      pic.Set(x, y, edge ? 0xE0C8D8FFu : fill);
    }
  }
  return pic;
}

// The wipe's rule: dark on the left, bright on the right, so a layer shown
// through it comes in from the right.
Picture Rule(int w, int h) {
  Picture pic(w, h);
  for (int x = 0; x < w; ++x) {
    // Each column is one grey: the same value in red, green and blue, with full alpha. std::max(1,
    // w - 1) keeps the divisor nonzero when w is 1. For w = 1280, column 640 gets 255 - 163200 /
    // 1279 = 128.
    const uint32_t v = static_cast<uint32_t>(255 - x * 255 / std::max(1, w - 1));
    for (int y = 0; y < h; ++y) pic.Set(x, y, 0xFF000000u | v << 16 | v << 8 | v);
  }
  return pic;
}

bool WritePicture(const fs::path& path, const Picture& pic) {
  // The rows are packed with no padding, so the stride is width * 4 bytes.
  return korvas::WritePng(path.string(), pic.pixels.data(), pic.width, pic.height, pic.width * 4, true);
}

// Appends the low `bytes` bytes of `value`, least significant first, as the RIFF format requires.
void PutLittle(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int k = 0; k < bytes; ++k) out.push_back(static_cast<uint8_t>(value >> (8 * k)));
}

// 16-bit mono PCM: the samples as a WAV file.
bool WriteWave(const fs::path& path, const std::vector<int16_t>& samples) {
  // Builds the 44-byte canonical header. The RIFF size is 36 + dataSize: the whole file except the
  // 8 bytes of "RIFF" and the size field itself. The fmt chunk has length 16, format 1 (PCM) and
  // one channel, with byte rate rate * 2 and block align 2 for 16-bit mono. The music has 176400
  // samples, so dataSize = 352800 and the RIFF size = 352836.
  const uint32_t dataSize = static_cast<uint32_t>(samples.size() * 2);
  std::vector<uint8_t> out;
  out.reserve(44 + dataSize);
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  PutLittle(out, 36 + dataSize, 4);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  PutLittle(out, 16, 4);
  PutLittle(out, 1, 2);
  PutLittle(out, 1, 2);
  PutLittle(out, kSampleRate, 4);
  PutLittle(out, kSampleRate * 2, 4);
  PutLittle(out, 2, 2);
  PutLittle(out, 16, 2);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  PutLittle(out, dataSize, 4);
  // Casting to uint16_t keeps the two's-complement bits, so a negative sample is written as its
  // low byte, then its high byte.
  for (int16_t s : samples) PutLittle(out, static_cast<uint16_t>(s), 2);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  return static_cast<bool>(file.flush());
}

// Four soft chords of two seconds each, a loop for the music.
std::vector<int16_t> Music() {
  // Each row holds three frequencies in hertz that sound together for one chord.
  constexpr double kChords[4][3] = {{261.6, 329.6, 392.0}, {220.0, 261.6, 329.6}, {174.6, 220.0, 261.6},
                                    {196.0, 246.9, 293.7}};
  constexpr double kPi = 3.14159265358979323846;
  // 44100 samples, two seconds, per chord; the loop lasts 8 seconds.
  const int chordLength = kSampleRate * 2;
  std::vector<int16_t> samples;
  samples.reserve(static_cast<size_t>(chordLength) * 4);
  for (const auto& chord : kChords) {
    for (int i = 0; i < chordLength; ++i) {
      const double t = static_cast<double>(i) / kSampleRate;
      // A linear ramp up over the first 4410 samples (0.2 s) and down over the last 4410, with 1
      // in between. At i = 2205 it is 0.5. Each chord starts at exactly 0 and ends near 0, so
      // chord changes and the loop's wrap do not jump.
      const double envelope = std::min(1.0, std::min(i, chordLength - i) / (kSampleRate * 0.2));
      double v = 0;
      for (double f : chord) v += std::sin(2 * kPi * f * t);
      // The sum of three sines lies in -3..3. Dividing by 3 and scaling by 6000 keeps the peak at
      // 6000, well inside the int16_t range.
      samples.push_back(static_cast<int16_t>(v / 3 * envelope * 6000));
    }
  }
  return samples;
}

// A short falling blip for the clicks of the menus.
std::vector<int16_t> Click() {
  constexpr double kPi = 3.14159265358979323846;
  // 22050 / 12 = 1837 samples, about 83 ms. The frequency falls linearly from 1400 Hz towards 600
  // Hz. Accumulating the phase, rather than computing f * t, keeps the wave continuous while the
  // frequency changes. The amplitude decays linearly from 9000 towards 0.
  const int length = kSampleRate / 12;
  std::vector<int16_t> samples;
  double phase = 0;
  for (int i = 0; i < length; ++i) {
    const double f = 1400 - 800.0 * i / length;
    phase += 2 * kPi * f / kSampleRate;
    samples.push_back(static_cast<int16_t>(std::sin(phase) * (1.0 - static_cast<double>(i) / length) * 9000));
  }
  return samples;
}

std::string TitleConfig(const NewTitleOptions& o) {
  // The title is the last component of the folder path, the same name Readme uses as its heading.
  // The size comes from the options, and debug is set on.
  return "; The title's fixed settings (docs/script-language.md, \"title.cfg\").\n"
         "title = " + fs::path(o.folder).filename().string() + "\n"
         "size = " + std::to_string(o.width) + "x" + std::to_string(o.height) + "\n"
         "debug = 1\n";
}

// Written verbatim as main.kvs. The picture and sound names it uses, without extensions
// (cg/bg_title, cg/bg_room, cg/bg_street, cg/chara_aoi, sound/bgm), are the files WriteNewTitle
// draws. Renaming one here means renaming the file written there too.
constexpr std::string_view kMainScript = R"korvas_kit(; main.kvs: the title screen and the story. The starter kit's modules are
; in kit/ (docs/starter-kit.md tells what each one does).

; The story's own state: every element of `flags` and `words` is kept by
; the saves. Give the numbers names here.
GLOBAL INT MET_AOI = 1

*SYSTEM_START
GOSUB *kit_start "cg/bg_title", "My First Title"
END

; The story starts here when the player chooses "Start".
*story_start
GOSUB *bg "cg/bg_room", "fade"
GOSUB *music "sound/bgm"
GOSUB *say "", "A quiet morning. The sun is already high over the roofs."
GOSUB *show "aoi", "cg/chara_aoi", "center", "fade"
GOSUB *say "Aoi", "Good morning! You slept late again."
flags[MET_AOI] = 1
GOSUB *say "Aoi", "Shall we go out, or stay in today?"
GOSUB *choice "Go out together", "Stay in and read"
IF RET_INT[1] == 1
  GOSUB *next "street"
ENDIF
GOSUB *next "home"

*street
GOSUB *hide "aoi", "fade"
GOSUB *bg "cg/bg_street", "wipe"
GOSUB *show "aoi", "cg/chara_aoi", "left", "fade"
GOSUB *say "Aoi", "The wind is nice today. I am glad we came out."
GOSUB *say "", "We walk until the street lights come on. (The end: out together.)"
GOSUB *the_end

*home
GOSUB *move "aoi", "right"
GOSUB *say "Aoi", "Then I will make tea. Which book is it today?"
GOSUB *say "", "The afternoon passes with pages turning. (The end: a day at home.)"
GOSUB *the_end
)korvas_kit";

std::string Readme(const NewTitleOptions& o) {
  const std::string name = fs::path(o.folder).filename().string();
  return "# " + name + "\n\n"
         "A title made by `korvasc new` from the KORVAS starter kit.\n\n"
         "- `main.kvs` is the story: the title screen, two scenes and a choice. Edit it.\n"
         "- `kit/` holds the kit's modules: the message window, pictures, the choice\n"
         "  menu, saves, backlog, auto and skip, settings. `docs/starter-kit.md` in\n"
         "  KORVAS's documentation tells every label you can call.\n"
         "- `cg/` and `sound/` hold placeholder pictures and sounds; replace them with\n"
         "  your own under the same names (or change the names in `main.kvs`).\n\n"
         "Run it while you write: `system/ZQCom/ZQCom` is a link to the korvasc that\n"
         "made the title, so the engine compiles the scripts itself as it starts.\n"
         "(If korvasc moves, make the link again: `ln -sf \"$(command -v korvasc)\"\n"
         "system/ZQCom/ZQCom`.)\n\n"
         "```sh\n"
         "korvas --game .\n"
         "```\n\n"
         "Check the scripts without running them:\n\n"
         "```sh\n"
         "korvasc check .\n"
         "```\n\n"
         "Keys while the story runs: click, Return or Space go on; right click or\n"
         "Escape opens the menu (save, load, backlog, settings, auto, skip); the wheel\n"
         "turned up shows the backlog; F5 saves quickly and F9 loads that save; Ctrl\n"
         "held skips text already read; A switches auto-advance, S skip.\n";
}

// Success is the state of the stream after flush. A file that cannot be opened leaves the stream
// failed, so the result is false.
bool WriteText(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return static_cast<bool>(out.flush());
}

// Splits at the first lowercase 'x' and rejects a missing x or an empty side. At most five digits
// per side keeps the value at 99999 or less, so it cannot overflow. "1280x720" gives 1280 and 720,
// while "12x34x5" fails on the second 'x'. On failure the outputs may hold partial values; the
// caller rejects them anyway.
bool ParseSize(std::string_view text, int& width, int& height) {
  const size_t x = text.find('x');
  if (x == std::string_view::npos || x == 0 || x + 1 >= text.size()) return false;
  auto number = [](std::string_view digits, int& value) {
    if (digits.empty() || digits.size() > 5) return false;
    value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    return true;
  };
  return number(text.substr(0, x), width) && number(text.substr(x + 1), height);
}

}  // namespace

// `argv` begins after "new". --size consumes the next argument, and a repeated --size overrides
// the earlier one. The first argument not starting with "--" becomes the folder. A second folder,
// any other "--" word, or a --size with no value after it is reported as unexpected.
bool ParseNewTitleArguments(int argc, char** argv, NewTitleOptions& options, std::FILE* err) {
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--size" && i + 1 < argc) {
      if (!ParseSize(argv[++i], options.width, options.height) || options.width < kMinWidth ||
          options.height < kMinHeight || options.width > kMaxSide || options.height > kMaxSide) {
        std::fprintf(err, "korvasc new: --size wants WIDTHxHEIGHT, from %dx%d to %dx%d (got '%s')\n", kMinWidth,
                     kMinHeight, kMaxSide, kMaxSide, argv[i]);
        return false;
      }
    } else if (!arg.starts_with("--") && options.folder.empty()) {
      options.folder = std::string(arg);
    } else {
      std::fprintf(err, "korvasc new: unexpected argument '%s'\n", argv[i]);
      return false;
    }
  }
  // Reached when only options were given.
  if (options.folder.empty()) {
    std::fputs("korvasc new: name the folder of the new title\n", err);
    return false;
  }
  return true;
}

// Steps, in order: refuse a file or non-empty folder, make the folders, write the texts, kit
// scripts, pictures and sounds, then link the compiler. The writes are joined with &&, so the
// first failure stops the rest. Files already written stay in place.
int WriteNewTitle(const NewTitleOptions& o, std::FILE* out, std::FILE* err) {
  const fs::path root(o.folder);
  std::error_code ec;
  // A path that does not exist, or whose status cannot be read, counts as absent.
  // create_directories below then makes it.
  if (fs::exists(root, ec)) {
    if (!fs::is_directory(root, ec)) {
      std::fprintf(err, "korvasc new: %s exists and is not a folder\n", root.c_str());
      return 2;
    }
    if (!fs::is_empty(root, ec)) {
      std::fprintf(err, "korvasc new: %s is not empty; a new title is made only in a new or empty folder\n",
                   root.c_str());
      return 2;
    }
  }
  // create_directories also creates `root` itself when it is missing.
  for (const char* sub : {"kit", "cg", "sound"}) {
    fs::create_directories(root / sub, ec);
    if (ec) {
      std::fprintf(err, "korvasc new: cannot make the folder %s: %s\n", (root / sub).c_str(), ec.message().c_str());
      return 2;
    }
  }
  const int w = o.width;
  const int h = o.height;
  // The message window is w - w/16 by 7/25 of h: 1200 by 201 at 1280x720.
  const int windowWidth = w - w / 16;
  const int windowHeight = h * 7 / 25;
  bool ok = WriteText(root / "title.cfg", TitleConfig(o)) && WriteText(root / "main.kvs", kMainScript) &&
            WriteText(root / "README.md", Readme(o));
  for (const auto& [name, text] : kKitScripts) {
    if (!name.empty()) ok = ok && WriteText(root / "kit" / std::string(name), text);  // the last entry is empty
  }
  // The backgrounds and the rule match the title size. The figure is 5/6 of the height (300x600 at
  // 720). The nameplate is w/5 by h/16: 256x45 at 1280x720.
  ok = ok && WritePicture(root / "cg/bg_title.png", Background(w, h, 0xFF101838, 0xFF503070, 0xFF302050)) &&
       WritePicture(root / "cg/bg_room.png", Background(w, h, 0xFFF0D8B0, 0xFFC09070, 0xFF805838)) &&
       WritePicture(root / "cg/bg_street.png", Background(w, h, 0xFF70A8E0, 0xFFD0E8F8, 0xFF606870)) &&
       WritePicture(root / "cg/chara_aoi.png", Figure(h * 5 / 6, 0xFF3060B0)) &&
       WritePicture(root / "cg/rule_wipe.png", Rule(w, h)) &&
       WritePicture(root / "cg/window.png", Box(windowWidth, windowHeight, 0xC0182040)) &&
       WritePicture(root / "cg/nameplate.png", Box(w / 5, h / 16, 0xE0304070)) &&
       WriteWave(root / "sound/bgm.wav", Music()) && WriteWave(root / "sound/click.wav", Click());
  if (!ok) {
    std::fprintf(err, "korvasc new: cannot write the files of %s\n", root.c_str());
    return 2;
  }
  // Development mode from the start: the engine finds this compiler in the
  // title's folder and compiles the scripts through it.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  fs::create_directories(root / "system/ZQCom", ec);
  // The link holds the path of the running executable. When the engine starts it with the argument
  // zq, main runs RunLinkCompiler; started under the name ZQCom without that argument, main
  // refuses.
  if (!ec && !self.empty()) fs::create_symlink(self, root / "system/ZQCom/ZQCom", ec);
  // create_directories clears `ec` when it succeeds, so a failed read_symlink shows only as an
  // empty `self`. That is why both are tested.
  if (ec || self.empty()) {
    std::fprintf(err, "korvasc new: cannot link system/ZQCom/ZQCom to this compiler%s%s\n", ec ? ": " : "",
                 ec ? ec.message().c_str() : "");
    return 2;
  }
  // 0 here, and 2 for each failure above, match the exit statuses that main's usage text gives.
  std::fprintf(out, "korvasc new: made %s (%dx%d); see its README.md\n", root.c_str(), w, h);
  return 0;
}

}  // namespace korvasc
