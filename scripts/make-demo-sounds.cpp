// Makes the demo title's sounds at build time: a short music loop and a
// whoosh for the scene transition, synthesised here and encoded as Ogg
// Vorbis with libvorbisenc, so the repository holds no recordings.
//
// usage: make-demo-sounds OUT_DIR   (writes bgm.ogg and whoosh.ogg)
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr double kPi = 3.14159265358979323846;

struct Stereo {
  std::vector<float> left, right;
  explicit Stereo(size_t frames) : left(frames), right(frames) {}
  size_t Frames() const { return left.size(); }
};

bool WriteOgg(const std::string& path, const Stereo& s, float quality) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, 2, kRate, quality) != 0) return false;
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_comment_add_tag(&vc, "ENCODER", "KORVAS demo");
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 0x4B52);
  ogg_page page;
  auto write = [&] {
    std::fwrite(page.header, 1, static_cast<size_t>(page.header_len), out);
    std::fwrite(page.body, 1, static_cast<size_t>(page.body_len), out);
  };
  ogg_packet header, comments, code;
  vorbis_analysis_headerout(&vd, &vc, &header, &comments, &code);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comments);
  ogg_stream_packetin(&os, &code);
  while (ogg_stream_flush(&os, &page) != 0) write();
  size_t done = 0;
  bool end = false;
  while (!end) {
    const size_t n = std::min<size_t>(4096, s.Frames() - done);
    if (n == 0) {
      vorbis_analysis_wrote(&vd, 0);
    } else {
      float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
      for (size_t i = 0; i < n; ++i) {
        buffer[0][i] = s.left[done + i];
        buffer[1][i] = s.right[done + i];
      }
      vorbis_analysis_wrote(&vd, static_cast<int>(n));
      done += n;
    }
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&vd, &packet)) {
        ogg_stream_packetin(&os, &packet);
        while (ogg_stream_pageout(&os, &page) != 0) {
          write();
          if (ogg_page_eos(&page)) end = true;
        }
      }
    }
    if (n == 0) end = true;
  }
  while (ogg_stream_flush(&os, &page) != 0) write();
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return std::fclose(out) == 0;
}

double Note(int semitonesFromA4) { return 440.0 * std::pow(2.0, semitonesFromA4 / 12.0); }

// A soft electric-piano-like tone: a few harmonics under a decaying envelope.
void AddTone(Stereo& s, double start, double length, double hertz, double gain, double pan) {
  const size_t from = static_cast<size_t>(start * kRate);
  const size_t count = static_cast<size_t>(length * kRate);
  for (size_t i = 0; i < count && from + i < s.Frames(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double attack = std::min(1.0, t / 0.01);
    const double release = std::min(1.0, (length - t) / 0.05);
    const double envelope = attack * release * std::exp(-2.2 * t);
    const double v = std::sin(2 * kPi * hertz * t) + 0.35 * std::sin(4 * kPi * hertz * t) * std::exp(-4 * t) +
                     0.12 * std::sin(6 * kPi * hertz * t);
    s.left[from + i] += static_cast<float>(v * envelope * gain * (1 - pan));
    s.right[from + i] += static_cast<float>(v * envelope * gain * (1 + pan));
  }
}

// Eight bars of four beats at 96 beats a minute, ending where it began so
// that it loops: chords, an arpeggio and a bass line.
Stereo Music() {
  constexpr double kBeat = 60.0 / 96.0;
  // Root of each bar (semitones from A4) and its chord's intervals.
  const int roots[8] = {-9, -12, -7, -5, -9, -12, -4, -5};  // C, A, D, E, C, A, F, E (minor/major mix)
  const int thirds[8] = {4, 3, 3, 4, 4, 3, 4, 4};
  Stereo s(static_cast<size_t>(8 * 4 * kBeat * kRate));
  for (int bar = 0; bar < 8; ++bar) {
    const double t0 = bar * 4 * kBeat;
    const int root = roots[bar];
    for (int interval : {0, thirds[bar], 7}) AddTone(s, t0, 4 * kBeat, Note(root + interval), 0.1, 0.0);
    AddTone(s, t0, 2 * kBeat, Note(root - 12), 0.14, -0.1);
    AddTone(s, t0 + 2 * kBeat, 2 * kBeat, Note(root - 5), 0.1, -0.1);
    const int arpeggio[8] = {0, 7, 12, thirds[bar] + 12, 19, 12, 7, thirds[bar]};
    for (int k = 0; k < 8; ++k) {
      AddTone(s, t0 + k * kBeat / 2, kBeat / 2, Note(root + 12 + arpeggio[k]), 0.1, k % 2 ? 0.35 : -0.35);
    }
  }
  return s;
}

// Noise through a resonant band-pass whose centre sweeps up and back down,
// panning across.
Stereo Whoosh() {
  constexpr double kLength = 1.4;
  Stereo s(static_cast<size_t>(kLength * kRate));
  uint32_t seed = 12345;
  double low = 0, band = 0;
  for (size_t i = 0; i < s.Frames(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double x = t / kLength;
    seed = seed * 1664525u + 1013904223u;
    const double noise = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
    const double centre = 300 + 2500 * std::sin(kPi * x);
    const double f = 2 * std::sin(kPi * centre / kRate);
    low += f * band;
    const double high = noise - low - 0.35 * band;
    band += f * high;
    const double envelope = std::sin(kPi * x) * std::sin(kPi * x);
    const double v = band * envelope * 0.5;
    s.left[i] = static_cast<float>(v * (1.0 - x));
    s.right[i] = static_cast<float>(v * x);
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-demo-sounds OUT_DIR\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);
  if (!WriteOgg((out / "bgm.ogg").string(), Music(), 0.3f) || !WriteOgg((out / "whoosh.ogg").string(), Whoosh(), 0.3f)) {
    std::fprintf(stderr, "make-demo-sounds: cannot write into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
