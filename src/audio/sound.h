// The sound engine: named sound objects, a queue of requests, and the thread
// that plays them.
//
// Scripts play music, effects and voices as sound objects, nodes of their
// own object tree (rooted at the group "S0"). Group nodes are mixer groups:
// a group's on/off switch and volume scale everything below it, and pausing
// a group pauses everything below it.
//
// Script commands never touch the audio device. They put requests (load,
// play, stop, set volume, ...) into a ring of 1024 entries, and the sound
// thread works the ring off in passes, every 3 ms while requests wait and
// every 20 ms otherwise. A request may answer "not yet": it stays at the
// head and is tried again next pass. Commands that must see their effect
// poll the entry's done flag (or the object's state) every millisecond.
//
// Every playing object owns one buffer of the platform's sound device that
// holds one second of PCM and plays in a loop. The thread keeps the half the
// play cursor is not in filled with the next half second (decoding Ogg
// Vorbis, or copying WAV PCM), runs volume fades, counts the bytes played
// from the cursor's movement, and at the end of a pass through the sound
// (start to end, then loop start to end) counts a loop and, when the loop
// limit is reached, stops. Pausing drops the buffer and keeps the position;
// resuming rebuilds it there. While the engine is paused (the main window is
// inactive and the title does not run in the background) every sound is
// paused.
//
// One lock, the engine's global lock, guards the ring, the tree's links and
// every field of every object: the thread holds it for a whole pass, the
// script thread only while it queues a request, reads fields or links a
// node. Nothing else is shared.
//
// A failure inside the thread ends it and the run: the message belongs to
// the code (sound_failures.h) and is shown at shutdown, with a line on
// stderr naming the sound file and the script line of the request that
// failed (for a failure while playing, the request that loaded the file).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/object_tree.h"
#include "core/errors.h"
#include "platform/platform.h"

namespace korvas {

struct Engine;
struct OggDecoder;  // an Ogg stream kept open between refills (sound_stream.cpp)

inline constexpr int kSoundQueueSize = 1024;
inline constexpr int32_t kNeutralLevel = 256;  // volume, pan and frequency
inline constexpr int64_t kBuiltInSilenceValue = 999999999;
inline constexpr size_t kCarryBytes = 4096;

enum class SoundFileKind : int8_t { kNone = 0, kOgg = 1, kWav = 2 };
enum class DecodeKind : int8_t { kPcmWav = 0, kOgg = 1, kConvertedWav = 2 };
enum class SoundState : int8_t { kIdle = 0, kLoaded = 1, kFadingIn = 2, kPlaying = 3, kFadingOut = 4 };

// The requests of the queue, by their codes.
enum class SoundCode : uint8_t {
  kLoad = 1,
  kPlay = 2,
  kPause = 3,
  kStop = 4,
  kSetVolume = 5,
  kSetFadeTarget = 6,
  kSetLoops = 7,
  kSetEnd = 8,
  kSetStart = 9,
  kSetLoopStart = 10,
  kSetPan = 11,
  kSetFrequency = 12,
  kProbe = 13,
  kUnload = 14,
};

// Whether an Ogg stream is opened and seeked afresh at every refill, or kept
// open while its position follows on. Both give the same samples; the
// engine keeps it open, which costs no more than decoding itself where
// reopening costs three quarters more (bench/bench_sound.cpp).
enum class DecoderLife : uint8_t { kReopenEachRefill, kKeepOpen };

// One sound object (a group uses only the switch, the volume and the pause
// switch). Positions and times in milliseconds; volume, pan and frequency on
// the 0..256..512 scale, 256 neutral.
struct SoundObject {
  SoundObject();
  ~SoundObject();
  SoundObject(const SoundObject&) = delete;
  SoundObject& operator=(const SoundObject&) = delete;

  std::string fileName;  // normalised, with its extension; empty: none
  SoundFileKind fileKind = SoundFileKind::kNone;
  int8_t enabled = 1;
  DecodeKind decodeKind = DecodeKind::kPcmWav;
  SoundState state = SoundState::kIdle;
  int8_t paused = 0;
  int32_t loopLimit = 0;     // passes after which playback stops (0 endless)
  int32_t loopsPlayed = 0;
  int32_t decoderLoops = 0;  // passes the decoder still produces (0 endless, 1 the last)
  int64_t bytesPlayed = 0;   // since the start position (negative in a leading silence)
  int64_t length = 0;
  int32_t startPosition = 0;
  int32_t loopStart = 0;
  int32_t endPosition = 0;
  // End and loop start of the pass being played, once the decoder wrapped.
  bool pendingSet = false;
  int32_t pendingEnd = 0;
  int32_t pendingLoopStart = 0;
  // Dropped by a pause: no buffer until the resume.
  bool suspended = false;
  uint32_t pauseTime = 0;
  int32_t pan = kNeutralLevel;
  int32_t frequency = kNeutralLevel;
  int32_t volume = kNeutralLevel;
  int32_t fadeStartVolume = 0;
  int32_t fadeTarget = kNeutralLevel;
  int32_t referenceVolume = kNeutralLevel;
  int32_t fadeTime = 0;
  int32_t fadeRate = 0;  // volume per 1024 ms
  uint32_t fadeStartTime = 0;
  uint32_t fadeEndTime = 0;
  bool fadeEnded = false;

