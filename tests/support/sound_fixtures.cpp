/*
 * Builds sound fixtures in memory and reads them back. WAV files are assembled byte by byte with
 * little-endian helpers, and the RIFF size is written in last. Ogg Vorbis files go through
 * libvorbisenc's analysis, bitrate and paging steps. Decoding runs vorbisfile over an in-memory
 * reader whose read, seek and tell callbacks share one Memory cursor. Captured WAV files are read
 * at fixed header offsets.
 */
#include "support/sound_fixtures.h"

#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace korvas::test {
namespace {

// Appends the low `bytes` bytes of v, least significant first; Put(b, 0x1234, 2) appends 0x34 then
// 0x12.
void Put(Bytes& b, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Appends exactly four characters of id, with no terminator, as a chunk identifier.
void Text(Bytes& b, const char* id) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(id[i]));
}

// The cursor that all three callbacks share; its address is passed to ov_open_callbacks, so it
// must outlive the OggVorbis_File.
struct Memory {
  std::span<const uint8_t> bytes;
  size_t position = 0;
};

size_t ReadMemory(void* out, size_t size, size_t count, void* source) {
  auto* m = static_cast<Memory*>(source);
  // Counts whole items only, clamped to what is left: at position 10 of 15 bytes, size 4 and count
  // 3 give min(12, 5) / 4 = 1 item and 4 bytes copied.
  size_t n = std::min(count * size, m->bytes.size() - m->position) / (size ? size : 1);
  std::memcpy(out, m->bytes.data() + m->position, n * size);
  m->position += n * size;
  return n;
}
int SeekMemory(void* source, ogg_int64_t offset, int whence) {
  auto* m = static_cast<Memory*>(source);
  // Any whence other than SEEK_CUR or SEEK_END is taken as SEEK_SET.
  ogg_int64_t base = whence == SEEK_CUR ? static_cast<ogg_int64_t>(m->position)
                     : whence == SEEK_END ? static_cast<ogg_int64_t>(m->bytes.size())
                                          : 0;
  ogg_int64_t to = base + offset;
  // A target before the start or past the end returns -1 and leaves the position unchanged.
  if (to < 0 || to > static_cast<ogg_int64_t>(m->bytes.size())) return -1;
  m->position = static_cast<size_t>(to);
  return 0;
}
long TellMemory(void* source) { return static_cast<long>(static_cast<Memory*>(source)->position); }

}  // namespace

Bytes MakeWav(const WavFormat& f, std::span<const uint8_t> data, std::span<const uint8_t> extra, bool withExtraSize) {
  // Zero fields are derived: stereo 16-bit at 44100 Hz gives block 4 and perSecond 176400.
  const uint16_t block = f.blockAlign ? f.blockAlign : static_cast<uint16_t>(f.channels * f.bitsPerSample / 8);
  const uint32_t perSecond = f.bytesPerSecond ? f.bytesPerSecond : f.sampleRate * block;
  const uint32_t fmtSize = 16 + (withExtraSize ? 2 : 0) + static_cast<uint32_t>(extra.size());
  Bytes b;
  Text(b, "RIFF");
  // Placeholder for the RIFF size, filled in once the whole file is built.
  Put(b, 0, 4);
  Text(b, "WAVE");
  Text(b, "fmt ");
  Put(b, fmtSize, 4);
  Put(b, f.tag, 2);
  Put(b, f.channels, 2);
  Put(b, f.sampleRate, 4);
  Put(b, perSecond, 4);
  Put(b, block, 2);
  Put(b, f.bitsPerSample, 2);
  if (withExtraSize) Put(b, static_cast<uint32_t>(extra.size()), 2);
  b.insert(b.end(), extra.begin(), extra.end());
  // Chunk bodies are padded to even length; the pad byte is left out of the chunk's size word but
  // counted in the RIFF size.
  if (fmtSize & 1) b.push_back(0);
  Text(b, "data");
  Put(b, static_cast<uint32_t>(data.size()), 4);
  b.insert(b.end(), data.begin(), data.end());
  if (data.size() & 1) b.push_back(0);
  // Counts everything after the 8-byte "RIFF" id and size word, padding included.
  const uint32_t riff = static_cast<uint32_t>(b.size() - 8);
  std::memcpy(b.data() + 4, &riff, 4);
  return b;
}

Bytes MakeWav16(int channels, int rate, std::span<const int16_t> samples) {
  WavFormat f;
  f.channels = static_cast<uint16_t>(channels);
  f.sampleRate = static_cast<uint32_t>(rate);
  // Samples are taken in host byte order, two bytes each.
  const auto* bytes = reinterpret_cast<const uint8_t*>(samples.data());
  return MakeWav(f, std::span<const uint8_t>(bytes, samples.size() * 2));
}

