// korvas: the run-time. Engine options come first and start with "--";
// everything else (and everything after "--") is the title's own command
// line, so "/zqcfg" and "/info" still reach the engine as the first argument.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/title_chooser.h"
#include "core/engine.h"
#include "devmode/compiler_link.h"

namespace {

constexpr const char* kUsage =
    "usage: korvas [engine options] [--] [script arguments]\n"
    "\n"
    "Runs the title in the game folder.\n"
    "\n"
    "engine options:\n"
    "  --game DIR            the game folder (default: the folder of the executable)\n"
    "  --backend NAME        the platform backend (below; default sdl)\n"
    "  --headless            the same as --backend headless: no window, a virtual\n"
    "                        clock, frames kept in memory\n"
    "  --frames N            end normally after N frame steps\n"
    "  --screenshot FILE     at exit, write the last frame of window 0 as PNG\n"
    "  --screenshot-at FRAME:FILE\n"
    "                        after frame step FRAME (1 is the first, counted as\n"
    "                        --frames counts), write window 0 as PNG; repeatable\n"
    "  --dump-vars FILE      at exit, write every user variable as JSON ('-' = stdout)\n"
    "  --trace FILE          write the diagnostic trace there ('-' = stderr)\n"
    "  --input FILE          headless: timed input events to replay\n"
    "  --audio-out FILE      headless: write the mixed sound as WAV\n"
    "  --no-reload           development mode: do not compile and reload saved\n"
    "                        scripts while the title runs\n"
    "  --help, --version\n"
    "\n"
    "exit status: 0 normal end, 1 start-up failed, 2 bad engine options,\n"
    "3 a failure ended the run (said on stderr)\n";

bool TakeValue(int argc, char** argv, int& i, std::string& out) {
  if (i + 1 >= argc) {
    std::fprintf(stderr, "korvas: %s needs a value\n", argv[i]);
    return false;
  }
  out = argv[++i];
  return true;
}

// A whole decimal number from `min` up; false for anything else.
bool ParseCount(const std::string& text, long long min, long long& out) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  out = std::strtoll(text.c_str(), nullptr, 10);
  return errno == 0 && out >= min;
}

// "FRAME:FILE", split at the first colon (the file name may hold more).
bool ParseFrameScreenshot(const std::string& spec, korvas::FrameScreenshot& out) {
  const size_t colon = spec.find(':');
  if (colon == std::string::npos || colon + 1 == spec.size()) return false;
  long long frame = 0;
  if (!ParseCount(spec.substr(0, colon), 1, frame)) return false;
  out.frame = frame;
  out.path = spec.substr(colon + 1);
  return true;
}

