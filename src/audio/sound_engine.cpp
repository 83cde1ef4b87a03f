// The sound thread: its passes, the requests of the queue, fades, position
// tracking, pause and resume, and the device's start and end.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "audio/sound.h"
#include "audio/sound_failures.h"
#include "audio/sound_stream.h"
#include "base/text_codec.h"
#include "core/engine.h"
#include "core/system_readers.h"
#include "shell/frame_pacer.h"
#include "shell/windows.h"
#include "storage/file_sources.h"

namespace korvas {
namespace {

constexpr uint32_t kBusyPassMs = 3;
constexpr uint32_t kIdlePassMs = 20;
// How long the thread waits after its loop ends, with every sound turned down, before it lets go
// of the buffers.
constexpr uint32_t kQuitWaitMs = 20;
constexpr int32_t kQuitVolume = 2;  // what is left of every sound during the last pass
// The answers of a request: kNotYet leaves the entry at the head of the ring to be tried next
// pass, and kDone moves on; a negative value is a failure code that ends the thread.
constexpr int kNotYet = 0;
constexpr int kDone = 1;

// --- levels --------------------------------------------------------------------
//
// The device takes attenuation in hundredths of a decibel; the engine's
// levels run 0..256. The curve is 4000 x log10(level / 256), truncated.

int32_t LevelAttenuation(int64_t level) {
  if (level >= kNeutralLevel) return 0;
  if (level <= 0) return kSilentAttenuation;
  // Example: level 128 gives trunc(4000 x log10(0.5)) = trunc(-1204.1) = -1204, and level 64 gives
  // -2408; the clamp keeps very small levels from going below kSilentAttenuation.
  const double a = std::trunc(4000.0 * std::log10(static_cast<double>(level) / kNeutralLevel));
  return static_cast<int32_t>(std::clamp<double>(a, kSilentAttenuation, 0));
}

int32_t PanAttenuation(int32_t pan) {
  // A pan outside 0..512 counts as centre.
  if (pan < 0 || pan > 2 * kNeutralLevel) pan = kNeutralLevel;
  const int32_t side = pan <= kNeutralLevel ? pan : 2 * kNeutralLevel - pan;
  const int32_t a = LevelAttenuation(side);
  // The distance from the nearer edge sets the strength: pan 128 and pan 384 both give side 128
  // and attenuation -1204. That value is returned as -1204 left of centre and as 1204 right of it;
  // 256 gives 0.
  return pan < kNeutralLevel ? a : pan > kNeutralLevel ? -a : 0;
}

uint32_t BufferRate(int32_t rate, int32_t frequency) {
  if (frequency < 0 || frequency > 2 * kNeutralLevel) frequency = kNeutralLevel;
  // Frequency moves the rate by up to half of it either way: at 44100 Hz, 512 gives 66150, 0 gives
  // 22050 and 256 leaves 44100.
  const int64_t r = rate + static_cast<int64_t>(frequency - kNeutralLevel) * (rate / 2) / kNeutralLevel;
  return static_cast<uint32_t>(std::max<int64_t>(r, 0));
}

// A group that is switched off scales everything below it to silence.
int64_t Factor(const SoundObject& o) { return o.enabled ? o.volume : 0; }

// The level of `node` at its own level `level`, scaled by every group above.
int64_t EffectiveLevel(const SoundNode* node, int64_t level) {
  // Each group above multiplies by its own volume over 256, truncating at every step: volume 200
  // under a group at 128 under S0 at 256 gives 200 x 128 / 256 = 100, then 100. Nodes without a
  // record are passed over.
  int64_t v = node->record && node->record->enabled ? level : 0;
  for (const SoundNode* g = node->parent; g; g = g->parent) {
    if (g->record) v = v * Factor(*g->record) / kNeutralLevel;
  }
  return v;
}

void ApplyLevel(const SoundNode* node, int64_t level) {
  SoundObject& o = *node->record;
  // An object without a buffer (idle, or suspended by a pause) is skipped; StartPlayback and
  // ResumeNode set its level again when they build one.
  if (o.buffer) o.buffer->SetVolume(LevelAttenuation(EffectiveLevel(node, level)));
}

void ApplyPan(SoundObject& o) {
  if (o.buffer) o.buffer->SetPan(PanAttenuation(o.pan));
}

void ApplyFrequency(SoundObject& o) {
  if (o.buffer) o.buffer->SetFrequency(BufferRate(o.format.sampleRate, o.frequency));
}

// --- walking the tree ------------------------------------------------------------

template <class Visit>
void ForEachBelow(SoundNode* parent, const Visit& visit) {
  // Depth first, each node before its children. `parent` itself is not visited, and nodes without
  // a record are still descended into.
  for (SoundNode* n = parent->firstChild; n; n = n->nextSibling) {
    if (n->record) visit(n);
    if (n->isGroup) ForEachBelow(n, visit);
  }
}

// The file and the script's place behind the failure that ends the thread.
void NoteFailure(SoundSystem& s, const SoundObject& o, const ScriptTrail& where, std::string_view name) {
  // The object's file name wins; the request's name is used when the object has none yet.
  s.failureFile = o.fileName.empty() ? std::string(name) : o.fileName;
  s.failureAt = where;
}

// Runs `step` for every object until one fails; its code, or 0.
template <class Step>
int EachObject(Engine& engine, const Step& step) {
  int result = 0;
  ForEachBelow(engine.sound.tree.root(), [&](SoundNode* n) {
    // Once a step returns non-zero, the rest of the walk is skipped. Only a negative code is noted
    // as the thread's failure, with the place the file was loaded from.
    if (result != 0) return;
    result = step(n);
    if (result < 0) NoteFailure(engine.sound, *n->record, n->record->loadedAt, {});
  });
  return result;
}

void ApplyVolumeBelow(SoundNode* node) {
  // Groups have no buffer, so a volume change on a group reaches the sound by re-applying each
  // leaf's own volume, now scaled by the new group factor.
  if (!node->isGroup) {
    ApplyLevel(node, node->record->volume);
    return;
  }
  ForEachBelow(node, [](SoundNode* n) {
    if (!n->isGroup) ApplyLevel(n, n->record->volume);
  });
}

// On, and not paused: the node and every group above it.
bool Sounding(const SoundNode* node) {
  for (const SoundNode* n = node; n; n = n->parent) {
    // Any ancestor with a record that is off or paused keeps the node silent.
    if (n->record && (!n->record->enabled || n->record->paused)) return false;
  }
  return true;
}

bool Playing(SoundState s) { return s == SoundState::kFadingIn || s == SoundState::kPlaying || s == SoundState::kFadingOut; }

int32_t FadeRate(int64_t difference, int32_t time) {
  // The rate is in volume units per 1024 ms: a rise of 256 over 1000 ms gives 262144 / 1000 = 262.
  // A zero time gives the whole difference per 1024 ms, though FadeStep ends such a fade at once.
  const int64_t rate = time == 0 ? difference * 1024 : difference * 1024 / time;
  return static_cast<int32_t>(std::clamp<int64_t>(rate, INT32_MIN, INT32_MAX));
}

uint32_t CursorDistance(const SoundObject& o, uint32_t cursor) {
  // The one-second buffer wraps: with a buffer of 176400 bytes, a last cursor of 170000 and a
  // cursor of 6400, the distance is 6400 + 176400 - 170000 = 12800. Movement of a whole buffer or
  // more between passes cannot be seen.
  return cursor >= o.lastPlayCursor ? cursor - o.lastPlayCursor : cursor + o.bufferSize - o.lastPlayCursor;
}

// Stops the sound and lets go of its buffers and data (the name stays).
void Release(SoundObject& o) {
  ReleaseSoundData(o);
  // Clearing the suspension keeps a later resume from rebuilding a buffer for a released sound.
  o.suspended = false;
  o.pauseTime = 0;
}

// During the last pass: every sound is turned down and idle.
void TurnDown(SoundNode* node) {
  SoundObject& o = *node->record;
  if (o.state == SoundState::kIdle) return;
  // The buffer stays, playing at a low level, until the thread lets go of every buffer after its
  // quit wait.
  ApplyLevel(node, kQuitVolume);
  o.state = SoundState::kIdle;
}

// --- loading and starting -----------------------------------------------------

// The file (or the built-in silence) and the decoder.
int LoadData(Engine& engine, SoundNode* node) {
  SoundObject& o = *node->record;
  // Bytes already read are kept and answered with kSoundDataPresent instead of being read again.
  if (!o.fileBytes.empty()) return kSoundDataPresent;
  // A node whose order key equals kBuiltInSilenceValue takes the built-in silence rather than a
  // file.
  if (node->orderKey == kBuiltInSilenceValue) {
    o.fileBytes = BuiltInSilence();
  } else {
    FileLocation location;
    // No name, a file that is not found, or a failed read each give kSoundFileOpen.
    if (o.fileName.empty() || LocateFile(engine, o.fileName, location) != FileSearch::kFound) return kSoundFileOpen;
    if (ReadLocatedFile(engine, location, o.fileName, o.fileBytes) != 0) return kSoundFileOpen;
  }
  return PrepareDecoder(o, *engine.sound.device);
}

int StartPlayback(Engine& engine, SoundNode* node, int32_t fadeTime, int failure) {
  SoundObject& o = *node->record;
  o.bytesPlayed = 0;
  o.lastPlayCursor = 0;
  o.loopsPlayed = 0;
  o.pendingSet = false;
  // A start at or past the end falls back to 0: start 5000 with end 3000 plays from 0.
  if (o.startPosition >= o.endPosition) o.startPosition = 0;
  int64_t bytePosition = 0;
  if (int r = SeekSound(o, o.startPosition, engine.sound.decoderLife, bytePosition); r != 0) return r;
  // The seek reports the byte offset it reached, so position tracking counts from the start
  // position rather than from 0.
  o.bytesPlayed = bytePosition;
  o.newestHalf = 1;
  o.writeOffset = 0;
  if (int r = FillHalf(o, engine.sound.decoderLife); r != 0) return r;
  // FillHalf is expected to leave a buffer; without one, the caller's own failure code tells where
  // playback was started from.
  if (!o.buffer) return failure;
  // Every start begins silent and fades from 0 to fadeTarget over fadeTime.
  o.volume = 0;
  ApplyLevel(node, 0);
  ApplyPan(o);
  o.buffer->Play();
  o.fadeStartVolume = 0;
  o.fadeStartTime = engine.platform.Milliseconds();
  o.fadeTime = fadeTime;
  o.fadeRate = FadeRate(o.fadeTarget, fadeTime);
  o.fadeEnded = false;
  o.state = SoundState::kFadingIn;
  return kDone;
}

// The volume a fade goes to: silence while fading out, else the target.
int32_t FadeGoal(const SoundObject& o) { return o.state == SoundState::kFadingOut ? 0 : o.fadeTarget; }

// A fade from the current volume towards `target`. A rate of 0 from a
// volume that is not at the target would hold the sound there for ever:
// then the rate comes from the current volume.
void RestartFade(Engine& engine, SoundObject& o, int64_t difference, int32_t target, int32_t time) {
  o.fadeStartVolume = o.volume;
  o.fadeStartTime = engine.platform.Milliseconds();
  o.fadeTime = time;
  o.fadeRate = FadeRate(difference, time);
  // Example: a Play during a fade-in towards 256, after a volume of 256 was set, gives
  // referenceVolume 256 and a difference of 0; with the volume at 100, the rate comes from 256 -
  // 100 instead.
  if (o.fadeRate == 0 && o.volume != target) o.fadeRate = FadeRate(static_cast<int64_t>(target) - o.volume, time);
  o.fadeEnded = false;
}

// --- pause and resume ---------------------------------------------------------

int PauseNode(Engine& engine, SoundNode* node) {
  SoundObject& o = *node->record;
  // Only objects that are playing and not already suspended are paused; others keep their state.
  if (!Playing(o.state) || o.suspended) return 0;
  // Once the quit flag is up, a pause turns the sound down instead of dropping its buffer.
  if (engine.run.quit) {
    TurnDown(node);
    return 0;
  }
  if (!o.buffer) return kSoundPauseNoBuffer;
  const uint32_t cursor = o.buffer->PlayCursor();
  // The cursor's last movement is folded into the position before the buffer goes, so the resume
  // starts where playback stopped.
  o.bytesPlayed += CursorDistance(o, cursor);
  o.lastPlayCursor = cursor;
  ReleaseStreamBuffers(o);
  o.suspended = true;
  o.pauseTime = engine.platform.Milliseconds();
  return 0;
}

int ResumeNode(Engine& engine, SoundNode* node) {
  SoundSystem& s = engine.sound;
  SoundObject& o = *node->record;
  // A resume waits while the engine holds every sound or any ancestor is still off or paused. The
  // object then stays suspended until a later resume (the hold ending, or a Pause on an ancestor)
  // picks it up.
  if (!o.suspended || s.allPaused || !Sounding(node)) return 0;
  const int64_t bytesPerSecond = o.BytesPerSecond();
  // The position becomes the new start in milliseconds: 88200 bytes at 176400 bytes per second
  // resume at 500 ms.
  o.startPosition = static_cast<int32_t>(bytesPerSecond > 0 ? o.bytesPlayed * 1000 / bytesPerSecond : 0);
  o.bytesPlayed = 0;
  o.lastPlayCursor = 0;
  o.carryCount = 0;
  o.silencePending = 0;
  // The end is saved around PrepareDecoder and put back after it, so the script's end survives the
  // rebuild.
  const int32_t end = o.endPosition;
  if (int r = PrepareDecoder(o, *s.device); r != 0) return r;
  o.endPosition = end;
  if (o.startPosition >= o.endPosition) o.startPosition = 0;
  int64_t bytePosition = 0;
  if (int r = SeekSound(o, o.startPosition, s.decoderLife, bytePosition); r != 0) return r;
  o.bytesPlayed = bytePosition;
  o.newestHalf = 1;
  o.writeOffset = 0;
  if (int r = FillHalf(o, s.decoderLife); r != 0) return r;
  if (!o.buffer) return kSoundResumeNoBuffer;
  // The level is the fade target; a fade still running sets its own level in this pass's FadeStep,
  // which runs after the requests and the hold step.
  ApplyLevel(node, o.fadeTarget);
  ApplyPan(o);
  ApplyFrequency(o);
  o.buffer->Play();
  o.suspended = false;
  o.pauseTime = 0;
  return 0;
}

// --- the requests ---------------------------------------------------------------

int Load(Engine& engine, SoundNode* node, const std::string& name) {
  SoundObject& o = *node->record;
  // A sound still in use is released first and the request answers not yet; the next pass finds it
  // idle and loads.
  if (o.state != SoundState::kIdle) {
    Release(o);
    o.state = SoundState::kIdle;
    return kNotYet;
  }
  // A new file resets the loop, position, pan and frequency settings; volume and fade target stay.
  o.fileName = name;
  o.loopLimit = 0;
  o.loopsPlayed = 0;
  o.decoderLoops = 0;
  o.startPosition = 0;
  o.loopStart = 0;
  o.endPosition = 0;
  o.pendingSet = false;
  o.bytesPlayed = 0;
  o.pan = kNeutralLevel;
  o.frequency = kNeutralLevel;
  if (int r = LoadData(engine, node); r != 0) return r;
  o.state = SoundState::kLoaded;
  return kDone;
}

int Play(Engine& engine, SoundNode* node, int32_t time) {
  SoundObject& o = *node->record;
  switch (o.state) {
    case SoundState::kIdle:
      // From idle, the data and the decoder are prepared before playback starts.
      if (int r = LoadData(engine, node); r != 0) return r;
      return StartPlayback(engine, node, time, kSoundStartFromIdle);
    case SoundState::kLoaded:
      return StartPlayback(engine, node, time, kSoundStartFromLoaded);
    case SoundState::kFadingIn:
      // When the sound is already fading in, the fade restarts from the current volume, with its
      // difference measured from the previous target kept in referenceVolume.
      RestartFade(engine, o, static_cast<int64_t>(o.fadeTarget) - o.referenceVolume, o.fadeTarget, time);
      return kDone;
    case SoundState::kPlaying:
      RestartFade(engine, o, static_cast<int64_t>(o.fadeTarget) - o.volume, o.fadeTarget, time);
      o.state = SoundState::kFadingIn;
      return kDone;
    case SoundState::kFadingOut:
      // A sound fading out is released and the request answers not yet; the next pass plays it
      // from idle.
      Release(o);
      o.state = SoundState::kIdle;
      return kNotYet;
  }
  return kDone;
}

int Stop(Engine& engine, SoundNode* node, int32_t time) {
  SoundObject& o = *node->record;
  switch (o.state) {
    case SoundState::kFadingIn:
      // While fading in, the difference is taken from referenceVolume. Both cases fade to 0 over
      // `time`, and FadeStep releases the sound when 0 is reached.
      RestartFade(engine, o, -static_cast<int64_t>(o.referenceVolume), 0, time);
      break;
    case SoundState::kPlaying:
    case SoundState::kFadingOut:
      RestartFade(engine, o, -static_cast<int64_t>(o.volume), 0, time);
      break;
    case SoundState::kIdle:
    case SoundState::kLoaded:
      // Nothing plays, so the request is done at once.
      return kDone;
  }
  o.state = SoundState::kFadingOut;
  return kDone;
}

int Pause(Engine& engine, SoundNode* node, int32_t value) {
  // The node's own flag is set first, so Sounding sees it while the objects below are paused or
  // resumed.
  node->record->paused = value == 1 ? 1 : 0;
  auto each = [&](SoundNode* n) { return value == 1 ? PauseNode(engine, n) : ResumeNode(engine, n); };
  if (int r = each(node); r != 0) return r;
  int result = 0;
  ForEachBelow(node, [&](SoundNode* n) {
    // The first failing object ends the walk and its code becomes the answer; success from every
    // object becomes kDone.
    if (result == 0) result = each(n);
  });
  return result != 0 ? result : kDone;
}

int Execute(Engine& engine, SoundQueueEntry& entry) {
  SoundNode* node = entry.node;
  // A node whose record has gone is done without effect.
  if (!node->record) return kDone;
  SoundObject& o = *node->record;
  // Except for volume and fade target, the settings below are dropped on an idle object.
  const bool loaded = o.state != SoundState::kIdle;
  const int32_t value = entry.value;
  switch (entry.code) {
    case SoundCode::kLoad:
      o.loadedAt = entry.where;
      return Load(engine, node, entry.name);
    case SoundCode::kPlay:
      return Play(engine, node, value);
    case SoundCode::kPause:
      return Pause(engine, node, value);
    case SoundCode::kStop:
      return Stop(engine, node, value);
    case SoundCode::kSetVolume:
      // Sets the volume outright, with no fade, and re-applies it to every leaf below when the
      // node is a group.
      o.volume = o.fadeTarget = o.referenceVolume = value;
      ApplyVolumeBelow(node);
      return kDone;
    case SoundCode::kSetFadeTarget:
      // The previous target is kept in referenceVolume; Play and Stop measure a fade that starts
      // during a fade-in from it.
      o.referenceVolume = o.fadeTarget;
      o.fadeTarget = value;
      return kDone;
    case SoundCode::kSetLoops:
      if (loaded) o.decoderLoops = value;
      return kDone;
    case SoundCode::kSetEnd:
      // The end is clamped to the sound's length.
      if (loaded) o.endPosition = static_cast<int32_t>(std::min<int64_t>(value, o.length));
      return kDone;
    case SoundCode::kSetStart:
      // A start or loop start beyond the length falls back to 0.
      if (loaded) o.startPosition = value < o.length ? value : 0;
      return kDone;
    case SoundCode::kSetLoopStart:
      if (loaded) o.loopStart = value < o.length ? value : 0;
      return kDone;
    case SoundCode::kSetPan:
      if (loaded) {
        o.pan = value;
        ApplyPan(o);
      }
      return kDone;
    case SoundCode::kSetFrequency:
      if (loaded) {
        o.frequency = value;
        ApplyFrequency(o);
      }
      return kDone;
    case SoundCode::kProbe:
      return kDone;
    case SoundCode::kUnload:
      if (loaded) {
        // Clearing the name before the release keeps LoadData from finding the file again on a
        // later Play.
        o.fileName.clear();
        Release(o);
        o.startPosition = 0;
        o.loopStart = 0;
        o.state = SoundState::kIdle;
      }
      return kDone;
  }
  return kDone;
}

// --- the pass's steps for every playing object ------------------------------------

void FadeStep(Engine& engine, SoundNode* node, uint32_t now) {
  SoundObject& o = *node->record;
  if (o.state != SoundState::kFadingIn && o.state != SoundState::kFadingOut) return;
  if (o.suspended) {
    // While the object is suspended, the fade's start moves by the time since the last pass, so
    // the fade resumes where the pause left it.
    o.fadeStartTime += now - engine.sound.lastPass;
    return;
  }
  // Millisecond counters wrap; taking the difference through int32 means a wrap between start and
  // now still gives a small elapsed time.
  const int64_t elapsed = static_cast<int32_t>(now - o.fadeStartTime);
  // Example: rate 262 and 500 ms from volume 0 give 500 x 262 / 1024 + 0 = 127.
  int64_t v = elapsed * o.fadeRate / 1024 + o.fadeStartVolume;
  const int64_t target = FadeGoal(o);
  // A fade over no time is there at once, in the pass that started it.
  const bool reached = o.fadeTime == 0 || (o.fadeRate > 0 ? v >= target : o.fadeRate < 0 ? v <= target : v == target);
  if (reached) {
    v = target;
    o.fadeEnded = true;
    o.fadeEndTime = now;
  }
  ApplyLevel(node, v);
  o.volume = static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
  if (!o.fadeEnded) return;
  if (o.state == SoundState::kFadingIn) {
    o.state = SoundState::kPlaying;
    return;
  }
  // A finished fade-out resets the volumes to neutral and releases the sound.
  o.volume = o.fadeTarget = o.referenceVolume = kNeutralLevel;
  o.fadeStartVolume = 0;
  Release(o);
  o.state = SoundState::kIdle;
}

int TrackPosition(SoundNode* node) {
  SoundObject& o = *node->record;
  // Idle and suspended objects have no cursor to follow.
  if (!Playing(o.state) || o.suspended) return 0;
  if (!o.buffer) return kSoundTrackNoBuffer;
  const uint32_t cursor = o.buffer->PlayCursor();
  o.bytesPlayed += CursorDistance(o, cursor);
  o.lastPlayCursor = cursor;
  const int64_t bytesPerSecond = o.BytesPerSecond();
  // After the decoder wrapped, the pass still being heard ends at the pending end, not at a newly
  // set one.
  const int32_t end = o.pendingSet ? o.pendingEnd : o.endPosition;
  // Example: 529200 bytes at 176400 bytes per second is 3000 ms, so with an end of 3000 the pass
  // is over.
  if (bytesPerSecond <= 0 || o.bytesPlayed * 1000 / bytesPerSecond < end) return 0;
  const int32_t loopStart = o.pendingSet ? o.pendingLoopStart : o.loopStart;
  o.pendingSet = false;
  ++o.loopsPlayed;
  // With a loop limit of 0, the count never matches and the sound loops without end. Reaching the
  // limit stops the sound and clears the limit.
  if (o.loopsPlayed == o.loopLimit) {
    o.loopLimit = 0;
    o.loopsPlayed = 0;
    o.bytesPlayed = 0;
    Release(o);
    o.state = SoundState::kIdle;
    return 0;
  }
  // The next pass is counted from the loop start: 1000 ms at 176400 bytes per second is 176400
  // bytes.
  o.bytesPlayed = static_cast<int64_t>(loopStart) * bytesPerSecond / 1000;
  return 0;
}

int Refill(Engine& engine, SoundNode* node) {
  SoundObject& o = *node->record;
  if (!Playing(o.state) || o.suspended) return 0;
  if (!o.buffer) return kSoundRefillNoBuffer;
  // Nothing is written in a pass where ChooseHalf returns false.
  if (!ChooseHalf(o, o.buffer->PlayCursor())) return 0;
  return FillHalf(o, engine.sound.decoderLife);
}

// The ring is empty when both indices meet; the enqueue keeps one slot unused, so full and empty
// differ.
bool QueueEmpty(const SoundSystem& s) { return s.readIndex == s.writeIndex; }

// The thread: a pass every 3 ms while requests wait, else every 20 ms,
// until the quit flag; then a last wait and every buffer let go.
//
// It looks at the queue only at the end of a pass, never before its first
// sleep, when the script thread runs alongside it and what it would see
// depends on real time; the first pass comes after the busy interval (a
// title queues its first requests as it starts). It lets go of its buffers
// and reports its end before it leaves the clock. On a lockstep clock its
// passes and its end so fall at the same moments on every run, and the
// engine's shutdown wait moves no time while the buffers go.
void SoundThreadMain(Engine* enginePointer, std::shared_ptr<ThreadClock> clock) {
  Engine& engine = *enginePointer;
  SoundSystem& s = engine.sound;
  int failure = 0;
  uint32_t interval = kBusyPassMs;
  for (;;) {
    // The sleep comes first, so the first pass falls one busy interval after the start.
    clock->Sleep(interval);
    {
      std::lock_guard lock(engine.threads.globalLock);
      failure = RunSoundPass(engine);
      // The next interval is chosen under the lock from what the pass left in the queue.
      interval = QueueEmpty(s) ? kIdlePassMs : kBusyPassMs;
    }
    // A failure, the quit flag or the stop request ends the loop.
    if (failure != 0 || engine.run.quit || s.stop) break;
  }
  if (failure != 0) {
    // Stored after the pass noted the file and the script's place.
    s.failure = failure;
    engine.RequestQuit();
  }
  clock->Sleep(kQuitWaitMs);
  {
    std::lock_guard lock(engine.threads.globalLock);
    EachObject(engine, [](SoundNode* n) {
      Release(*n->record);
      return 0;
    });
    // The flag is set under the lock, so waiters stop polling for requests that will never run.
    engine.threads.soundThreadDone = 1;
  }
  // The clock is left only after the buffers are gone and the end is reported.
  clock->Cancel();
}

std::shared_ptr<SoundObject> NewSoundObject() { return std::make_shared<SoundObject>(); }

}  // namespace

SoundSystem::SoundSystem() = default;

SoundSystem::~SoundSystem() {
  if (thread.joinable()) {
    // The stop flag ends the loop after its current pass; the clock is cancelled before the join.
    stop = true;
    if (clock) clock->Cancel();
    thread.join();
  }
}

int RunSoundPass(Engine& engine) {
  SoundSystem& s = engine.sound;
  const uint32_t now = engine.platform.Milliseconds();

  // The atomic is read once, so a change during the pass is seen next pass.
  const bool hold = s.hold;
  // allPaused is set before the pauses and cleared before the resumes, because ResumeNode does
  // nothing while it is set.
  if (hold && !s.allPaused) {
    s.allPaused = true;
    if (int r = EachObject(engine, [&](SoundNode* n) { return PauseNode(engine, n); }); r != 0) return r;
  } else if (!hold && s.allPaused) {
    s.allPaused = false;
    if (int r = EachObject(engine, [&](SoundNode* n) { return ResumeNode(engine, n); }); r != 0) return r;
  }

  while (!QueueEmpty(s)) {
    SoundQueueEntry& entry = s.queue[static_cast<size_t>(s.readIndex)];
    // An entry whose node was cleared by a delete is just marked done.
    if (entry.node) {
      const int r = Execute(engine, entry);
      if (r < 0) {
        if (entry.node->record) NoteFailure(s, *entry.node->record, entry.where, entry.name);
        return r;
      }
      // Not yet: the entry stays at the head, and every request behind it waits for the next pass,
      // so their order is kept.
      if (r == kNotYet) break;
    }
    // done is set only after the request ran, and that flag is what the script thread polls for.
    entry.done = true;
    entry.node = nullptr;
    s.readIndex = (s.readIndex + 1) % kSoundQueueSize;
  }

  // With the quit flag up, every sound is turned down and marked idle before the fades run.
  if (engine.run.quit) {
    EachObject(engine, [](SoundNode* n) {
      TurnDown(n);
      return 0;
    });
  }
  // Fades run before position tracking and refills, so a fade-out that ends releases the sound
  // before its buffer is read.
  EachObject(engine, [&](SoundNode* n) {
    FadeStep(engine, n, now);
    return 0;
  });
  if (int r = EachObject(engine, [](SoundNode* n) { return TrackPosition(n); }); r != 0) return r;
  if (int r = EachObject(engine, [&](SoundNode* n) { return Refill(engine, n); }); r != 0) return r;
  // FadeStep uses this to move the start of suspended fades.
  s.lastPass = now;
  return 0;
}

void InitSoundTree(Engine& engine) {
  SoundTree& tree = engine.sound.tree;
  std::lock_guard lock(engine.threads.globalLock);
  // S0 is the group every sound path starts under.
  SoundNode* s0 = tree.CreateChild(tree.root(), "S0", NodeKind::kGroup, 1);
  s0->record = NewSoundObject();
}

int InitSoundDevice(Engine& engine) {
  SoundSystem& s = engine.sound;
  s.device = engine.platform.OpenSoundDevice();
  // Without a device, sound output is off: SOUND then does nothing and no thread starts.
  s.deviceOpen = s.device != nullptr;
  Trace(engine, "%s", s.deviceOpen ? "sound output on" : "no sound device: sound output off");
  return s.deviceOpen ? 1 : 0;
}

int StartSoundThread(Engine& engine) {
  SoundSystem& s = engine.sound;
  if (!s.deviceOpen) return 0;
  s.clock = std::shared_ptr<ThreadClock>(engine.platform.JoinClock());
  {
    std::lock_guard lock(engine.threads.globalLock);
    // Cleared before the thread starts, so a wait never sees the done flag of an earlier thread.
    engine.threads.soundThreadDone = 0;
  }
  s.thread = std::thread(SoundThreadMain, &engine, s.clock);
  s.threadStarted = true;
  return 0;
}

void StopSoundThread(Engine& engine) {
  SoundSystem& s = engine.sound;
  if (s.thread.joinable()) {
    s.stop = true;
    s.clock->Cancel();
    s.thread.join();
  }
  s.clock.reset();
  // The message is shown once, however often shutdown runs.
  const int32_t failure = s.failure;
  if (failure != 0 && !s.failureShown) {
    s.failureShown = true;
    MessageBoxDesc box;
    box.owner = engine.windows.slots[0].handle;
    box.caption = kSoundFailureCaption;
    box.text = SoundFailureMessage(failure);
    box.icon = MessageBoxIcon::kError;
    // The code is shown negated: a failure of -12 reads as "sound error 12".
    std::string what = "sound error " + std::to_string(-static_cast<int64_t>(failure));
    // The file name is converted from Shift JIS to UTF-8 for stderr.
    if (!s.failureFile.empty()) what += " in " + SjisToUtf8(s.failureFile);
    std::fprintf(stderr, "%s\n", DescribeAtTrail(engine, s.failureAt, what).c_str());
    std::fflush(stderr);
    engine.platform.ShowMessageBox(box);
  }
}

void ReleaseSoundDevice(Engine& engine) {
  SoundSystem& s = engine.sound;
  {
    // Every object's buffers go before the device.
    std::lock_guard lock(engine.threads.globalLock);
    EachObject(engine, [](SoundNode* n) {
      Release(*n->record);
      return 0;
    });
  }
  s.device.reset();
  s.deviceOpen = false;
}

void SoundFrameStep(Engine& engine) {
  const FramePacer& p = engine.pacer;
  engine.sound.hold = p.paused || (!p.backgroundRun && !MainWindowActive(engine));
}

bool SoundFailed(const Engine& engine) { return engine.sound.failure != 0; }

int EnqueueSoundCommand(Engine& engine, SoundNode* node, SoundCode code, int32_t value, std::string_view name) {
  SoundSystem& s = engine.sound;
  // Without a thread nothing is queued and -1 is returned, as for a full ring.
  if (!s.threadStarted) return -1;
  ScriptTrail where = CurrentScriptTrail(engine);
  bool full = false;
  int index = -1;
  {
    std::lock_guard lock(engine.threads.globalLock);
    const int next = (s.writeIndex + 1) % kSoundQueueSize;
    // One slot stays empty, so at most 1023 requests wait at a time.
    if (next == s.readIndex) {
      full = true;
    } else {
      index = s.writeIndex;
      SoundQueueEntry& e = s.queue[static_cast<size_t>(index)];
      e.node = node;
      e.code = code;
      e.value = value;
      e.name.assign(name);
      e.where = std::move(where);
      // done is cleared here and set by the thread once the request ran.
      e.done = false;
      s.writeIndex = next;
    }
  }
  // A full ring is reported after the lock is released, and not as fatal.
  if (full) ReportErrorPlainNoArgs(engine, kErrorSoundQueueFull, Fatal::kNo);
  return index;
}

namespace {

// Polls `ready` under the lock every millisecond until it holds or the
// sound thread can no longer make it hold.
template <class Ready>
void WaitUntil(Engine& engine, const Ready& ready) {
  for (;;) {
    {
      std::lock_guard lock(engine.threads.globalLock);
      // The thread's done flag ends the wait too, since no request runs after it.
      if (ready() || engine.threads.soundThreadDone == 1) return;
    }
    if (engine.run.quit || engine.sound.failure != 0) return;
    engine.platform.Sleep(1);
  }
}

}  // namespace

void WaitForSoundCommand(Engine& engine, int entry) {
  if (entry < 0) return;
  // The entry's slot is fixed in the ring, and its done flag is read under the lock in each poll.
  const SoundQueueEntry& e = engine.sound.queue[static_cast<size_t>(entry)];
  WaitUntil(engine, [&] { return e.done; });
}

void WaitForSoundIdle(Engine& engine, SoundNode* node) {
  if (!engine.sound.threadStarted) return;
  // The node's state is read under the lock; without a thread the wait returns at once.
  WaitUntil(engine, [&] { return node->record->state == SoundState::kIdle; });
}

SoundNode* FindSound(Engine& engine, std::string_view path, NodeKind kind) {
  return engine.sound.tree.FindObject(path, kind);
}

bool ReadSoundInteger(Engine& engine, int32_t number, int64_t element, int64_t& value) {
  // Only the sound-available system variable is answered here; the function returns false for
  // every other number.
  if (number != kSysSoundAvailable) return false;
  value = engine.sound.deviceOpen ? 1 : 0;
  return true;
}

}  // namespace korvas