std::vector<int16_t> CounterSignal(int channels, size_t frames) {
  std::vector<int16_t> s;
  s.reserve(frames * static_cast<size_t>(channels));
  for (size_t i = 0; i < frames; ++i) {
    // Frame 32001 gives left 2 and right 2, which CounterFrame maps back to 1 * 32000 + 1. The
    // right value is added only when channels is 2.
    s.push_back(static_cast<int16_t>(1 + i % 32000));
    if (channels == 2) s.push_back(static_cast<int16_t>(1 + i / 32000));
  }
  return s;
}

std::vector<int16_t> Sine(int channels, int rate, size_t frames, double hertz, double amplitude) {
  std::vector<int16_t> s;
  s.reserve(frames * static_cast<size_t>(channels));
  for (size_t i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hertz * static_cast<double>(i) / rate)));
    for (int c = 0; c < channels; ++c) s.push_back(v);
  }
  return s;
}

Bytes MakeOgg(std::span<const int16_t> samples, int channels, int rate, float quality, int serial) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, channels, rate, quality) != 0) throw std::runtime_error("vorbis_encode_init_vbr");
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, serial);
  Bytes out;
  auto emit = [&](ogg_page& page) {
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
  };
  ogg_packet header, comments, code;
  // The three header packets go in first, and the flush puts them on their own pages ahead of any
  // audio.
  vorbis_analysis_headerout(&vd, &vc, &header, &comments, &code);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comments);
  ogg_stream_packetin(&os, &code);
  ogg_page page;
  while (ogg_stream_flush(&os, &page) != 0) emit(page);

  const size_t frames = samples.size() / static_cast<size_t>(channels);
  size_t done = 0;
  bool eos = false;
  while (!eos) {
    // At most 4096 frames are fed per pass. Once all frames are in, n is 0, and wrote(0) tells the
    // encoder the input has ended so it drains and marks the last packet end-of-stream.
    const size_t n = std::min<size_t>(4096, frames - done);
    if (n == 0) {
      vorbis_analysis_wrote(&vd, 0);
    } else {
      float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
      for (size_t i = 0; i < n; ++i) {
        for (int c = 0; c < channels; ++c) {
          // Deinterleaves into per-channel float buffers scaled to [-1, 1).
          buffer[c][i] = samples[(done + i) * static_cast<size_t>(channels) + static_cast<size_t>(c)] / 32768.0f;
        }
      }
      vorbis_analysis_wrote(&vd, static_cast<int>(n));
      done += n;
    }
    // Each finished block is analysed, passed through bitrate management, and its packets paged
    // out; pageout only returns full pages.
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&vd, &packet)) {
        ogg_stream_packetin(&os, &packet);
        while (ogg_stream_pageout(&os, &page) != 0) {
          emit(page);
          if (ogg_page_eos(&page)) eos = true;
        }
      }
    }
    // After the input ends, whatever is left is flushed, and the loop stops even if no page
    // carried the end-of-stream flag.
    if (n == 0 && !eos) {
      while (ogg_stream_flush(&os, &page) != 0) {
        emit(page);
        if (ogg_page_eos(&page)) eos = true;
      }
      eos = true;
    }
  }
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

std::vector<int16_t> DecodeOgg(std::span<const uint8_t> file, int* channels, int* rate) {
  Memory m{file, 0};
  OggVorbis_File vf;
  ov_callbacks callbacks{&ReadMemory, &SeekMemory, nullptr, &TellMemory};
  if (ov_open_callbacks(&m, &vf, nullptr, 0, callbacks) != 0) throw std::runtime_error("not an Ogg file");
  // With -1, ov_info returns the current link's info, which right after opening is the first link.
  const vorbis_info* info = ov_info(&vf, -1);
  if (channels) *channels = info->channels;
  if (rate) *rate = static_cast<int>(info->rate);
  std::vector<int16_t> out;
  char buffer[8192];
  int bitstream = 0;
  for (;;) {
    // The arguments ask for little-endian, 2-byte, signed words. The return value is a byte count;
    // 0 at the end and negative values on error both stop the loop.
    long n = ov_read(&vf, buffer, sizeof buffer, 0, 2, 1, &bitstream);
    if (n <= 0) break;
    const auto* s = reinterpret_cast<const int16_t*>(buffer);
    out.insert(out.end(), s, s + n / 2);
  }
  ov_clear(&vf);
  return out;
}

CapturedAudio ReadCapturedWav(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  CapturedAudio audio;
  // Expects the 44-byte canonical header; a shorter file gives empty audio with zero channels.
  if (b.size() < 44) return audio;
  audio.channels = b[22] | b[23] << 8;
  audio.sampleRate = static_cast<int>(b[24] | b[25] << 8 | b[26] << 16 | static_cast<uint32_t>(b[27]) << 24);
  // No chunk is parsed: every byte after offset 44 is taken as samples, and an odd trailing byte
  // is dropped.
  const size_t count = (b.size() - 44) / 2;
  audio.samples.resize(count);
  std::memcpy(audio.samples.data(), b.data() + 44, count * 2);
  return audio;
}

void WriteFile(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace korvas::test
