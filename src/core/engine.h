// The engine: one object that owns the state of every subsystem.
//
// Nothing mutable in the engine is global. An `Engine` holds the run's flags
// and counters, and one member per subsystem, constructed in start-up order;
// everything else receives the engine by reference. Tests build several
// engines in one process, each on its own platform backend.
//
// The life of a run:
//
//   RunEngine            process entry: locks, paths, the appended-archive
//    ├ InitEngine        probe, then InitEngine, the main loop, Shutdown and
//    ├ main loop         an optional relaunch
//    │  └ FrameStep      input, script passes, layer update, render, frame
//    │                   wait, present, dirty marks
//    └ Shutdown          threads first, then devices, windows and locks
//
// The hub holds parts, not loose fields: the process's facts, the run's
// state, the threads' flags, then the subsystems. The script machine sits in
// the hub itself; the other subsystems are declared here only by name, so a
// change to one subsystem's header rebuilds what uses it, not the engine.
//
// Threads: the frame step (main thread, or the frame thread in threaded mode)
// owns the interpreter, variables, object trees and layers. The sound thread
// and the image workers touch only what their subsystems hand them. The
// global lock (`threads.globalLock`) guards what `ThreadState` lists.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/errors.h"
#include "core/evaluator.h"
#include "core/interpreter.h"
#include "core/script_image.h"
#include "core/variables.h"
#include "devmode/trace.h"
#include "platform/platform.h"

namespace korvas {

// The subsystems outside the core, each declared in its own header: a
// source file includes the headers of the subsystems it uses.
struct FileSources;
struct StorageSettings;
struct PackTable;
struct SaveState;
struct CompilerLink;
struct WindowSystem;
struct MenuSystem;
struct FramePacer;
struct InputState;
struct LayerSystem;
struct TextSystem;
struct Compositor;
struct ImageOpsState;
struct WorkerPool;
struct SoundSystem;
struct MovieSystem;
class FontService;

// A picture of window 0 to write after frame step `frame` (counted as
// `--frames` counts them, from 1): the picture `--frames N --screenshot`
// writes for N = frame.
struct FrameScreenshot {
  int64_t frame = 1;
  std::string path;
};

// Engine options from the command line (before the script arguments).
struct EngineOptions {
  std::string gameFolder;      // --game; empty: the executable's folder
  Backend backend = Backend::kSdl;  // --backend NAME, --headless
  int64_t frames = -1;         // --frames: end after this many frame steps
  std::string screenshot;      // --screenshot: window 0 at exit, as PNG
  std::vector<FrameScreenshot> frameScreenshots;  // --screenshot-at, by frame
  std::string dumpVars;        // --dump-vars: user variables at exit, as JSON; "-" for stdout
  std::string trace;           // --trace: "-" for stderr
  std::string inputScript;     // --input: headless input events
  std::string audioCapture;    // --audio-out: headless PCM as WAV
  std::vector<std::string> scriptArguments;  // the title's command line
  std::vector<std::string> processArguments; // everything after the program name (relaunch)
};

// The three named locks: start-up, instance and folder.
struct ProcessLocks {
  std::unique_ptr<NamedLock> startup;
  std::unique_ptr<NamedLock> instance;
  std::unique_ptr<NamedLock> folder;
  void ReleaseAll() {
    folder.reset();
    instance.reset();
    startup.reset();
  }
};

// What the process learns once at start-up: where it runs, what it was
// given and the machine under it.
struct ProcessFacts {
  std::string executablePath;   // as the system reports it
  std::string gameFolder;       // always ends in '/'
  std::string instanceName;     // executable path and game folder, '/' → ':'
  std::string folderLockName;   // game folder, '/' → ':'
  std::string dataFolder;       // the user's application data folder
  std::string documentsFolder;
  ProcessLocks locks;
  // The title's command line: [0] the program name, [1..8] arguments
  // (missing ones empty) and how many were given.
  std::string commandLine[9];
  int argumentCount = 0;
  uint8_t osCode = 255;
  int processorCount = 1;
  int64_t startTime = 0;  // local time at start, seconds since the epoch
};

// The run from the first frame to its end: whether it goes on, how it
// ends, and the frame step's counters.
struct RunState {
  std::atomic<bool> running{true};
  std::atomic<bool> quit{false};
  std::atomic<bool> frameSuspended{false};  // the exit confirmation is open
  std::atomic<bool> closeRequested{false};  // RequestQuit: the main window is to close
  bool threaded = false;                    // the frame step runs on its own thread
  bool relaunch = false;                    // start the engine again after the run
  uint64_t frameCounter = 0;
  uint64_t passCounter = 0;
  int rerun = 0;                // another script pass in this frame
  bool skipDrawing = false;     // the frame wait fell behind: draw nothing next frame
  bool firstFrameShown = false;
  int repaintCountdown = 0;
  int frameStyleCountdown = 0;  // frames until a fixed-size window loses its resize border
  // Why the run was ended by a failure that has no error number (a message
  // of the system's own, a file that could not be read): the exit status is
  // then 3, as after a fatal error. Empty for a normal end.
  std::string failure;
  // Why start-up failed, in one line for the command line (UTF-8); empty
  // when a dialog already said it.
  std::string startupProblem;
};

// The threads beside the frame step's own, and the one process-wide lock.
// The lock guards the thread-done flags (-1 never started, 0 running, 1
// finished), the sound queue, the sound tree's links and objects, the
// dropped files and the pending pop-up menu.
struct ThreadState {
  std::mutex globalLock;
  int frameThreadDone = -1;
  int soundThreadDone = -1;
  std::thread frameThread;
};

struct Engine {
  Engine(Platform& platform, EngineOptions options);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  Platform& platform;
  EngineOptions options;
  ProcessFacts process;
  RunState run;
  ThreadState threads;