// The input file is read when the backend starts; one that cannot be read
// is a mistake on the command line, said before the run.
bool InputFileReadable(const std::string& path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    std::fprintf(stderr, "korvas: --input %s is a folder, not an input file\n", path.c_str());
    return false;
  }
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    std::fprintf(stderr, "korvas: cannot read the input file %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  std::fclose(f);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  korvas::EngineOptions options;
  bool liveReload = true;
  int i = 1;
  for (; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg.substr(0, 2) != "--") break;
    std::string value;
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      std::fputs("\nbackends:\n", stdout);
      for (const korvas::BackendRow& row : korvas::Backends()) {
        std::printf("  %-20.*s  %.*s\n", static_cast<int>(row.name.size()), row.name.data(),
                    static_cast<int>(row.meaning.size()), row.meaning.data());
      }
      return korvas::kExitNormal;
    } else if (arg == "--version") {
      std::printf("korvas %s\n", KORVAS_VERSION);
      return korvas::kExitNormal;
    } else if (arg == "--headless") {
      options.backend = korvas::Backend::kHeadless;
    } else if (arg == "--backend") {
      if (!TakeValue(argc, argv, i, value)) return korvas::kExitBadOptions;
      const korvas::BackendRow* row = korvas::FindBackend(value);
      if (!row) {
        std::fprintf(stderr, "korvas: no backend is named '%s' (see --help)\n", value.c_str());
        return korvas::kExitBadOptions;
      }
      options.backend = row->backend;
    } else if (arg == "--game") {
      if (!TakeValue(argc, argv, i, options.gameFolder)) return korvas::kExitBadOptions;
    } else if (arg == "--frames") {
      if (!TakeValue(argc, argv, i, value)) return korvas::kExitBadOptions;
      long long n = 0;
      if (!ParseCount(value, 0, n)) {
        std::fprintf(stderr, "korvas: --frames wants a count, not '%s'\n", value.c_str());
        return korvas::kExitBadOptions;
      }
      options.frames = n;
    } else if (arg == "--screenshot") {
      if (!TakeValue(argc, argv, i, options.screenshot)) return korvas::kExitBadOptions;
    } else if (arg == "--screenshot-at") {
      if (!TakeValue(argc, argv, i, value)) return korvas::kExitBadOptions;
      korvas::FrameScreenshot shot;
      if (!ParseFrameScreenshot(value, shot)) {
        std::fprintf(stderr, "korvas: --screenshot-at wants FRAME:FILE with a frame step from 1, not '%s'\n",
                     value.c_str());
        return korvas::kExitBadOptions;
      }
      options.frameScreenshots.push_back(std::move(shot));
    } else if (arg == "--dump-vars") {
      if (!TakeValue(argc, argv, i, options.dumpVars)) return korvas::kExitBadOptions;
    } else if (arg == "--trace") {
      if (!TakeValue(argc, argv, i, options.trace)) return korvas::kExitBadOptions;
    } else if (arg == "--input") {
      if (!TakeValue(argc, argv, i, options.inputScript)) return korvas::kExitBadOptions;
    } else if (arg == "--no-reload") {
      liveReload = false;
    } else if (arg == "--audio-out") {
      if (!TakeValue(argc, argv, i, options.audioCapture)) return korvas::kExitBadOptions;
    } else {
      std::fprintf(stderr, "korvas: unknown option %s (see --help)\n", argv[i]);
      return korvas::kExitBadOptions;
    }
  }
  for (; i < argc; ++i) options.scriptArguments.emplace_back(argv[i]);
  // Paths of the engine options mean what they meant where korvas was started.
  for (std::string* path : {&options.gameFolder, &options.screenshot, &options.inputScript, &options.audioCapture}) {
    if (!path->empty()) *path = std::filesystem::absolute(*path).string();
  }
  // "-" is a standard stream: stdout for the variables, stderr for the trace.
  for (std::string* path : {&options.dumpVars, &options.trace}) {
    if (!path->empty() && *path != "-") *path = std::filesystem::absolute(*path).string();
  }
  for (korvas::FrameScreenshot& shot : options.frameScreenshots) {
    shot.path = std::filesystem::absolute(shot.path).string();
  }
  std::stable_sort(options.frameScreenshots.begin(), options.frameScreenshots.end(),
                   [](const korvas::FrameScreenshot& a, const korvas::FrameScreenshot& b) { return a.frame < b.frame; });
  if (!options.inputScript.empty() && !InputFileReadable(options.inputScript)) return korvas::kExitBadOptions;
  for (int k = 1; k < argc; ++k) options.processArguments.emplace_back(argv[k]);

  korvas::HeadlessOptions headless{options.inputScript, options.audioCapture};
  std::unique_ptr<korvas::Platform> platform = korvas::CreatePlatform(options.backend, headless);
  if (!platform) {
    std::fprintf(stderr, "korvas: no display available; use --headless\n");
    return korvas::kExitStartupFailed;
  }
  // Without a title to run, the player is asked for one.
  if (const int status = korvas::SettleTitleFolder(*platform, options); status >= 0) return status;
  korvas::Engine engine(*platform, std::move(options));
  engine.compilerLink.reload.enabled = liveReload;
  return korvas::RunEngine(engine);
}
