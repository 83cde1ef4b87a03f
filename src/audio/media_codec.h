// FFmpeg, in one place: the engine's decoding through libavcodec.
//
// Sounds: a WAV file whose data is not plain PCM (ADPCM, µ-law, A-law, GSM,
// MPEG audio, float, ...) is decoded once, when it is loaded, to 16-bit PCM
// at its own rate and channel count; from then on it streams like PCM.
// FFmpeg's own log stays silent: failures come back as the sound thread's
// codes, and the movie player's as its own.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "audio/wav_reader.h"
#include "platform/platform.h"

namespace korvas {

// Decodes `data` (the data chunk) in the format `info` describes. 0, or
// kWavNoConversion (no decoder for the format), kWavConvertMemory,
// kWavPcmMemory, kWavNotPossible, kWavInvalidParameter (the data does not
// decode), kWavNoMemory.
int ConvertWavToPcm(const WavInfo& info, std::span<const uint8_t> data, PcmFormat& format, std::vector<uint8_t>& pcm);

// Quiets FFmpeg's log for the whole process (once; later calls do nothing).
// Every entry into FFmpeg calls it first.
void SilenceFfmpegLog();

}  // namespace korvas
