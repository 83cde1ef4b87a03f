/*
 * Streams a sound's Ogg or WAV data into a device buffer played as two halves. PrepareDecoder
 * reads the format and length, allocates the carry and staging vectors and creates the buffer, so
 * it must run before FillHalf. SeekSound sets decoderPosition, or adds pending silence for a
 * negative time. ChooseHalf picks the half the play cursor has left, and FillHalf fills it through
 * a SourceReader, wrapping to the loop start at each end of a pass. decoderPosition counts PCM
 * frames for Ogg but bytes for WAV PCM.
 */
#include "audio/sound_stream.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "audio/media_codec.h"
#include "audio/ogg_memory.h"
#include "audio/sound_failures.h"
#include "audio/wav_reader.h"
#include "base/byte_reader.h"

namespace korvas {

// Not copyable, because `file` reads through `stream`, and a copy would clear the same file twice.
struct OggDecoder {
  OggVorbis_File file{};
  MemoryStream stream;
  bool open = false;

  OggDecoder() = default;
  OggDecoder(const OggDecoder&) = delete;
  OggDecoder& operator=(const OggDecoder&) = delete;
  ~OggDecoder() { Close(); }

  // 0, or `failure` when the bytes do not open.
  int Open(std::span<const uint8_t> bytes, int failure) {
    // An already open decoder is left alone, so a kept decoder keeps its read position and ignores
    // `bytes`.
    if (open) return 0;
    stream.bytes = bytes;
    if (OpenOggMemory(file, stream) != 0) return failure;
    open = true;
    return 0;
  }
  void Close() {
    if (open) ov_clear(&file);
    open = false;
  }
};

SoundObject::SoundObject() = default;
SoundObject::~SoundObject() = default;

// Converted WAVs play from convertedPcm; PCM WAVs play in place from fileBytes.
std::span<const uint8_t> SoundObject::Pcm() const {
  const std::vector<uint8_t>& source = decodeKind == DecodeKind::kConvertedWav ? convertedPcm : fileBytes;
  // Written as size minus offset so that offset plus size cannot overflow; a bad range gives an
  // empty span.
  if (pcmOffset > source.size() || pcmSize > source.size() - pcmOffset) return {};
  return std::span<const uint8_t>(source).subspan(pcmOffset, pcmSize);
}

namespace {

// Staging holds kStep bytes beyond a half, so a read begun just before the half's end still fits.
constexpr size_t kStep = 4096;       // bytes decoded at a time
// Ogg reads stop when fewer than this many bytes remain before endBytes.
constexpr int64_t kOggTail = 32;     // fewer bytes than this before the end: the pass has ended
constexpr int kMinRate = 100;
constexpr int kMaxRate = 200000;

// A format failing this makes PrepareDecoder return kSoundBufferCreate.
bool Playable(const PcmFormat& f) {
  return (f.channels == 1 || f.channels == 2) && (f.bitsPerSample == 8 || f.bitsPerSample == 16) &&
         f.sampleRate >= kMinRate && f.sampleRate <= kMaxRate;
}

// Silence in the format: 8-bit samples are unsigned around 0x80.
uint8_t SilenceByte(const PcmFormat& f) { return f.bitsPerSample == 8 ? 0x80 : 0x00; }

int32_t ClampToInt32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The decoder here is local and closes on return; it only checks the stream and reads its format
// and length.
int PrepareOgg(SoundObject& o, PcmFormat& format) {
  OggDecoder d;
  if (d.Open(o.fileBytes, kSoundOggNotRecognised) != 0) return kSoundOggNotRecognised;
  if (!ov_seekable(&d.file)) return kSoundOggNotSeekable;
  if (ov_streams(&d.file) > 1) return kSoundOggChained;
  const vorbis_info* info = ov_info(&d.file, -1);
  if (!info) return kSoundOggNoInfo;
  const double total = ov_time_total(&d.file, -1);
  // Length in ms, capped at 2e9 so that ClampToInt32 keeps it intact: 3.5 s gives 3500.
  o.length = total > 0 ? static_cast<int64_t>(std::min(total * 1000.0, 2.0e9)) : 0;
  o.decodeKind = DecodeKind::kOgg;
  format.channels = info->channels;
  format.sampleRate = static_cast<int>(std::clamp<long>(info->rate, 0, INT32_MAX));
  // Matches the 16-bit words that ov_read is asked for in SourceReader::Read.
  format.bitsPerSample = 16;
  return 0;
}

int PrepareWav(SoundObject& o, PcmFormat& format) {
  WavInfo info;
  if (int r = ReadWav(o.fileBytes, info); r != 0) return r;
  if (info.formatTag == kWavePcm) {
    o.decodeKind = DecodeKind::kPcmWav;
    o.pcmOffset = info.dataOffset;
    o.pcmSize = info.dataSize;
    format.channels = info.channels;
    format.sampleRate = static_cast<int>(std::min<uint32_t>(info.sampleRate, INT32_MAX));
    format.bitsPerSample = info.bitsPerSample;
  } else {
    // Converted once: a resume keeps the PCM of the load.
    if (o.decodeKind != DecodeKind::kConvertedWav || o.convertedPcm.empty()) {
      const std::span<const uint8_t> data = std::span<const uint8_t>(o.fileBytes).subspan(info.dataOffset, info.dataSize);
      if (int r = ConvertWavToPcm(info, data, format, o.convertedPcm); r != 0) return r;
    } else {
      format = o.format;
    }
    o.decodeKind = DecodeKind::kConvertedWav;
    o.pcmOffset = 0;
    o.pcmSize = o.convertedPcm.size();
  }
  const int64_t bytesPerSecond = format.BytesPerSecond();
  // For example, BytesPerSecond 176400 and 352800 bytes of PCM give 2000 ms.
  o.length = bytesPerSecond > 0 ? static_cast<int64_t>(o.pcmSize) * 1000 / bytesPerSecond : 0;
  return 0;
}

// The decoder a refill or a seek reads through: the object's kept one, or
// `local` for this call alone.
OggDecoder& DecoderFor(SoundObject& o, DecoderLife life, OggDecoder& local) {
  // kKeepOpen creates the object's decoder on first use and keeps it across calls; otherwise the
  // caller's `local` is used and closes with the caller's frame.
  switch (life) {
    case DecoderLife::kKeepOpen:
      if (!o.ogg) o.ogg = std::make_unique<OggDecoder>();
      return *o.ogg;
    case DecoderLife::kReopenEachRefill:
      break;
  }
  return local;
}

// Holes and bad links map to codes with their own message; any other negative result passes
// through, clamped to int.
int OggReadFailure(long r) {
  if (r == OV_HOLE) return kOggHole;
  if (r == OV_EBADLINK) return kOggBadLink;
  return static_cast<int>(std::max<long>(r, INT_MIN));
}

}  // namespace

int PrepareDecoder(SoundObject& o, SoundDevice& device) {
  PcmFormat format;
  const int r = o.fileKind == SoundFileKind::kOgg ? PrepareOgg(o, format) : PrepareWav(o, format);
  if (r != 0) return r;
  o.format = format;
  // The format and end position are stored even when the Playable check below fails.
  o.endPosition = ClampToInt32(o.length);
  if (!Playable(format)) return kSoundBufferCreate;
  // The buffer holds one second of audio.
  o.bufferSize = static_cast<uint32_t>(format.BytesPerSecond());

  // Non-empty carry or staging means a second prepare without ReleaseStreamBuffers, and it fails.
  if (!o.carry.empty()) return kSoundCarryPresent;
  try {
    o.carry.assign(kCarryBytes, 0);
  } catch (const std::bad_alloc&) {
    return kSoundCarryMemory;
  }
  o.carryCount = 0;
  if (!o.staging.empty()) return kSoundStagingPresent;
  try {
    // Sized for the larger half plus kStep: bufferSize 176401 gives 88201 + 4096.
    o.staging.assign(o.bufferSize - o.bufferSize / 2 + kStep, 0);
  } catch (const std::bad_alloc&) {
    return kSoundStagingMemory;
  }
  o.buffer = device.CreateBuffer(format, o.bufferSize);
  if (!o.buffer) return kSoundBufferCreate;
  return 0;
}

int SeekSound(SoundObject& o, int64_t t, DecoderLife life, int64_t& bytePosition) {
  // t is in ms; a time at or past the end moves to 10 ms before it, or 0.
  if (t >= o.length) t = std::max<int64_t>(o.length - 10, 0);
  const int64_t bytesPerSecond = o.BytesPerSecond();
  const int64_t block = std::max(o.format.BlockAlign(), 1);
  if (t < 0) {
    // Silence is counted in whole blocks and added to any already pending: t = -500, 176400
    // bytes/s, block 4 give 88200 bytes and bytePosition -88200.
    const int64_t silence = -t * bytesPerSecond / 1000 / block * block;
    o.silencePending += silence;
    bytePosition = -silence;
    o.decoderPosition = 0;
    return 0;
  }
  bytePosition = t * bytesPerSecond / 1000;
  if (o.decodeKind == DecodeKind::kOgg) {
    OggDecoder local;
    OggDecoder& d = DecoderFor(o, life, local);
    if (d.Open(o.fileBytes, kSoundSeekOpen) != 0) return kSoundSeekOpen;
    if (ov_time_seek(&d.file, static_cast<double>(t) / 1000.0) != 0) return kSoundSeek;
    // Frames, not bytes, for Ogg.
    o.decoderPosition = ov_pcm_tell(&d.file);
    return 0;
  }
  // WAV bytes are rounded down to a block and capped at the last whole block.
  const int64_t last = std::max<int64_t>(static_cast<int64_t>(o.pcmSize) - block, 0);
  o.decoderPosition = std::min(bytePosition / block * block, last);
  return 0;
}

// newestHalf is the half written last. Once the cursor enters it, the other half is due: this sets
// writeOffset for FillHalf, flips newestHalf and returns true. It returns false when no refill is
// needed.
bool ChooseHalf(SoundObject& o, uint32_t cursor) {
  const uint32_t half = o.bufferSize / 2;
  const bool inFirst = cursor < half;
  if (o.newestHalf == 1 && inFirst) {
    o.writeOffset = half;
    o.newestHalf = 2;
    return true;
  }
  if (o.newestHalf == 2 && !inFirst) {
    o.writeOffset = 0;
    o.newestHalf = 1;
    return true;
  }
  return false;
}

namespace {

// Where a refill's bytes come from: the sound's PCM, or its Ogg stream,
// opened on first need and put at the decoder's position once after each
// wrap.
class SourceReader {
 public:
  SourceReader(SoundObject& o, DecoderLife life)
      : o_(o), life_(life), ogg_(o.decodeKind == DecodeKind::kOgg), pcm_(ogg_ ? std::span<const uint8_t>() : o.Pcm()) {}

