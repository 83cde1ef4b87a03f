// Decoding and streaming: from a sound object's file bytes to the PCM in its
// one-second buffer, half a second at a time.
//
// Preparing checks the file (Ogg Vorbis through vorbisfile from memory, WAV
// through wav_reader.h, compressed WAV decoded once through media_codec.h),
// records format and length, sets the end position to the length and makes
// the carry and staging buffers and the device buffer. Seeking places the
// decoder at a time (a negative time is that much silence first). Refilling
// produces exactly one half of the buffer: the carried bytes, pending
// silence, then decoded data in steps of at most 4096 bytes up to the end of
// the pass, where it wraps to the loop start as often as the decoder loops
// allow (after the last pass: zeros); bytes beyond the half are carried to
// the next refill.
//
// All of it runs on the sound thread under the lock; nothing here knows the
// engine.
#pragma once

#include <cstdint>

#include "audio/sound.h"

namespace korvas {

// 0, or a failure code (sound_failures.h).
int PrepareDecoder(SoundObject& object, SoundDevice& device);
// Positions the decoder at `milliseconds`; `bytePosition` receives the PCM
// byte position (negative in a leading silence). 0, or a failure code.
int SeekSound(SoundObject& object, int64_t milliseconds, DecoderLife life, int64_t& bytePosition);
// For the play cursor: true when a half is due for a refill, with the write
// offset and the newest half set to it.
bool ChooseHalf(SoundObject& object, uint32_t cursor);
// Fills the half at the write offset. 0, or a failure code.
int FillHalf(SoundObject& object, DecoderLife life);

// The device buffer, staging and carry buffers and the open decoder.
void ReleaseStreamBuffers(SoundObject& object);
// All of those and the file bytes and PCM.
void ReleaseSoundData(SoundObject& object);

// The 0.5 s of silence a node with the built-in value plays: a PCM WAV of
// 8000 Hz, 8 bits, one channel.
std::vector<uint8_t> BuiltInSilence();

}  // namespace korvas
