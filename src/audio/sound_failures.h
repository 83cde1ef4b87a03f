// The sound thread's failure codes and the messages they show.
//
// The sound thread does not report through the engine's error numbers: a
// failure inside it ends the thread and the run with a message box of its
// own, captioned "DEBUG Message", whose text is chosen by the (negative)
// code and carries the code as a positive number. Decoders and the WAV
// reader return these codes as values; the thread shows them.
#pragma once

#include <cstdint>
#include <string>

namespace korvas {

enum SoundFailure : int32_t {
  kSoundOk = 0,
  kSoundNoBuffer = -1,
  kSoundStartFromIdle = -110,
  kSoundStartFromLoaded = -120,
  kSoundTrackNoBuffer = -310,
  kSoundTrackCursor = -320,
  kSoundRefillNoBuffer = -330,
  kSoundRefillCursor = -340,
  kSoundPauseNoBuffer = -410,
  kSoundPauseCursor = -420,
  kSoundResumeNoBuffer = -430,
  kSoundResumePlay = -440,
  kSoundDataPresent = -1010,
  kSoundFileOpen = -1020,
  kSoundOggNotRecognised = -1030,
  kSoundOggNotSeekable = -1040,
  kSoundOggChained = -1045,
  kSoundOggNoInfo = -1050,
  kSoundCarryPresent = -1060,
  kSoundCarryMemory = -1070,
  kSoundStagingPresent = -1080,
  kSoundStagingMemory = -1090,
  kSoundBufferCreate = -1120,
  kSoundSeekOpen = -2010,
  kSoundSeek = -2020,
  kSoundRefillOpen = -3010,
  kSoundRefillSeek = -3020,
  kSoundBufferWrite = -3030,
  kSoundBufferLock = -3040,
  kSoundBufferUnlock = -3050,
  kWavCannotOpen = -10030,
  kWavNotRiff = -10040,
  kWavNotWave = -10050,
  kWavNoFormat = -10060,
  kWavNoData = -10080,
  kWavLayout = -10090,
  kWavNoConversion = -10200,
  kWavConvertMemory = -10210,
  kWavPcmMemory = -10220,
  kWavNotPossible = -10310,      // the converter cannot do it (its error 512)
  kWavInvalidFlag = -10320,      // (10)
  kWavInvalidHandle = -10330,    // (5)
  kWavInvalidParameter = -10340, // (11): the data does not decode
  kWavNoMemory = -10350,         // (7)
  kOggHole = -90001,
  kOggBadLink = -90002,
};

inline constexpr const char* kSoundFailureCaption = "DEBUG Message";

// The message box text for a failure code (UTF-8).
std::string SoundFailureMessage(int32_t code);

}  // namespace korvas