  // Up to kStep bytes of the pass that ends at `endBytes` into `out`; `got`
  // is 0 at the end of the pass. 0, or a failure code.
  int Read(uint8_t* out, int64_t endBytes, int64_t block, size_t& got) {
    got = 0;
    if (!ogg_) {
      // PCM positions are bytes; the pass ends at endBytes or the end of the PCM, whichever is
      // first.
      const int64_t left = std::min(endBytes, static_cast<int64_t>(pcm_.size())) - o_.decoderPosition;
      if (left > 0) {
        got = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(kStep)));
        std::memcpy(out, pcm_.data() + o_.decoderPosition, got);
        o_.decoderPosition += static_cast<int64_t>(got);
      }
      return 0;
    }
    // Ogg positions are frames; times block gives bytes.
    const int64_t left = endBytes - o_.decoderPosition * block;
    if (left < kOggTail) return 0;
    // Opened lazily, so a pass that only plays silence never opens the stream.
    if (!decoder_) {
      decoder_ = &DecoderFor(o_, life_, local_);
      if (decoder_->Open(o_.fileBytes, kSoundRefillOpen) != 0) return kSoundRefillOpen;
    }
    if (!positioned_) {
      // The seek is done only if the decoder is elsewhere, and only once after construction or a
      // Moved call.
      if (ov_pcm_tell(&decoder_->file) != o_.decoderPosition && ov_pcm_seek(&decoder_->file, o_.decoderPosition) != 0) {
        return kSoundRefillSeek;
      }
      positioned_ = true;
    }
    const int want = static_cast<int>(std::min<int64_t>(left, static_cast<int64_t>(kStep)));
    int bitstream = 0;
    // Asks for little-endian (0), 2-byte (2), signed (1) samples.
    const long r = ov_read(&decoder_->file, reinterpret_cast<char*>(out), want, 0, 2, 1, &bitstream);
    if (r < 0) return OggReadFailure(r);
    got = static_cast<size_t>(r);
    o_.decoderPosition = ov_pcm_tell(&decoder_->file);
    return 0;
  }

