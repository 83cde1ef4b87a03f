/*
 * Finds the program the desktop would open a path with by chaining three lookups over the XDG
 * folders. MimeTypeOf matches the file name's suffix against every globs2 file.
 * DefaultApplications collects the desktop ids that the mimeapps.list files name for that type.
 * ExecProgram and OnPath then turn each id's Exec line into an executable path, and the first one
 * that resolves wins. DefaultProgramFor chooses between a scheme handler and a file type, and
 * falls back to the program for text/plain. Each call reads the environment and the files afresh
 * and keeps no state.
 */
#include "platform/posix/file_association.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace korvas {
namespace {

constexpr std::string_view kPlainText = "text/plain";

// An unset variable and an empty one both give the fallback, so XDG_DATA_HOME="" still means
// ~/.local/share.
std::string Environment(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : fallback;
}

std::string Home() { return Environment("HOME", "/"); }

// Empty items are dropped, so "a::b:" gives {"a", "b"}.
std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> out;
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, ':');) {
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

// Data folders, the user's first.
std::vector<std::string> DataFolders() {
  std::vector<std::string> out{Environment("XDG_DATA_HOME", Home() + "/.local/share")};
  for (std::string& d : SplitList(Environment("XDG_DATA_DIRS", "/usr/local/share:/usr/share"))) out.push_back(d);
  return out;
}

std::vector<std::string> ConfigFolders() {
  std::vector<std::string> out{Environment("XDG_CONFIG_HOME", Home() + "/.config")};
  for (std::string& d : SplitList(Environment("XDG_CONFIG_DIRS", "/etc/xdg"))) out.push_back(d);
  return out;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The MIME type of a file name from the "weight:type:glob" lines of every
// globs2 file; only the common "*.ext" globs are matched, case-insensitively.
std::string MimeTypeOf(const std::string& path) {
  // With no slash, find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is taken as
  // the name.
  const std::string name = Lower(path.substr(path.find_last_of('/') + 1));
  std::string best;
  int bestWeight = -1;
  size_t bestLength = 0;
  for (const std::string& folder : DataFolders()) {
    std::ifstream globs(folder + "/mime/globs2");
    for (std::string line; std::getline(globs, line);) {
      if (line.empty() || line[0] == '#') continue;
      // a is the first colon and b the second, and a line with fewer than two colons is skipped;
      // for "50:text/plain:*.txt", a = 2 and b = 13, giving type "text/plain" and glob "*.txt".
      const size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
      if (b == std::string::npos) continue;
      std::string glob = line.substr(b + 1);
      glob = glob.substr(0, glob.find(':'));  // flags may follow
      // Only a leading star followed by a literal suffix gets through; "*.tar.*", "README" and
      // "*.[ch]" are all skipped.
      if (glob.size() < 2 || glob[0] != '*' || glob.find_first_of("*?[", 1) != std::string::npos) continue;
      const std::string suffix = Lower(glob.substr(1));
      if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
      // atoi reads the leading weight and stops at the first colon.
      const int weight = std::atoi(line.c_str());
      // The higher weight wins, and on equal weight the longer suffix wins, so ".tar.gz" beats
      // ".gz" at weight 50; a later match with the same weight and length does not replace the
      // earlier one.
      if (weight > bestWeight || (weight == bestWeight && suffix.size() > bestLength)) {
        best = line.substr(a + 1, b - a - 1);
        bestWeight = weight;
        bestLength = suffix.size();
      }
    }
  }
  return best;
}

// The desktop ids listed for `type` under [Default Applications] in the
// mimeapps.list files, in the order the files are searched.
std::vector<std::string> DefaultApplications(std::string_view type) {
  std::vector<std::string> lists;
  for (const std::string& d : ConfigFolders()) lists.push_back(d + "/mimeapps.list");
  for (const std::string& d : DataFolders()) lists.push_back(d + "/applications/mimeapps.list");
  std::vector<std::string> ids;
  for (const std::string& file : lists) {
    std::ifstream in(file);
    bool defaults = false;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line[0] == '[') {
        defaults = line.rfind("[Default Applications]", 0) == 0;
        continue;
      }
      // Only lines of the form "type=..." inside [Default Applications] count; the '=' check keeps
      // "text/plain" from matching "text/plainx=...", and the key must start the line with no
      // space before '='.
      if (!defaults || line.size() <= type.size() || line.compare(0, type.size(), type) != 0 || line[type.size()] != '=') {
        continue;
      }
      std::stringstream list(line.substr(type.size() + 1));
      // Ids are separated by ';', and duplicates across files are kept, those from earlier files
      // first.
      for (std::string id; std::getline(list, id, ';');) {
        if (!id.empty()) ids.push_back(id);
      }
    }
  }
  return ids;
}

// The first word of a desktop entry's Exec line (double quotes group).
std::string ExecProgram(const std::string& desktopId) {
  // The first data folder whose entry has an Exec line under [Desktop Entry] decides; an entry
  // without one lets the search go on to the next folder.
  for (const std::string& folder : DataFolders()) {
    std::ifstream in(folder + "/applications/" + desktopId);
    if (!in) continue;
    bool entry = false;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line[0] == '[') {
        entry = line.rfind("[Desktop Entry]", 0) == 0;
        continue;
      }
      if (!entry || line.rfind("Exec=", 0) != 0) continue;
      std::string_view exec = std::string_view(line).substr(5);
      while (!exec.empty() && exec.front() == ' ') exec.remove_prefix(1);
      // A quoted program ends at the next quote and an unquoted one at the first space, so
      // "Exec=firefox %u" gives "firefox" and the field codes are dropped.
      if (!exec.empty() && exec.front() == '"') {
        exec.remove_prefix(1);
        return std::string(exec.substr(0, exec.find('"')));
      }
      return std::string(exec.substr(0, exec.find(' ')));
    }
  }
  return {};
}

std::string OnPath(const std::string& program) {
  if (program.empty()) return {};
  // A name containing a slash is not searched on PATH; it must itself be executable as given.
  if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0 ? program : std::string();
  for (const std::string& folder : SplitList(Environment("PATH", "/usr/bin:/bin"))) {
    std::string candidate = folder + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// Ids are tried in order, and an id whose program cannot be found is passed over.
std::string ProgramForType(std::string_view type) {
  for (const std::string& id : DefaultApplications(type)) {
    std::string program = OnPath(ExecProgram(id));
    if (!program.empty()) return program;
  }
  return {};
}

}  // namespace

std::string DefaultProgramFor(const std::string& path) {
  // A locator ("https://...", "mailto:...") goes to its scheme's handler.
  const size_t colon = path.find(':');
  // A scheme needs at least two characters before the colon and no slash ahead of it, so "C:foo"
  // and "a/b:c" count as file names while "mailto:x" gives the scheme "mailto".
  if (!path.empty() && path[0] != '/' && colon != std::string::npos && colon >= 2 &&
      path.find('/') > colon) {
    return ProgramForType("x-scheme-handler/" + Lower(std::string_view(path).substr(0, colon)));
  }
  const std::string type = MimeTypeOf(path);
  std::string program = type.empty() ? std::string() : ProgramForType(type);
  // The fallback also covers an unknown type and a type with no usable application; plain text
  // itself is not asked twice.
  if (program.empty() && type != kPlainText) program = ProgramForType(kPlainText);
  return program;
}

}  // namespace korvas
