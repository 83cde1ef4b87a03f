#include "core/engine.h"

#include <chrono>

#include "audio/movie.h"
#include "audio/sound.h"
#include "base/sjis.h"
#include "base/text_codec.h"
#include "devmode/compiler_link.h"
#include "devmode/live_reload.h"
#include "graphics/compositor.h"
#include "graphics/image_ops.h"
#include "graphics/layer.h"
#include "graphics/text.h"
#include "graphics/workers.h"
#include "platform/files.h"
#include "platform/fonts.h"
#include "shell/frame_pacer.h"
#include "shell/input.h"
#include "shell/menus.h"
#include "shell/presentation.h"
#include "shell/widgets.h"
#include "shell/windows.h"
#include "storage/file_sources.h"
#include "storage/pack_archive.h"
#include "storage/save_file.h"
#include "storage/settings.h"

namespace korvas {
namespace {

constexpr const char* kStartupLockName = "korvas1";
constexpr const char* kErrorCaption = "エラー";
constexpr const char* kOldSystemText = "Windows95/NT3.5/NT4 では起動できません。";
constexpr const char* kNoWindowText = "ウィンドウが生成できませんでした。";
constexpr const char* kSettingsTool = "エンジン設定";

// Result of InitEngine beyond plain success.
constexpr int kInitEndQuietly = 1;  // nothing more to do (another engine runs this title, a start-up switch): exit 0
constexpr int kInitFailed = -1;

void ShowPlainMessage(Engine& engine, const char* caption, const char* text) {
  MessageBoxDesc box;
  box.owner = engine.windows.slots[0].handle;
  box.caption = caption;
  box.text = text;
  box.icon = MessageBoxIcon::kError;
  engine.platform.ShowMessageBox(box);
}

std::string LockName(std::string path) {
  for (char& c : path) {
    if (c == '/') c = ':';
  }
  return path;
}

// The paths of the run: the executable, the game folder and the lock names.
// The engine executable serves many titles here, so the instance is the
// executable together with its game folder.
void ResolvePaths(Engine& engine) {
  engine.process.executablePath = engine.platform.ExecutablePath();
  std::string folder = engine.options.gameFolder;
  if (folder.empty()) {
    size_t slash = engine.process.executablePath.rfind('/');
    folder = slash == std::string::npos ? "." : engine.process.executablePath.substr(0, slash);
  }
  if (std::string real = CanonicalPath(folder); !real.empty()) folder = real;
  if (folder.empty() || folder.back() != '/') folder += '/';
  engine.process.gameFolder = folder;
  engine.process.instanceName = LockName(engine.process.executablePath) + "|" + LockName(folder);
  engine.process.folderLockName = LockName(folder);
  engine.process.dataFolder = engine.platform.DataFolder();
  engine.process.documentsFolder = engine.platform.DocumentsFolder();
}

void TakeCommandLine(Engine& engine) {
  const auto& args = engine.options.scriptArguments;
  engine.process.commandLine[0] = engine.process.executablePath;
  engine.process.argumentCount = static_cast<int>(std::min<size_t>(args.size(), 8));
  for (int i = 1; i <= 8; ++i) {
    engine.process.commandLine[i] = i <= engine.process.argumentCount ? Utf8ToSjis(args[static_cast<size_t>(i - 1)]) : "";
  }
}

// "/zqcfg" and "/info" as the first argument; true: start-up ends here.
bool StartupSwitches(Engine& engine) {
  if (engine.process.argumentCount < 1) return false;
  const std::string& first = engine.process.commandLine[1];
  if (SjisEqualsNoCase(first, "/zqcfg")) {
    std::string tool = engine.process.gameFolder + kSettingsTool;
    ProcessOptions options;
    options.workingDirectory = engine.process.gameFolder;
    options.detached = true;
    if (!engine.platform.StartProcess(tool, {"/zqcfg"}, options)) {
      Trace(engine, "cannot start the settings tool %s", tool.c_str());
    }
    return true;
  }
  if (SjisEqualsNoCase(first, "/info")) {
    engine.errors.caption = "License Information";
    ReportErrorPlainNoArgs(engine, kErrorLicence, Fatal::kYes);
    return true;
  }
  return false;
}

// The start-up lock only serialises the start of two engines: a second
// start waits its turn (a few milliseconds) instead of ending unseen.
std::unique_ptr<NamedLock> TakeStartupLock(Platform& platform) {
  using namespace std::chrono_literals;
  const auto giveUp = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    if (auto lock = platform.TryLock(kStartupLockName)) return lock;
    if (std::chrono::steady_clock::now() >= giveUp) return nullptr;
    std::this_thread::sleep_for(5ms);
  }
}

void Pump(Engine& engine) {
  PlatformEvent event;
  while (engine.platform.PollEvent(event)) HandleWindowEvent(engine, event);
  if (engine.run.closeRequested) engine.run.running = false;
}

// The frame step with the `--frames` limit: a run of N frames ends normally.
// The `--screenshot-at` pictures of the step are written after it.
bool CountedFrameStep(Engine& engine) {
  bool end = FrameStep(engine);
  if (!engine.options.frameScreenshots.empty()) WriteFrameScreenshots(engine);
  if (engine.options.frames >= 0 && engine.run.frameCounter >= static_cast<uint64_t>(engine.options.frames)) return true;
  return end;
}

void FrameThreadMain(Engine* enginePointer) {
  Engine& engine = *enginePointer;
  {
    std::lock_guard lock(engine.threads.globalLock);
    engine.threads.frameThreadDone = 0;
  }
  while (!CountedFrameStep(engine)) {
  }
  engine.RequestQuit();
  std::lock_guard lock(engine.threads.globalLock);
  engine.threads.frameThreadDone = 1;
}

// Polls on the engine's clock: the headless clock must move for the sound
// thread's last wait, and the thread reports its end while it is still on
// the clock, so the wait ends at the same moment on every run.
void WaitForThread(Engine& engine, int ThreadState::*done) {
  for (;;) {
    {
      std::lock_guard lock(engine.threads.globalLock);
      if (engine.threads.*done != 0) return;
    }
    engine.platform.Sleep(1);
  }
}

bool DrawingAllowed(Engine& engine) { return !engine.run.skipDrawing && !MovieOccupiesWindow(engine); }

}  // namespace