  // The decoder has been moved (a wrap to the loop start).
  void Moved() { positioned_ = false; }

 private:
  SoundObject& o_;
  const DecoderLife life_;
  const bool ogg_;
  const std::span<const uint8_t> pcm_;
  OggDecoder local_;
  OggDecoder* decoder_ = nullptr;
  bool positioned_ = false;
};

}  // namespace

// Builds one half in staging from the carried overshoot, pending silence and source reads, then
// writes it at writeOffset. Bytes past the half are kept in carry for the next call.
int FillHalf(SoundObject& o, DecoderLife life) {
  if (!o.buffer) return kSoundNoBuffer;
  // The second half takes the odd byte of an odd-sized buffer.
  const size_t half = o.writeOffset == 0 ? o.bufferSize / 2 : o.bufferSize - o.bufferSize / 2;
  // Fails before PrepareDecoder or after ReleaseStreamBuffers.
  if (o.staging.size() < half + kStep || o.carry.size() < kCarryBytes) return kSoundNoBuffer;
  uint8_t* out = o.staging.data();
  const uint8_t silence = SilenceByte(o.format);
  size_t produced = static_cast<size_t>(std::clamp<int32_t>(o.carryCount, 0, static_cast<int32_t>(kCarryBytes)));
  std::memcpy(out, o.carry.data(), produced);
  o.carryCount = 0;

  const int64_t bytesPerSecond = o.BytesPerSecond();
  const int64_t block = std::max(o.format.BlockAlign(), 1);
  SourceReader source(o, life);
  // Starts true so that the first end of a pass may wrap.
  bool dataSinceWrap = true;

  while (produced < half) {
    if (o.silencePending > 0) {
      const size_t n = static_cast<size_t>(std::min<int64_t>(o.silencePending, static_cast<int64_t>(half - produced)));
      std::memset(out + produced, silence, n);
      produced += n;
      o.silencePending -= static_cast<int64_t>(n);
      continue;
    }
    // endPosition in ms to bytes, rounded down to a block: 2000 ms at 176400 bytes/s gives 352800.
    const int64_t endBytes = static_cast<int64_t>(o.endPosition) * bytesPerSecond / 1000 / block * block;
    size_t got = 0;
    if (int r = source.Read(out + produced, endBytes, block, got); r != 0) return r;
    if (got > 0) {
      produced += got;
      dataSinceWrap = true;
      continue;
    }
    // The end of the pass. After the last one, or when a pass holds nothing
    // at all (it would wrap for ever), the rest is silence.
    if (o.decoderLoops == 1 || !dataSinceWrap) {
      std::memset(out + produced, silence, half - produced);
      produced = half;
      break;
    }
    // A count of 0 is never decremented, so it wraps without end; 1 marks the last pass.
    if (o.decoderLoops > 1) --o.decoderLoops;
    o.pendingSet = true;
    o.pendingEnd = o.endPosition;
    // A loop start at or past the end loops from 0.
    o.pendingLoopStart = o.loopStart >= o.endPosition ? 0 : o.loopStart;
    int64_t bytePosition = 0;
    if (int r = SeekSound(o, o.pendingLoopStart, life, bytePosition); r != 0) return r;
    source.Moved();
    dataSinceWrap = false;
  }

  // A read asks for up to kStep bytes, not the space left, so it can run past the half.
  if (produced > half) {
    o.carryCount = static_cast<int32_t>(produced - half);
    std::memcpy(o.carry.data(), out + half, static_cast<size_t>(o.carryCount));
  }
  if (!o.buffer->Write(o.writeOffset, std::span<const uint8_t>(out, half))) return kSoundBufferWrite;
  return 0;
}

