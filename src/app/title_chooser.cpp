// The start without a title: the recent list, the desktop's folder chooser
// and the engine's own dialog.
#include "app/title_chooser.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "formats/appended_archive.h"
#include "shell/widgets.h"
#include "shell/windows.h"
#include "storage/pack_archive.h"

namespace korvas {
namespace {

namespace fs = std::filesystem;

constexpr size_t kRecentTitles = 8;
constexpr int kChooserWidth = 640, kChooserHeight = 400;
constexpr const char* kCaption = "KORVAS";

// Trailing slashes are cut but a lone "/" is kept, so "/games/a//" becomes "/games/a" and "/"
// stays "/"; recent entries and chosen folders compare equal only in this form.
std::string WithoutSlash(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// Reports whether the folder directly holds a regular file whose name ends in ".qpf" in any letter
// case. The name must be longer than the suffix, so a file named just ".qpf" does not count, and
// any error while listing or checking ends the search with false.
bool HoldsPack(const fs::path& folder) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name.size() > 4 && name.ends_with(".qpf") && it->is_regular_file(error)) return true;
  }
  return false;
}

// The executable carries its title appended to it.
bool ExecutableHoldsTitle(const std::string& executable) {
  // BuiltLength gives the length the executable was built with, and a file larger than that has
  // bytes past it; an unstamped or zero length means nothing counts as appended.
  const uint32_t built = BuiltLength();
  if (built == kMarkerNotStamped || built == 0) return false;
  std::error_code error;
  const uintmax_t size = fs::file_size(executable, error);
  return !error && size > built;
}

std::string RecentListPath(Platform& platform) { return platform.DataFolder() + "/korvas/recent-titles"; }

// A path as the player wrote it: surrounding blanks and quotes gone, `~`
// for the home folder, `file://` as a file manager copies it, relative to
// the current folder.
std::string ReadPath(std::string text) {
  auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!text.empty() && blank(static_cast<unsigned char>(text.back()))) text.pop_back();
  text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), blank));
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
    text = text.substr(1, text.size() - 2);
  }
  if (text.starts_with("file://")) text = text.substr(7);
  if (text.empty()) return text;
  if (text == "~" || text.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    text = std::string(home ? home : "") + text.substr(1);
  }
  std::error_code error;
  fs::path path = fs::absolute(text, error);
  if (error) return text;
  return WithoutSlash(path.lexically_normal().string());
}

// The engine's own dialog on a window of its own: an engine that runs no
// title, only the widget layer.
class ChooserDialog {
 public:
  // The dialog owns a whole Engine with default options whose only window is slot 0. If that
  // window can't be created the constructor stops early and ok() reports false, so callers check
  // ok() before Ask.
  explicit ChooserDialog(Platform& platform) : engine_(platform, EngineOptions{}) {
    WindowDesc desc;
    desc.title = kCaption;
    desc.width = kChooserWidth;
    desc.height = kChooserHeight;
    GameWindow& main = engine_.windows.slots[0];
    main.handle = platform.CreateWindow(desc);
    main.width = kChooserWidth;
    main.height = kChooserHeight;
    engine_.run.firstFrameShown = true;
    if (main.handle == kNoWindow) return;
    // A plain ground under the dialog.
    std::vector<uint8_t> ground(static_cast<size_t>(kChooserWidth) * kChooserHeight * 4);
    // Every pixel gets the same four bytes, in rows of width*4 bytes, and the buffer is presented
    // over the whole client area.
    for (size_t i = 0; i < ground.size(); i += 4) {
      ground[i] = 0x50;
      ground[i + 1] = 0x40;
      ground[i + 2] = 0x38;
      ground[i + 3] = 0xFF;
    }
    const Rect all{0, 0, kChooserWidth, kChooserHeight};
    platform.Present(main.handle, {ground.data(), kChooserWidth, kChooserHeight, kChooserWidth * 4}, all, all);
  }
  ~ChooserDialog() {
    // Destroys the window only when the constructor created one.
    if (engine_.windows.slots[0].handle != kNoWindow) engine_.platform.DestroyWindow(engine_.windows.slots[0].handle);
  }
  bool ok() const { return engine_.windows.slots[0].handle != kNoWindow; }