// The subsystems the hub names only by type, constructed in start-up order
// and destroyed in the reverse order.
struct Engine::Subsystems {
  FileSources files;
  StorageSettings settings;
  PackTable packs;
  SaveState saves;
  CompilerLink compilerLink;
  WindowSystem windows;
  MenuSystem menus;
  FramePacer pacer;
  InputState input;
  LayerSystem layers;
  TextSystem text;
  Compositor compositor;
  ImageOpsState imageOps;
  WorkerPool workers;
  SoundSystem sound;
  MovieSystem movie;
};

Engine::Engine(Platform& platform, EngineOptions options)
    : platform(platform),
      options(std::move(options)),
      subsystems_(std::make_unique<Subsystems>()),
      files(subsystems_->files),
      settings(subsystems_->settings),
      packs(subsystems_->packs),
      saves(subsystems_->saves),
      compilerLink(subsystems_->compilerLink),
      windows(subsystems_->windows),
      menus(subsystems_->menus),
      pacer(subsystems_->pacer),
      input(subsystems_->input),
      layers(subsystems_->layers),
      text(subsystems_->text),
      compositor(subsystems_->compositor),
      imageOps(subsystems_->imageOps),
      workers(subsystems_->workers),
      sound(subsystems_->sound),
      movie(subsystems_->movie) {
  trace.Open(this->options.trace);
}

// The script machine and the fonts go before the other subsystems, as the
// order of the members says; the subsystems then in reverse start-up order.
Engine::~Engine() = default;

void Engine::RequestQuit() {
  run.quit = true;
  run.closeRequested = true;
}

void EndRunWithFailure(Engine& engine, std::string_view what) {
  if (engine.run.failure.empty()) engine.run.failure = what;
  Trace(engine, "the run ends: %.*s", static_cast<int>(what.size()), what.data());
  engine.run.quit = true;
}

void StartFrameThread(Engine& engine) { engine.threads.frameThread = std::thread(FrameThreadMain, &engine); }