// Stops the buffer before dropping it; the swaps free capacity, so PrepareDecoder can run again.
void ReleaseStreamBuffers(SoundObject& o) {
  if (o.buffer) o.buffer->Stop();
  o.buffer.reset();
  std::vector<uint8_t>().swap(o.staging);
  std::vector<uint8_t>().swap(o.carry);
  o.carryCount = 0;
  o.ogg.reset();
}

// Also drops the converted PCM, so a later PrepareWav converts again.
void ReleaseSoundData(SoundObject& o) {
  ReleaseStreamBuffers(o);
  std::vector<uint8_t>().swap(o.fileBytes);
  std::vector<uint8_t>().swap(o.convertedPcm);
  o.pcmOffset = 0;
  o.pcmSize = 0;
}

// The built-in silence, 4044 bytes:
//   "RIFF" 4036 "WAVE" | "fmt " 16: PCM, 1 channel, 8000 Hz, 8000 bytes/s,
//   block 1, 8 bits | "data" 4000: 0x80 x 4000
std::vector<uint8_t> BuiltInSilence() {
  std::vector<uint8_t> b;
  b.reserve(4044);  // one allocation (and GCC's -O3 sees no growth to warn about)
  ByteWriter write(b);
  write.Text("RIFF");
  // 4036 is the 4044-byte total minus the 8-byte RIFF header.
  write.U32(4036);
  write.Text("WAVE");
  write.Text("fmt ");
  write.U32(16);
  write.U16(1);
  write.U16(1);
  write.U32(8000);
  write.U32(8000);
  write.U16(1);
  write.U16(8);
  write.Text("data");
  write.U32(4000);
  // 0x80 is silence for 8-bit samples, as in SilenceByte.
  write.Fill(4000, 0x80);
  return b;
}

}  // namespace korvas
