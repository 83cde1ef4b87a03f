// Live reload: while a title runs in development mode, a saved script is
// compiled again through the compiler link and its new code replaces the
// old at the end of the frame step, with the run's state kept.
//
// The watcher (platform/file_watcher.h) reports changed files; the frame
// step collects the `.kvs` among them and acts once the sources have been
// quiet for kQuietMilliseconds on the engine's clock (an editor's save is
// often a temporary file, a write and a rename; several saves close
// together give one reload). The clock is the platform's, so a headless
// run, whose clock moves one frame at a time, reloads at the same frame on
// every run.
//
// A reload is all or nothing: the compiled files are parsed and checked in
// full before anything of the run changes. Then the scripts, labels and
// variable table are replaced, the variables keep their values by name,
// and every task is moved into the new code: a task whose position (or a
// call it returns from) lies in a changed script continues at the last
// label it passed there, found again by name. docs/live-reload.md tells
// the rules a title's developer sees.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_watcher.h"

namespace korvas {

struct Engine;

inline constexpr uint32_t kQuietMilliseconds = 100;

struct LiveReload {
  bool enabled = true;  // `korvas --no-reload` turns it off
  std::unique_ptr<FileWatcher> watcher;
  std::vector<std::string> pending;  // changed sources since the last reload (absolute)
  uint32_t lastChange = 0;           // the engine's clock at the last change seen
  int reloads = 0;                   // reloads applied
  int failures = 0;                  // reloads refused (a compile error, damaged files)
};

// Starts watching the game folder when the run is in development mode and
// live reload is on.
void StartLiveReload(Engine& engine);

// The end of a frame step: takes the watcher's news and reloads when the
// sources have settled.
void LiveReloadStep(Engine& engine);

// Compiles the title through the link and, on success, puts the new code in
// place. True when the new code runs; false when the old one stays (told on
// stderr and in the trace).
bool ReloadTitle(Engine& engine);

}  // namespace korvas