int InitEngine(Engine& engine) {
  Platform& platform = engine.platform;
  TakeCommandLine(engine);
  if (LoadSavedSettings(engine) != 0) return kInitFailed;
  SelectBlendKernels(engine);
  SelectImageOpKernels(engine);

  engine.process.osCode = 255;  // a system the table does not list: a newer one
  engine.process.processorCount = platform.ProcessorCount();
  ReadDisplayCapabilities(engine);
  if (engine.process.osCode >= 1 && engine.process.osCode <= 19) {
    ShowPlainMessage(engine, kErrorCaption, kOldSystemText);
    return kInitFailed;
  }

  if (StartupSwitches(engine)) return kInitEndQuietly;
  if (LoadPackTable(engine) != 0) return kInitFailed;

  if (!engine.packs.appendedMode) {
    engine.process.locks.folder = platform.TryLock(engine.process.folderLockName);
    if (!engine.process.locks.folder) {
      platform.RequestActivation(engine.process.folderLockName);
      engine.process.locks.ReleaseAll();
      return kInitEndQuietly;
    }
    platform.ListenForActivation(engine.process.folderLockName);
    engine.process.locks.instance.reset();
  }

  if (engine.packs.releaseMode) {
    engine.process.dataFolder = engine.process.gameFolder;
  } else if (LinkCompiler(engine) != 0) {
    return kInitFailed;
  }

  // One-time tables: the generator behind MATH's random numbers.
  engine.interp.random.seed(platform.Milliseconds());

  if (CheckBaseFolderWritable(engine) != 0) return kInitFailed;
  if (InitGameWindows(engine) != 0) return kInitFailed;
  if (LoadEngineConfiguration(engine) != 0) return kInitFailed;
  engine.run.threaded = engine.config.threaded;

  if (CreateMainWindow(engine) != 0) {
    ShowPlainMessage(engine, kErrorCaption, kNoWindowText);
    return kInitFailed;
  }
  platform.SetCursorVisible(true);
  StartFrameClock(engine);
  InitInput(engine);

  InitLayerTree(engine);
  InitTaskTree(engine);
  InitText(engine);
  InitSoundTree(engine);
  if (engine.config.sound) InitSoundDevice(engine);
  engine.process.startTime = Now().seconds;

  if (LoadCompiledScripts(engine) != 0) {
    engine.RequestQuit();
    return kInitFailed;
  }
  StartLiveReload(engine);
  StartImageWorkers(engine);
  if (StartSoundThread(engine) != 0) return kInitFailed;
  if (engine.run.threaded) StartFrameThread(engine);
  EnterInitialScreenState(engine);
  StartScriptClocks(engine);
  return 0;
}

bool FrameStep(Engine& engine) {
  ++engine.run.frameCounter;
  if (engine.run.frameSuspended) {
    // The exit confirmation is open on the main thread; a frame thread
    // waits for it without spinning.
    engine.platform.Sleep(1);
    return false;
  }
  if (engine.run.quit) return true;
  if (engine.run.repaintCountdown > 0) --engine.run.repaintCountdown;
  if (engine.run.frameStyleCountdown > 0 && --engine.run.frameStyleCountdown == 0 && !engine.config.resizable) {
    engine.platform.SetWindowResizable(engine.windows.slots[0].handle, false);
  }

  InputStep(engine);
  SoundFrameStep(engine);
  MovieFrameStep(engine);

  do {
    engine.run.rerun = 0;
    ++engine.run.passCounter;
    RunTaskTree(engine, engine.interp.tasks.root());
    // Between passes no task is current (errors then carry no location),
    // and tasks ended in the pass are freed.
    engine.interp.task = nullptr;
    engine.interp.node = nullptr;
    engine.interp.tasks.FreeRetired();
    if (engine.run.quit) return true;
  } while (engine.run.rerun != 0);

  UpdateLayers(engine);

  const bool draw = DrawingAllowed(engine);
  if (draw) {
    for (int i = 0; i < 4; ++i) {
      if (RenderGameWindow(engine, i)) return true;
    }
  }

  if (!engine.run.firstFrameShown) {
    engine.run.firstFrameShown = true;
    GameWindow& main = engine.windows.slots[0];
    if (main.visible && main.handle != kNoWindow) engine.platform.ShowWindow(main.handle, true);
  }

  bool skipNext = FrameWait(engine);
  MenuBarStep(engine);

  if (draw) {
    for (int i = 0; i < 4; ++i) {
      if (PresentGameWindow(engine, i)) return true;
    }
    CountRenderedFrame(engine);
    ClearDirtyMarks(engine);
  } else if (MovieOccupiesWindow(engine) && PresentMovie(engine)) {
    return true;
  }

  engine.run.skipDrawing = skipNext;
  ShowPendingPopupMenu(engine);
  PresentMenuBarStrip(engine);
  // New code replaces the old only here, between two frames' script passes.
  LiveReloadStep(engine);
  return engine.run.quit;
}

