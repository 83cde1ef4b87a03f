// korvas: the run-time. Engine options come first and start with "--";
// everything else (and everything after "--") is the title's own command
// line, so "/zqcfg" and "/info" still reach the engine as the first argument.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/title_chooser.h"
#include "base/nearest_word.h"
#include "core/engine.h"
#include "devmode/compiler_link.h"

namespace {

// The engine options, in the groups `--help` shows them in. The parser
// below handles each by name; this table is what --help prints and what an
// unknown option is compared with for a hint.
enum class OptionGroup : uint8_t { kTitle, kHeadless, kDevelopment, kInformation };

// Each row serves both --help and the unknown-option hint; group picks the heading its row is
// printed under, and rows of one group print in the order they appear in kOptions.
struct OptionRow {
  OptionGroup group;
  std::string_view name;
  std::string_view value;  // the value's placeholder; empty: the option takes none
  std::string_view help;   // lines after the first are indented by the printer
};

// Adding an option here only changes the help text and the hints; main's if-chain needs its own
// branch, or the new name is reported as unknown.
constexpr OptionRow kOptions[] = {
    {OptionGroup::kTitle, "--game", "DIR", "the game folder (default: the folder of the executable)"},
    {OptionGroup::kTitle, "--demo", "",
     "the demo title installed with korvas: share/korvas/demo\n"
     "beside the bin folder the program runs from"},
    {OptionGroup::kTitle, "--backend", "NAME", "the platform backend (below; default sdl)"},
    {OptionGroup::kHeadless, "--headless", "",
     "the same as --backend headless: no window, a virtual\nclock, frames kept in memory"},
    {OptionGroup::kHeadless, "--frames", "N", "end normally after N frame steps"},
    {OptionGroup::kHeadless, "--screenshot", "FILE", "at exit, write the last frame of window 0 as PNG"},
    {OptionGroup::kHeadless, "--screenshot-at", "FRAME:FILE",
     "after frame step FRAME (1 is the first, counted as\n"
     "--frames counts), write window 0 as PNG; repeatable"},
    {OptionGroup::kHeadless, "--dump-vars", "FILE", "at exit, write every user variable as JSON\n('-' = stdout)"},
    {OptionGroup::kHeadless, "--input", "FILE", "headless: timed input events to replay"},
    {OptionGroup::kHeadless, "--audio-out", "FILE", "headless: write the mixed sound as WAV"},
    {OptionGroup::kDevelopment, "--trace", "FILE", "write the diagnostic trace there ('-' = stderr)"},
    {OptionGroup::kDevelopment, "--no-reload", "",
     "development mode: do not compile and reload saved\nscripts while the title runs"},
    {OptionGroup::kInformation, "--help", "", "this text"},
    {OptionGroup::kInformation, "--version", "", "the program's name and version"},
};

// The order of the --help headings; a group left out of this list would never have its rows
// printed.
constexpr OptionGroup kGroups[] = {OptionGroup::kTitle, OptionGroup::kHeadless, OptionGroup::kDevelopment,
                                   OptionGroup::kInformation};

const char* GroupHeading(OptionGroup group) {
  switch (group) {
    case OptionGroup::kTitle: return "the title and where it runs:";
    case OptionGroup::kHeadless: return "runs without a player (tests, screenshots, recordings):";
    case OptionGroup::kDevelopment: return "development:";
    case OptionGroup::kInformation: return "information:";
  }
  // Reached only for a value outside the four enumerators; it gives such a group an empty heading.
  return "";
}

void PrintHelp() {
  std::fputs(
      "usage: korvas [engine options] [--] [script arguments]\n"
      "\n"
      "Runs the title in the game folder. Engine options start with \"--\" and come\n"
      "first; the rest is the title's own command line.\n",
      stdout);
  // Help text starts at column 24. Example: "  --game DIR" is 12 characters, so its first help
  // line is padded by 12 spaces.
  constexpr int kHelpColumn = 24;
  for (OptionGroup group : kGroups) {
    std::printf("\n%s\n", GroupHeading(group));
    for (const OptionRow& row : kOptions) {
      if (row.group != group) continue;
      std::string head = "  " + std::string(row.name);
      if (!row.value.empty()) head += " " + std::string(row.value);
      std::printf("%s", head.c_str());
      int column = static_cast<int>(head.size());
      // A head needs at least two spaces before its help, so a head longer than 22 characters puts
      // its help on the next line. Example: "  --screenshot-at FRAME:FILE" is 28 characters, so
      // its help starts on a fresh line at column 24.
      if (column + 2 > kHelpColumn) {
        std::printf("\n");
        column = 0;
      }
      std::string_view rest = row.help;
      // Runs at least once, so a row with empty help still ends with a newline. Lines after the
      // first are padded by the full 24 columns because column is reset to 0.
      for (bool first = true; !rest.empty() || first; first = false) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        std::printf("%*s%.*s\n", kHelpColumn - column, "", static_cast<int>(line.size()), line.data());
        column = 0;
        // On the last piece find gives npos, substr takes the remaining text, and rest becomes
        // empty, which ends the loop; a help text ending in '\n' therefore prints no blank line.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      }
    }
  }
  std::fputs("\nbackends:\n", stdout);
  // Names are left-aligned in 20 columns; the precision is the name's own length, so a longer name
  // is not cut, it only pushes its meaning to the right.
  for (const korvas::BackendRow& row : korvas::Backends()) {
    std::printf("  %-20.*s  %.*s\n", static_cast<int>(row.name.size()), row.name.data(),
                static_cast<int>(row.meaning.size()), row.meaning.data());
  }
  std::fputs(
      "\nexit status: 0 normal end, 1 start-up failed, 2 bad engine options,\n"
      "3 a failure ended the run (said on stderr)\n",
      stdout);
}

// An option nobody knows: the nearest known one as a hint, and for
// "--frames=10" the spelling the parser takes.
void ReportUnknownOption(std::string_view arg) {
  // Without '=' find gives npos and name is the whole argument.
  std::string_view name = arg.substr(0, arg.find('='));
  for (const OptionRow& row : kOptions) {
    // name is shorter than arg only when an '=' was found, so this catches "--frames=10" (name
    // "--frames", value "10", told "--frames 10") and "--help=x" (told it takes no value).
    if (name == row.name && name.size() < arg.size()) {
      std::string_view value = arg.substr(name.size() + 1);
      if (row.value.empty()) {
        std::fprintf(stderr, "korvas: %.*s takes no value\n", static_cast<int>(name.size()), name.data());
      } else {
        std::fprintf(stderr, "korvas: the value is the next argument: %.*s %.*s\n", static_cast<int>(name.size()),
                     name.data(), static_cast<int>(value.size()), value.data());
      }
      return;
    }
  }
  // Any other name is compared with every option name; an empty result from NearestWord prints the
  // message without a hint.
  std::vector<std::string_view> names;
  for (const OptionRow& row : kOptions) names.push_back(row.name);
  const std::string near = korvas::NearestWord(name, names);
  std::fprintf(stderr, "korvas: unknown option %.*s%s%s%s (see --help)\n", static_cast<int>(arg.size()), arg.data(),
               near.empty() ? "" : " (did you mean ", near.c_str(), near.empty() ? "" : "?)");
}

// The demo installed with the program: <prefix>/bin/korvas finds it in
// <prefix>/share/korvas/demo, wherever the prefix is.
std::string InstalledDemoFolder(const std::string& executable) {
  // Example: /opt/k/bin/korvas gives /opt/k/share/korvas/demo. lexically_normal only rewrites the
  // text, so symbolic links are not followed.
  return (std::filesystem::path(executable).parent_path() / ".." / "share" / "korvas" / "demo").lexically_normal().string();
}

// On success i moves onto the value, so main's loop goes on after it. The next argument is taken
// whatever it holds, even text starting with "--". On the last argument i is left unchanged.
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
  // The digit check rejects signs, spaces and empty text, which strtoll would accept or read as 0.
  // errno catches numbers above the long long range. Example: "99999999999999999999" gives false.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  out = std::strtoll(text.c_str(), nullptr, 10);
  return errno == 0 && out >= min;
}

