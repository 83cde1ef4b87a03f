// Writes starting inputs for the sound fuzz targets into their corpus
// folders (random bytes alone almost never make an Ogg page or a RIFF
// header): a short Ogg Vorbis stream, and WAV files in PCM, µ-law and an
// ADPCM layout.
//
// usage: make_seeds CORPUS_ROOT
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void Put(Bytes& b, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes Wav(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t block, uint16_t bits, const Bytes& extra,
          const Bytes& data) {
  Bytes b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
  Put(b, static_cast<uint32_t>(16 + (extra.empty() ? 0 : 2 + extra.size())), 4);
  Put(b, tag, 2);
  Put(b, channels, 2);
  Put(b, rate, 4);
  Put(b, rate * block, 4);
  Put(b, block, 2);
  Put(b, bits, 2);
  if (!extra.empty()) {
    Put(b, static_cast<uint32_t>(extra.size()), 2);
    b.insert(b.end(), extra.begin(), extra.end());
  }
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  Put(b, static_cast<uint32_t>(data.size()), 4);
  b.insert(b.end(), data.begin(), data.end());
  const uint32_t riff = static_cast<uint32_t>(b.size() - 8);
  for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
  return b;
}

Bytes Ogg() {
  vorbis_info vi;
  vorbis_info_init(&vi);
  vorbis_encode_init_vbr(&vi, 1, 8000, 0.0f);
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 1);
  Bytes out;
  ogg_page page;
  auto emit = [&] {
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
  };
  ogg_packet h, c, code;
  vorbis_analysis_headerout(&vd, &vc, &h, &c, &code);
  ogg_stream_packetin(&os, &h);
  ogg_stream_packetin(&os, &c);
  ogg_stream_packetin(&os, &code);
  while (ogg_stream_flush(&os, &page)) emit();
  float** buffer = vorbis_analysis_buffer(&vd, 800);
  for (int i = 0; i < 800; ++i) buffer[0][i] = static_cast<float>(0.5 * std::sin(i * 0.2));
  vorbis_analysis_wrote(&vd, 800);
  vorbis_analysis_wrote(&vd, 0);
  while (vorbis_analysis_blockout(&vd, &vb) == 1) {
    vorbis_analysis(&vb, nullptr);
    vorbis_bitrate_addblock(&vb);
    ogg_packet p;
    while (vorbis_bitrate_flushpacket(&vd, &p)) {
      ogg_stream_packetin(&os, &p);
      while (ogg_stream_pageout(&os, &page)) emit();
    }
  }
  while (ogg_stream_flush(&os, &page)) emit();
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

void Write(const std::filesystem::path& path, const Bytes& b) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path root = argv[1];
  Write(root / "fuzz_ogg" / "seed.ogg", Ogg());
  Bytes pcm(200);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i * 13);
  Write(root / "fuzz_wav" / "pcm.wav", Wav(1, 2, 8000, 4, 16, {}, pcm));
  Write(root / "fuzz_wav" / "mulaw.wav", Wav(7, 1, 8000, 1, 8, {}, pcm));
  Write(root / "fuzz_wav" / "ima.wav", Wav(0x11, 1, 8000, 100, 4, {0xC1, 0x00}, Bytes(pcm.begin(), pcm.begin() + 200)));
  Write(root / "fuzz_wav" / "msadpcm.wav",
        Wav(2, 1, 8000, 100, 4, {0xF4, 0x00, 7, 0, 0, 1, 0, 0, 0, 2, 0, 0xFF, 0, 0, 0, 0, 0xC0, 0, 0x40, 0, 0xF0, 0, 0, 0, 0xCC, 1, 0x30, 0xFF, 0x88, 1, 0x18, 0xFF},
            Bytes(pcm.begin(), pcm.begin() + 200)));
  return 0;
}
