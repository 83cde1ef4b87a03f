// Who answers a system variable.
//
// The core reads its own system variables (the clock of the day, the
// current task's and call's values, the frame and pass counters, the
// title's settings) itself. Every other one lives with the subsystem that
// keeps its value, and the core asks through the functions below, each
// defined in its subsystem: a reader returns false for a number it does
// not keep, so the core asks them in turn. The core names the functions
// here and includes none of the subsystems' headers for them.
#pragma once

#include <cstdint>

namespace korvas {

struct Engine;

// The frame pacer (shell/frame_pacer.cpp): TIMER and the script timers.
bool ReadPacerInteger(Engine& engine, int32_t number, int64_t element, int64_t& value);

// The game windows (shell/windows.cpp): the desktop's size and depth, the
// pointer per window, the window requests, the last menu command, the
// dropped-file count.
bool ReadWindowInteger(Engine& engine, int32_t number, int64_t element, int64_t& value);
bool StoreWindowInteger(Engine& engine, int32_t number, int64_t element, int64_t value);

// The input state (shell/input.cpp): the last key and click, the per-key
// counters, presses and key indexes.
bool ReadInputInteger(Engine& engine, int32_t number, int64_t element, int64_t& value);
bool StoreInputInteger(Engine& engine, int32_t number, int64_t element, int64_t value);
// The per-key counters, presses and key indexes alone: what the compact
// expression forms read every frame.
bool ReadKeyVariable(Engine& engine, int32_t number, int64_t element, int64_t& value);

// The storage settings (storage/settings.cpp): the data folder's
// writability, the save location, the display switch.
bool ReadStorageInteger(Engine& engine, int32_t number, int64_t element, int64_t& value);

// The sound system (audio/sound_engine.cpp): whether sound is available.
bool ReadSoundInteger(Engine& engine, int32_t number, int64_t element, int64_t& value);

}  // namespace korvas