// The main thread's idle wait while a frame thread runs or the run ends:
// real time, so that the frame wait alone moves the headless clock.
void IdleMainThread() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

void MainLoop(Engine& engine) {
  Pump(engine);
  while (engine.run.running) {
    if (engine.run.quit) {
      IdleMainThread();
    } else {
      PollInput(engine);
      if (engine.run.threaded) {
        IdleMainThread();
      } else if (CountedFrameStep(engine)) {
        engine.RequestQuit();
      }
    }
    Pump(engine);
  }
}

void Shutdown(Engine& engine) {
  if (engine.sound.threadStarted) {
    // The sound thread ends at the quit flag (a run ended by its caller
    // may not have set it).
    engine.run.quit = true;
    WaitForThread(engine, &ThreadState::soundThreadDone);
  }
  StopSoundThread(engine);
  if (engine.threads.frameThread.joinable()) {
    engine.run.quit = true;
    WaitForThread(engine, &ThreadState::frameThreadDone);
    engine.threads.frameThread.join();
  }
  engine.run.quit = true;
  StopImageWorkers(engine);
  CloseMoviePlayers(engine);
  ReleaseSoundDevice(engine);
  engine.platform.SetCursorVisible(true);
  CloseGameWindows(engine);
}

int RunEngine(Engine& engine) {
  Platform& platform = engine.platform;
  engine.process.locks.startup = TakeStartupLock(platform);
  if (!engine.process.locks.startup) return kExitNormal;

  ResolvePaths(engine);
  engine.process.locks.instance = platform.TryLock(engine.process.instanceName);
  if (!engine.process.locks.instance) {
    platform.RequestActivation(engine.process.folderLockName);
    engine.process.locks.ReleaseAll();
    return kExitNormal;
  }
  engine.process.locks.startup.reset();

  if (ProbeAppendedArchive(engine) == AppendedProbe::kRefused) {
    engine.process.locks.ReleaseAll();
    return kExitNormal;
  }
  if (engine.packs.screenSaverDataSize != 0 && ScreenSaverStart(engine)) {
    engine.process.locks.ReleaseAll();
    return kExitNormal;
  }

  int init = InitEngine(engine);
  int status = kExitNormal;
  if (init == 0) {
    MainLoop(engine);
    ReportMissedFrameScreenshots(engine);
    if (!engine.options.screenshot.empty() && !WriteScreenshot(engine, engine.options.screenshot)) {
      std::fprintf(stderr, "korvas: cannot write the screenshot %s\n", engine.options.screenshot.c_str());
    }
    if (!engine.options.dumpVars.empty() && !DumpVariables(engine, engine.options.dumpVars)) {
      std::fprintf(stderr, "korvas: cannot write %s\n", engine.options.dumpVars.c_str());
    }
    if (!engine.run.failure.empty()) std::fprintf(stderr, "korvas: %s\n", engine.run.failure.c_str());
    // A run shows one error dialog; an error after it that ends the run is
    // told here, so that the run never ends unexplained.
    if (engine.errors.fatalReported && !engine.errors.lastShown) {
      std::fprintf(stderr, "korvas: error %d ended the run: %s\n", static_cast<int>(engine.errors.lastNumber),
                   SjisToUtf8(engine.errors.lastMessage).c_str());
    }
    if (engine.errors.fatalReported || !engine.run.failure.empty() || SoundFailed(engine)) status = kExitFatalError;
  } else if (init == kInitFailed) {
    status = kExitStartupFailed;
    if (!engine.run.startupProblem.empty()) std::fprintf(stderr, "korvas: %s\n", engine.run.startupProblem.c_str());
  }
  Shutdown(engine);
  engine.process.locks.ReleaseAll();

  if (engine.run.relaunch) {
    ProcessOptions options;
    options.detached = true;
    if (!platform.StartProcess(engine.process.executablePath, engine.options.processArguments, options)) {
      Trace(engine, "relaunch failed: %s", engine.process.executablePath.c_str());
    }
  }
  return status;
}

}  // namespace korvas
