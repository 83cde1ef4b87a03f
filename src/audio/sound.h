// The sound engine: a queue of sound requests worked off by its own thread,
// streamed through the platform's audio output.
#pragma once

namespace korvas {

struct Engine;

struct SoundSystem {
  bool deviceOpen = false;
  bool threadStarted = false;
};

// Not yet built: there is no sound device and no sound thread yet; these keep
// the start-up and shutdown order in place.
int InitSoundDevice(Engine& engine);
int StartSoundThread(Engine& engine);
void StopSoundThread(Engine& engine);
void ReleaseSoundDevice(Engine& engine);
void CloseMoviePlayers(Engine& engine);

}  // namespace korvas
