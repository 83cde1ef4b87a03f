#include "core/engine.h"
#include "shell/widgets.h"

#include <chrono>

#include "base/sjis.h"
#include "base/text_codec.h"
#include "storage/settings.h"
#include "platform/files.h"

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

// The paths of step 2: the executable, the game folder and the lock names.
// The engine executable serves many titles here, so the instance is the
// executable together with its game folder.
void ResolvePaths(Engine& engine) {
  engine.executablePath = engine.platform.ExecutablePath();
  std::string folder = engine.options.gameFolder;
  if (folder.empty()) {
    size_t slash = engine.executablePath.rfind('/');
    folder = slash == std::string::npos ? "." : engine.executablePath.substr(0, slash);
  }
  if (std::string real = CanonicalPath(folder); !real.empty()) folder = real;
  if (folder.empty() || folder.back() != '/') folder += '/';
  engine.gameFolder = folder;
  engine.instanceName = LockName(engine.executablePath) + "|" + LockName(folder);
  engine.folderLockName = LockName(folder);
  engine.dataFolder = engine.platform.DataFolder();
  engine.documentsFolder = engine.platform.DocumentsFolder();
}

void TakeCommandLine(Engine& engine) {
  const auto& args = engine.options.scriptArguments;
  engine.commandLine[0] = engine.executablePath;
  engine.argumentCount = static_cast<int>(std::min<size_t>(args.size(), 8));
  for (int i = 1; i <= 8; ++i) {
    engine.commandLine[i] = i <= engine.argumentCount ? Utf8ToSjis(args[static_cast<size_t>(i - 1)]) : "";
  }
}

// "/zqcfg" and "/info" as the first argument; true: start-up ends here.
bool StartupSwitches(Engine& engine) {
  if (engine.argumentCount < 1) return false;
  const std::string& first = engine.commandLine[1];
  if (SjisEqualsNoCase(first, "/zqcfg")) {
    std::string tool = engine.gameFolder + kSettingsTool;
    ProcessOptions options;
    options.workingDirectory = engine.gameFolder;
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
  if (engine.closeRequested) engine.running = false;
}

// The frame step with the `--frames` limit: a run of N frames ends normally.
bool CountedFrameStep(Engine& engine) {
  bool end = FrameStep(engine);
  if (engine.options.frames >= 0 && engine.frameCounter >= static_cast<uint64_t>(engine.options.frames)) return true;
  return end;
}

void FrameThreadMain(Engine* enginePointer) {
  Engine& engine = *enginePointer;
  {
    std::lock_guard lock(engine.globalLock);
    engine.frameThreadDone = 0;
  }
  while (!CountedFrameStep(engine)) {
  }
  engine.RequestQuit();
  std::lock_guard lock(engine.globalLock);
  engine.frameThreadDone = 1;
}

// Polls on the engine's clock: the headless clock must move for the sound
// thread's last wait, and the thread reports its end while it is still on
// the clock, so the wait ends at the same moment on every run.
void WaitForThread(Engine& engine, int Engine::*done) {
  for (;;) {
    {
      std::lock_guard lock(engine.globalLock);
      if (engine.*done != 0) return;
    }
    engine.platform.Sleep(1);
  }
}

bool DrawingAllowed(Engine& engine) { return !engine.skipDrawing && !MovieOccupiesWindow(engine); }

}  // namespace

Engine::Engine(Platform& platform, EngineOptions options) : platform(platform), options(std::move(options)) {
  trace.Open(this->options.trace);
}

Engine::~Engine() = default;

void Engine::RequestQuit() {
  quit = true;
  closeRequested = true;
}

void EndRunWithFailure(Engine& engine, std::string_view what) {
  if (engine.failure.empty()) engine.failure = what;
  Trace(engine, "the run ends: %.*s", static_cast<int>(what.size()), what.data());
  engine.quit = true;
}

void StartFrameThread(Engine& engine) { engine.frameThread = std::thread(FrameThreadMain, &engine); }

int InitEngine(Engine& engine) {
  Platform& platform = engine.platform;
  TakeCommandLine(engine);
  if (LoadSavedSettings(engine) != 0) return kInitFailed;
  SelectBlendKernels(engine);
  SelectImageOpKernels(engine);

  engine.osCode = 255;  // a system the table does not list: a newer one
  engine.processorCount = platform.ProcessorCount();
  ReadDisplayCapabilities(engine);
  if (engine.osCode >= 1 && engine.osCode <= 19) {
    ShowPlainMessage(engine, kErrorCaption, kOldSystemText);
    return kInitFailed;
  }

  if (StartupSwitches(engine)) return kInitEndQuietly;
  if (LoadPackTable(engine) != 0) return kInitFailed;

  if (!engine.packs.appendedMode) {
    engine.locks.folder = platform.TryLock(engine.folderLockName);
    if (!engine.locks.folder) {
      platform.RequestActivation(engine.folderLockName);
      engine.locks.ReleaseAll();
      return kInitEndQuietly;
    }
    platform.ListenForActivation(engine.folderLockName);
    engine.locks.instance.reset();
  }

  if (engine.packs.releaseMode) {
    engine.dataFolder = engine.gameFolder;
  } else if (LinkCompiler(engine) != 0) {
    return kInitFailed;
  }

  // One-time tables: the generator behind MATH's random numbers.
  engine.interp.random.seed(platform.Milliseconds());

  if (CheckBaseFolderWritable(engine) != 0) return kInitFailed;
  if (InitGameWindows(engine) != 0) return kInitFailed;
  if (LoadEngineConfiguration(engine) != 0) return kInitFailed;
  engine.threaded = engine.config.threaded;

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
  engine.startTime = Now().seconds;

  if (LoadCompiledScripts(engine) != 0) {
    engine.RequestQuit();
    return kInitFailed;
  }
  StartImageWorkers(engine);
  if (StartSoundThread(engine) != 0) return kInitFailed;
  if (engine.threaded) StartFrameThread(engine);
  EnterInitialScreenState(engine);
  StartScriptClocks(engine);
  return 0;
}