  // The file as read, and the playable PCM: in place in the file (decode
  // kind 0) or converted at load time (kind 2).
  std::vector<uint8_t> fileBytes;
  std::vector<uint8_t> convertedPcm;
  size_t pcmOffset = 0;
  size_t pcmSize = 0;
  PcmFormat format{0, 0, 0};  // nothing loaded yet
  uint32_t bufferSize = 0;      // one second
  std::unique_ptr<SoundBuffer> buffer;
  std::vector<uint8_t> staging;  // a half and 4096 bytes
  std::vector<uint8_t> carry;    // decoded bytes beyond the last half
  int32_t carryCount = 0;
  int8_t newestHalf = 1;  // 1 first, 2 second
  uint32_t writeOffset = 0;
  int64_t decoderPosition = 0;  // Ogg: samples; WAV: bytes of PCM
  int64_t silencePending = 0;   // zero bytes before the next real data
  uint32_t lastPlayCursor = 0;
  std::unique_ptr<OggDecoder> ogg;
  ScriptTrail loadedAt;  // where the script asked for the file

  std::span<const uint8_t> Pcm() const;
  int64_t BytesPerSecond() const { return format.BytesPerSecond(); }
};

using SoundTree = ObjectTree<SoundObject>;
using SoundNode = SoundTree::Node;

struct SoundQueueEntry {
  SoundNode* node = nullptr;
  SoundCode code = SoundCode::kProbe;
  int32_t value = 0;
  std::string name;  // Load: the file
  bool done = true;
  ScriptTrail where;  // the script's place when it queued the request
};

struct SoundSystem {
  SoundSystem();
  ~SoundSystem();

  SoundTree tree;
  std::unique_ptr<SoundDevice> device;
  bool deviceOpen = false;  // sound output is on (system variable 4)

  std::array<SoundQueueEntry, kSoundQueueSize> queue;
  int readIndex = 0;
  int writeIndex = 0;

  std::thread thread;
  std::shared_ptr<ThreadClock> clock;
  bool threadStarted = false;
  std::atomic<bool> stop{false};  // ends the thread without the quit flag
  // The engine's pause as the frame step last saw it (paused, or the main
  // window inactive without running in the background).
  std::atomic<bool> hold{false};
  bool allPaused = false;
  uint32_t lastPass = 0;
  DecoderLife decoderLife = DecoderLife::kKeepOpen;

  // The failure that ended the thread (0: none); shown once, at shutdown,
  // with the file and the script's place it came from (written by the
  // thread before `failure`).
  std::atomic<int32_t> failure{0};
  bool failureShown = false;
  std::string failureFile;
  ScriptTrail failureAt;
};

// Start-up and shutdown, in the engine's order.
void InitSoundTree(Engine& engine);
// 1 when sound output is on, else 0.
int InitSoundDevice(Engine& engine);
// 0; starts nothing without sound output.
int StartSoundThread(Engine& engine);
// Ends the thread (it has already left its loop when the quit flag was
// seen) and shows the message of a failure that ended it.
void StopSoundThread(Engine& engine);
void ReleaseSoundDevice(Engine& engine);
// The frame step's part: publishes the engine's pause to the sound thread.
void SoundFrameStep(Engine& engine);
// True when a failure of the sound thread ended the run.
bool SoundFailed(const Engine& engine);

// --- the queue, for the script thread -----------------------------------
// Queues a request (under the lock); the entry's index, or -1 when the ring
// is full (reported: 110200) or there is no sound thread.
int EnqueueSoundCommand(Engine& engine, SoundNode* node, SoundCode code, int32_t value, std::string_view name = {});
// Waits, polling every millisecond, until the entry is done or the sound
// thread has ended; nothing for -1.
void WaitForSoundCommand(Engine& engine, int entry);
// Waits the same way until the object is idle.
void WaitForSoundIdle(Engine& engine, SoundNode* node);

// One pass of the sound thread, with the lock held: 0, or a failure code.
// (The thread's own loop; benchmarks call it directly.)
int RunSoundPass(Engine& engine);

// The sound tree's node at a normalised path; null when there is none.
SoundNode* FindSound(Engine& engine, std::string_view path, NodeKind kind);

}  // namespace korvas
