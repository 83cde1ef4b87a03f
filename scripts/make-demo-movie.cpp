// Makes the demo title's opening movie at build time from its own pictures:
// the day background fades in from black, the character slides in, the day
// turns to dusk and the picture fades out, encoded as an MPEG-2 program
// stream with FFmpeg's encoders (the same writer the tests use), so the
// repository holds no video.
//
// usage: make-demo-movie CG_DIR OUT_FILE   (reads bg_day, bg_dusk, chara)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "formats/image.h"
#include "platform/files.h"
#include "support/movie_fixtures.h"

namespace {

constexpr int kWidth = 640, kHeight = 360;  // half the game size: the player scales it up
constexpr int kFps = 25;
constexpr int kFrames = 3 * kFps;

struct Picture {
  int width = 0, height = 0;
  korvas::PixelBuffer bgra;
};

bool Load(const std::string& path, Picture& out) {
  std::vector<uint8_t> bytes;
  if (korvas::ReadWholeFile(path, bytes) != korvas::ReadResult::kOk) return false;
  korvas::DecodedImage image;
  if (!korvas::DecodeImage(bytes, static_cast<uint8_t>(korvas::FileType::kPng), image).ok()) return false;
  out.width = image.width;
  out.height = image.height;
  out.bgra = std::move(image.pixels);
  return true;
}

// The picture's pixel under movie pixel (x, y), the picture placed at
// (left, top) in game pixels and the movie at half the game size.
const uint8_t* At(const Picture& p, int x, int y, int left = 0, int top = 0) {
  const int px = x * 2 - left, py = y * 2 - top;
  if (px < 0 || py < 0 || px >= p.width || py >= p.height) return nullptr;
  return &p.bgra[(static_cast<size_t>(py) * p.width + px) * 4];
}

double Ramp(int frame, int from, int to) {
  return std::clamp(static_cast<double>(frame - from) / (to - from), 0.0, 1.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make-demo-movie CG_DIR OUT_FILE\n");
    return 2;
  }
  const std::string cg = argv[1];
  Picture day, dusk, chara;
  if (!Load(cg + "/bg_day.png", day) || !Load(cg + "/bg_dusk.png", dusk) || !Load(cg + "/chara.png", chara)) {
    std::fprintf(stderr, "make-demo-movie: cannot read the pictures in %s\n", cg.c_str());
    return 1;
  }
  korvas::test::MovieSpec spec;
  spec.width = kWidth;
  spec.height = kHeight;
  spec.fps = kFps;
  spec.frames = kFrames;
  spec.audioCodec.clear();  // the demo's music plays under it
  spec.bitRate = 3000000;
  spec.picture = [&](int frame, std::vector<uint8_t>& bgra) {
    const double light = Ramp(frame, 0, 15) * (1.0 - Ramp(frame, kFrames - 12, kFrames - 1));
    const double evening = Ramp(frame, 35, 60);
    const int charaLeft = 1280 - static_cast<int>(520 * Ramp(frame, 10, 40));
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        uint8_t* out = &bgra[(static_cast<size_t>(y) * kWidth + x) * 4];
        const uint8_t* a = At(day, x, y);
        const uint8_t* b = At(dusk, x, y);
        const uint8_t* c = At(chara, x, y, charaLeft, 80);
        for (int k = 0; k < 3; ++k) {
          double v = (a ? a[k] : 0) * (1.0 - evening) + (b ? b[k] : 0) * evening;
          if (c) v += (c[k] - v) * c[3] / 255.0;
          out[k] = static_cast<uint8_t>(std::clamp(v * light, 0.0, 255.0));
        }
        out[3] = 255;
      }
    }
  };
  std::string why;
  if (!korvas::test::WriteMovie(argv[2], spec, &why)) {
    std::fprintf(stderr, "make-demo-movie: %s\n", why.c_str());
    return 1;
  }
  return 0;
}