  // The text the player gave; nothing when they cancelled or closed it.
  std::optional<std::string> Ask(const std::string& message, const std::string& start) {
    // Returns the edit text as typed, untrimmed, with the edit starting filled with `start`. The
    // result is nullopt when RunDialog fails, or when the engine was asked to quit or stopped
    // running while the dialog was up.
    DialogModel dialog;
    dialog.caption = "KORVAS: choose a title";
    dialog.message = message;
    dialog.cancelButton = true;
    dialog.edit.byteLimit = 4096;
    SetEditText(dialog.edit, start);
    const bool ok = RunDialog(engine_, dialog);
    if (!ok || engine_.run.quit || !engine_.run.running) return std::nullopt;
    return dialog.edit.text;
  }

 private:
  Engine engine_;
};

}  // namespace

// A path that isn't a directory, or can't be checked, holds no title. The compiler file is checked
// before the packs, and packs count in the folder itself or in its "pac" subfolder.
bool FolderHoldsTitle(const std::string& folder) {
  std::error_code error;
  const fs::path root(folder);
  if (!fs::is_directory(root, error)) return false;
  if (fs::is_regular_file(root / "system/ZQCom/ZQCom", error)) return true;
  return HoldsPack(root) || HoldsPack(root / "pac");
}

std::vector<std::string> RecentTitles(Platform& platform) {
  std::vector<std::string> titles;
  // A missing or unreadable list leaves the stream failed, so the loop adds nothing and the result
  // is empty.
  std::ifstream in(RecentListPath(platform));
  std::string line;
  while (titles.size() < kRecentTitles && std::getline(in, line)) {
    // Only absolute lines naming a folder that still holds a title are kept, and the first of any
    // duplicates wins. Reading stops once eight entries are kept, so lines beyond them are never
    // checked.
    if (line.empty() || line.front() != '/' || !FolderHoldsTitle(line)) continue;
    if (std::find(titles.begin(), titles.end(), line) == titles.end()) titles.push_back(line);
  }
  return titles;
}

void RememberTitle(Platform& platform, const std::string& folder) {
  const std::string title = WithoutSlash(folder);
  // The list is re-read through RecentTitles, so entries whose folders no longer hold a title are
  // dropped on each write. The chosen folder then moves to the front and the list is cut back to
  // eight.
  std::vector<std::string> titles = RecentTitles(platform);
  std::erase(titles, title);
  titles.insert(titles.begin(), title);
  if (titles.size() > kRecentTitles) titles.resize(kRecentTitles);
  const std::string path = RecentListPath(platform);
  std::error_code error;
  fs::create_directories(fs::path(path).parent_path(), error);
  // Written whole beside the list and put in its place.
  const std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    for (const std::string& t : titles) out << t << '\n';
    // If writing fails, the old list stays untouched and the ".new" file remains. The rename's
    // error is ignored too, so remembering a title never stops the start.
    if (!out) return;
  }
  fs::rename(temporary, path, error);
}