// "FRAME:FILE", split at the first colon (the file name may hold more).
bool ParseFrameScreenshot(const std::string& spec, korvas::FrameScreenshot& out) {
  // Example: "120:shots/a:b.png" gives frame 120 and path "shots/a:b.png". "120:" fails here; ":x"
  // fails because an empty frame is no count; "0:x" fails the minimum of 1.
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
  // The error_code overload reports a missing path as false instead of throwing, so fopen below
  // then gives the errno text for it.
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
  // The file is opened only to test it; the backend reads it later.
  std::fclose(f);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  korvas::EngineOptions options;
  bool liveReload = true;
  bool demo = false;
  int i = 1;
  // Stops at "--" or at the first argument not starting with "--", leaving i on the first script
  // argument; "/zqcfg" or "-x" therefore ends the engine options.
  for (; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg.substr(0, 2) != "--") break;
    std::string value;
    // These return at once, so arguments after them are not checked.
    if (arg == "--help") {
      PrintHelp();
      return korvas::kExitNormal;
    } else if (arg == "--version") {
      std::printf("korvas %s\n", KORVAS_VERSION);
      return korvas::kExitNormal;
    } else if (arg == "--headless") {
      // --headless and --backend write the same field; the later one on the command line wins.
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
    } else if (arg == "--demo") {
      demo = true;
    } else if (arg == "--frames") {
      if (!TakeValue(argc, argv, i, value)) return korvas::kExitBadOptions;
      long long n = 0;
      // The minimum is 0, so "--frames 0" is accepted.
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
      ReportUnknownOption(arg);
      return korvas::kExitBadOptions;
    }
  }
  // Everything from i on goes to the title, including any further "--".
  for (; i < argc; ++i) options.scriptArguments.emplace_back(argv[i]);
  // Checked after the loop because either option may come first.
  if (demo && !options.gameFolder.empty()) {
    std::fprintf(stderr, "korvas: --demo and --game both name the game folder; give one\n");
    return korvas::kExitBadOptions;
  }
  // Paths of the engine options mean what they meant where korvas was started.
  for (std::string* path : {&options.gameFolder, &options.screenshot, &options.inputScript, &options.audioCapture}) {
    if (!path->empty()) *path = std::filesystem::absolute(*path).string();
  }
  // "-" is a standard stream: stdout for the variables, stderr for the trace.
  for (std::string* path : {&options.dumpVars, &options.trace}) {
    if (!path->empty() && *path != "-") *path = std::filesystem::absolute(*path).string();
  }
  // No "-" form here, so every path is made absolute.
  for (korvas::FrameScreenshot& shot : options.frameScreenshots) {
    shot.path = std::filesystem::absolute(shot.path).string();
  }
  // stable_sort keeps command-line order among shots of the same frame: "5:a.png" given before
  // "5:b.png" stays first.
  std::stable_sort(options.frameScreenshots.begin(), options.frameScreenshots.end(),
                   [](const korvas::FrameScreenshot& a, const korvas::FrameScreenshot& b) { return a.frame < b.frame; });
  // Only a given --input is checked, and before any platform exists, so a bad file ends with the
  // bad-options status.
  if (!options.inputScript.empty() && !InputFileReadable(options.inputScript)) return korvas::kExitBadOptions;
  // Unlike scriptArguments, this keeps every argument after the program name, engine options
  // included.
  for (int k = 1; k < argc; ++k) options.processArguments.emplace_back(argv[k]);

  korvas::HeadlessOptions headless{options.inputScript, options.audioCapture};
  std::unique_ptr<korvas::Platform> platform = korvas::CreatePlatform(options.backend, headless);
  if (!platform) {
    std::fprintf(stderr, "korvas: no display available; use --headless\n");
    return korvas::kExitStartupFailed;
  }
  // The demo folder is resolved only here because it needs the platform's executable path; a
  // missing one is a start-up failure, not a bad option.
  if (demo) {
    options.gameFolder = InstalledDemoFolder(platform->ExecutablePath());
    std::error_code error;
    if (!std::filesystem::is_directory(options.gameFolder, error)) {
      std::fprintf(stderr, "korvas: no demo is installed beside this program (%s is no folder)\n",
                   options.gameFolder.c_str());
      return korvas::kExitStartupFailed;
    }
  }
  // Without a title to run, the player is asked for one.
  if (const int status = korvas::SettleTitleFolder(*platform, options); status >= 0) return status;
  // options is moved into the engine and not used after this; the reload switch is set on the
  // engine after construction.
  korvas::Engine engine(*platform, std::move(options));
  engine.compilerLink.reload.enabled = liveReload;
  return korvas::RunEngine(engine);
}
