/*
 * Device and thread start-up and shutdown steps that do nothing; InitSoundDevice reports no sound
 * output (0).
 */
#include "audio/sound.h"

#include "core/engine.h"

namespace korvas {

int InitSoundDevice(Engine& engine) { return 0; }
int StartSoundThread(Engine& engine) { return 0; }
void StopSoundThread(Engine& engine) {}
void ReleaseSoundDevice(Engine& engine) {}
void CloseMoviePlayers(Engine& engine) {}

}  // namespace korvas