// Returns -1 to let the run continue, or an exit status. The checks go in order: an explicit
// folder, a title appended to the executable or beside it, the current folder, and only then the
// chooser loop. An explicit folder is remembered only in windowed runs and only if it holds a
// title, but the run continues either way.
int SettleTitleFolder(Platform& platform, EngineOptions& options) {
  const bool windows = platform.HasFeature(PlatformFeature::kWindows);
  if (!options.gameFolder.empty()) {
    if (windows && FolderHoldsTitle(options.gameFolder)) RememberTitle(platform, options.gameFolder);
    return -1;
  }
  const std::string executable = platform.ExecutablePath();
  // The folder is kept with its trailing slash: "/opt/k/korvas" gives "/opt/k/", and a path with
  // no slash gives an empty string.
  const std::string beside = executable.substr(0, executable.rfind('/') + 1);
  if (ExecutableHoldsTitle(executable) || FolderHoldsTitle(beside)) return -1;
  std::error_code error;
  const std::string current = fs::current_path(error).string();
  if (!error && FolderHoldsTitle(current)) {
    options.gameFolder = current;
    return -1;
  }
  // Headless asks only an input file; without one the run ends as before.
  if (!windows && options.inputScript.empty()) return -1;

  // portal means the desktop's chooser may still be tried, and browse means open it now. With no
  // recent titles it opens at once; otherwise the typed dialog lists them first, and an empty
  // answer switches to browsing.
  std::vector<std::string> recent = RecentTitles(platform);
  bool portal = windows;           // the desktop's chooser may be there
  bool browse = recent.empty();    // the recent titles come first
  std::string problem;
  std::unique_ptr<ChooserDialog> dialog;
  for (;;) {
    std::string chosen;
    bool fromPortal = false;
    if (portal && browse) {
      const FolderChoice choice = platform.ChooseFolder("Choose the folder of a title", recent.empty() ? "" : recent[0]);
      switch (choice.outcome) {
        // The `continue` leaves the switch and restarts the loop with portal off, so the engine's
        // own dialog is used from then on.
        case FolderChoice::Outcome::kUnavailable:
          portal = false;
          continue;
        case FolderChoice::Outcome::kCancelled:
          return kExitNormal;
        case FolderChoice::Outcome::kChosen:
          chosen = WithoutSlash(choice.folder);
          fromPortal = true;
          break;
      }
    } else {
      // The dialog is made once and reused on every later pass; without a window nothing can be
      // asked, so the start fails.
      if (!dialog) dialog = std::make_unique<ChooserDialog>(platform);
      if (!dialog->ok()) {
        std::fprintf(stderr, "korvas: no title to run, and no window to ask for one in; use --game\n");
        return kExitStartupFailed;
      }
      // Suppose there is no problem, a portal is available and the recent titles are /g/a and
      // /g/b. The message is then the prompt, the numbering line, "1  /g/a", "2  /g/b" and the
      // browse hint. The edit is prefilled with /g/a only while there is no problem to show.
      std::string message = problem.empty() ? "" : problem + "\n\n";
      message += "Type or paste the folder of a title.";
      for (size_t i = 0; i < recent.size(); ++i) {
        if (i == 0) message += "\nOr type the number of one run before:";
        message += "\n" + std::to_string(i + 1) + "  " + recent[i];
      }
      if (portal) message += "\nLeave it empty to browse for the folder.";
      const std::optional<std::string> answer = dialog->Ask(message, problem.empty() && !recent.empty() ? recent[0] : "");
      if (!answer) return kExitNormal;
      const std::string text = ReadPath(*answer);
      // An empty answer opens the desktop chooser when one may exist; otherwise it becomes the
      // problem shown on the next pass.
      if (text.empty()) {
        if (portal) {
          browse = true;
          continue;
        }
        problem = "No folder was given.";
      } else {
        chosen = text;
        // A number names a title of the list.
        const std::string typed(answer->begin() + static_cast<std::ptrdiff_t>(answer->find_first_not_of(" \t")),
                                answer->end());
        char* end = nullptr;
        const long n = std::strtol(typed.c_str(), &end, 10);
        if (end && end != typed.c_str() && std::string_view(end).find_first_not_of(" \t") == std::string_view::npos &&
            n >= 1 && static_cast<size_t>(n) <= recent.size()) {
          chosen = recent[static_cast<size_t>(n - 1)];
        }
      }
    }
    // A chosen folder without a title becomes the problem, while an empty choice keeps the problem
    // already set. Either way the problem is printed, shown in a message box when it came from the
    // desktop chooser, and asked about again. browse is left as it was, so a portal choice is
    // followed by the portal again.
    if (!chosen.empty()) {
      if (FolderHoldsTitle(chosen)) {
        RememberTitle(platform, chosen);
        options.gameFolder = chosen;
        return -1;
      }
      problem = chosen + " holds no title: neither a pack (*.qpf) nor the script compiler (system/ZQCom/ZQCom). "
                "Choose the folder the title is in.";
    }
    std::fprintf(stderr, "korvas: %s\n", problem.c_str());
    if (fromPortal) {
      MessageBoxDesc box;
      box.caption = kCaption;
      box.text = problem;
      box.icon = MessageBoxIcon::kWarning;
      platform.ShowMessageBox(box);
    }
    // An input file with nothing more to say cannot choose again.
    if (!windows && platform.ScriptedInputEnded()) return kExitStartupFailed;
  }
}

}  // namespace korvas
