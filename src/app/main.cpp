// korvas: the run-time. Engine options come first and start with "--";
// everything else (and everything after "--") is the title's own command
// line, so "/zqcfg" and "/info" still reach the engine as the first argument.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/engine.h"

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
    "  --dump-vars FILE      at exit, write every user variable as JSON\n"
    "  --trace FILE          write the diagnostic trace there ('-' = stderr)\n"
    "  --input FILE          headless: timed input events to replay\n"
    "  --audio-out FILE      headless: write the mixed sound as WAV\n"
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

}  // namespace

int main(int argc, char** argv) {
  korvas::EngineOptions options;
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
      char* end = nullptr;
      long long n = std::strtoll(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || n < 0) {
        std::fprintf(stderr, "korvas: --frames wants a count, not '%s'\n", value.c_str());
        return korvas::kExitBadOptions;
      }
      options.frames = n;
    } else if (arg == "--screenshot") {
      if (!TakeValue(argc, argv, i, options.screenshot)) return korvas::kExitBadOptions;
    } else if (arg == "--dump-vars") {
      if (!TakeValue(argc, argv, i, options.dumpVars)) return korvas::kExitBadOptions;
    } else if (arg == "--trace") {
      if (!TakeValue(argc, argv, i, options.trace)) return korvas::kExitBadOptions;
    } else if (arg == "--input") {
      if (!TakeValue(argc, argv, i, options.inputScript)) return korvas::kExitBadOptions;
    } else if (arg == "--audio-out") {
      if (!TakeValue(argc, argv, i, options.audioCapture)) return korvas::kExitBadOptions;
    } else {
      std::fprintf(stderr, "korvas: unknown option %s (see --help)\n", argv[i]);
      return korvas::kExitBadOptions;
    }
  }
  for (; i < argc; ++i) options.scriptArguments.emplace_back(argv[i]);
  // Paths of the engine options mean what they meant where korvas was started.
  for (std::string* path : {&options.gameFolder, &options.screenshot, &options.dumpVars, &options.inputScript,
                            &options.audioCapture}) {
    if (!path->empty()) *path = std::filesystem::absolute(*path).string();
  }
  if (!options.trace.empty() && options.trace != "-") options.trace = std::filesystem::absolute(options.trace).string();
  for (int k = 1; k < argc; ++k) options.processArguments.emplace_back(argv[k]);

  korvas::HeadlessOptions headless{options.inputScript, options.audioCapture};
  std::unique_ptr<korvas::Platform> platform = korvas::CreatePlatform(options.backend, headless);
  if (!platform) {
    std::fprintf(stderr, "korvas: no display available; use --headless\n");
    return korvas::kExitStartupFailed;
  }
  korvas::Engine engine(*platform, std::move(options));
  return korvas::RunEngine(engine);
}