 private:
  struct Subsystems;
  std::unique_ptr<Subsystems> subsystems_;

 public:
  // --- subsystems, in start-up order ---------------------------------------
  TraceSink trace;
  ErrorReporter errors;
  FileSources& files;
  StorageSettings& settings;
  PackTable& packs;
  SaveState& saves;
  CompilerLink& compilerLink;
  EngineConfig config;
  WindowSystem& windows;
  MenuSystem& menus;
  FramePacer& pacer;
  InputState& input;
  LayerSystem& layers;
  std::unique_ptr<FontService> fonts;  // the system's fonts, opened by the text start-up
  TextSystem& text;
  Compositor& compositor;
  ImageOpsState& imageOps;
  WorkerPool& workers;
  SoundSystem& sound;
  MovieSystem& movie;
  // The script machine, kept in the hub itself: every command reaches it.
  CommandTable commands;
  ScriptImage scripts;
  Variables variables;
  Evaluator evaluator;
  Interpreter interp;

  // Sets the quit flag and asks the main window to close.
  void RequestQuit();
};

// Ends the run because of a failure told by a message rather than an error
// number (see `Engine::failure`); the first failure of a run is kept.
void EndRunWithFailure(Engine& engine, std::string_view what);

// The whole life of a run: locks, start-up, main loop, shutdown, relaunch.
// Returns the process exit status.
int RunEngine(Engine& engine);

int InitEngine(Engine& engine);
// One frame; true asks the caller to end the engine.
bool FrameStep(Engine& engine);
void MainLoop(Engine& engine);
// Threaded mode: the frame step runs on its own thread until it asks to end.
void StartFrameThread(Engine& engine);
void Shutdown(Engine& engine);

// Exit statuses of the `korvas` command.
inline constexpr int kExitNormal = 0;
inline constexpr int kExitStartupFailed = 1;
inline constexpr int kExitBadOptions = 2;
inline constexpr int kExitFatalError = 3;

}  // namespace korvas