bool FrameStep(Engine& engine) {
  ++engine.frameCounter;
  if (engine.frameSuspended) {
    // The exit confirmation is open on the main thread; a frame thread
    // waits for it without spinning.
    engine.platform.Sleep(1);
    return false;
  }
  if (engine.quit) return true;
  if (engine.repaintCountdown > 0) --engine.repaintCountdown;
  if (engine.frameStyleCountdown > 0 && --engine.frameStyleCountdown == 0 && !engine.config.resizable) {
    engine.platform.SetWindowResizable(engine.windows.slots[0].handle, false);
  }

  InputStep(engine);
  SoundFrameStep(engine);
  MovieFrameStep(engine);

  do {
    engine.rerun = 0;
    ++engine.passCounter;
    RunTaskTree(engine, engine.interp.tasks.root());
    // Between passes no task is current (errors then carry no location),
    // and tasks ended in the pass are freed.
    engine.interp.task = nullptr;
    engine.interp.node = nullptr;
    engine.interp.tasks.FreeRetired();
    if (engine.quit) return true;
  } while (engine.rerun != 0);

  UpdateLayers(engine);

  const bool draw = DrawingAllowed(engine);
  if (draw) {
    for (int i = 0; i < 4; ++i) {
      if (RenderGameWindow(engine, i)) return true;
    }
  }

  if (!engine.firstFrameShown) {
    engine.firstFrameShown = true;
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

  engine.skipDrawing = skipNext;
  ShowPendingPopupMenu(engine);
  PresentMenuBarStrip(engine);
  return engine.quit;
}

// The main thread's idle wait while a frame thread runs or the run ends:
// real time, so that the frame wait alone moves the headless clock.
void IdleMainThread() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

void MainLoop(Engine& engine) {
  Pump(engine);
  while (engine.running) {
    if (engine.quit) {
      IdleMainThread();
    } else {
      PollInput(engine);
      if (engine.threaded) {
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
    engine.quit = true;
    WaitForThread(engine, &Engine::soundThreadDone);
  }
  StopSoundThread(engine);
  if (engine.frameThread.joinable()) {
    engine.quit = true;
    WaitForThread(engine, &Engine::frameThreadDone);
    engine.frameThread.join();
  }
  engine.quit = true;
  StopImageWorkers(engine);
  CloseMoviePlayers(engine);
  ReleaseSoundDevice(engine);
  engine.platform.SetCursorVisible(true);
  CloseGameWindows(engine);
}

int RunEngine(Engine& engine) {
  Platform& platform = engine.platform;
  engine.locks.startup = TakeStartupLock(platform);
  if (!engine.locks.startup) return kExitNormal;

  ResolvePaths(engine);
  engine.locks.instance = platform.TryLock(engine.instanceName);
  if (!engine.locks.instance) {
    platform.RequestActivation(engine.folderLockName);
    engine.locks.ReleaseAll();
    return kExitNormal;
  }
  engine.locks.startup.reset();

  if (ProbeAppendedArchive(engine) == AppendedProbe::kRefused) {
    engine.locks.ReleaseAll();
    return kExitNormal;
  }
  if (engine.packs.screenSaverDataSize != 0 && ScreenSaverStart(engine)) {
    engine.locks.ReleaseAll();
    return kExitNormal;
  }

  int init = InitEngine(engine);
  int status = kExitNormal;
  if (init == 0) {
    MainLoop(engine);
    if (!engine.options.screenshot.empty() && !WriteScreenshot(engine, engine.options.screenshot)) {
      std::fprintf(stderr, "korvas: cannot write the screenshot %s\n", engine.options.screenshot.c_str());
    }
    if (!engine.options.dumpVars.empty() && !DumpVariables(engine, engine.options.dumpVars)) {
      std::fprintf(stderr, "korvas: cannot write %s\n", engine.options.dumpVars.c_str());
    }
    if (!engine.failure.empty()) std::fprintf(stderr, "korvas: %s\n", engine.failure.c_str());
    if (engine.errors.fatalReported || !engine.failure.empty() || SoundFailed(engine)) status = kExitFatalError;
  } else if (init == kInitFailed) {
    status = kExitStartupFailed;
    if (!engine.startupProblem.empty()) std::fprintf(stderr, "korvas: %s\n", engine.startupProblem.c_str());
  }
  Shutdown(engine);
  engine.locks.ReleaseAll();

  if (engine.relaunch) {
    ProcessOptions options;
    options.detached = true;
    if (!platform.StartProcess(engine.executablePath, engine.options.processArguments, options)) {
      Trace(engine, "relaunch failed: %s", engine.executablePath.c_str());
    }
  }
  return status;
}

}  // namespace korvas
