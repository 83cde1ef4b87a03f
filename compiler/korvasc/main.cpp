// korvasc: the script compiler.
//
//   korvasc build SRC_DIR OUT_DIR   compile SRC_DIR's title into OUT_DIR
//   korvasc check SRC_DIR           compile and report, write nothing
//   korvasc zq                      the development-mode link (as ZQCom)
//   korvasc lsp                     the language server, on stdin and stdout
//   korvasc new DIR [--size WxH]    a new title from the starter kit
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "compiler.h"
#include "link.h"
#include "lsp.h"
#include "new_title.h"
#include "writers.h"
#include "base/format_version.h"
#include "base/nearest_word.h"

namespace {

constexpr const char* kUsage =
    "usage: korvasc build SRC_DIR OUT_DIR\n"
    "       korvasc check SRC_DIR\n"
    "       korvasc zq        (as system/ZQCom/ZQCom of a game folder: the engine's link)\n"
    "       korvasc lsp       the language server for editors (Language Server Protocol\n"
    "                         on standard input and output; see docs/editors.md)\n"
    "       korvasc new DIR [--size WIDTHxHEIGHT]\n"
    "                         a new title in DIR (new or empty) from the starter kit:\n"
    "                         scripts, placeholder pictures and sounds (default 1280x720)\n"
    "\n"
    "SRC_DIR holds title.cfg, the scripts (*.kvs) and optionally errors.txt.\n"
    "OUT_DIR receives the compiled files (zq*.qbn) and the symbol map zqsym.json;\n"
    "it is the zqbin folder of the game. korvasc.manifest there records what was\n"
    "written: a later build removes the recorded files it no longer writes (the\n"
    "compiled file of a script that is gone) and never touches any other file.\n"
    "\n"
    "korvasc --help prints this text, korvasc --version the version.\n"
    "exit status: 0 compiled, 1 errors in the sources, 2 bad usage or output failure\n";

namespace fs = std::filesystem;

// What `build` wrote into OUT_DIR, kept there as one file name a line below
// a heading. The next build deletes the recorded files it no longer writes
// (the compiled file of a script that is gone) and nothing else: a file the
// compiler never wrote is never touched, whatever its name.
constexpr const char* kManifestName = "korvasc.manifest";
constexpr const char* kManifestHeading =
    "# korvasc build: the files it wrote into this folder. The next build deletes\n"
    "# those it no longer writes and nothing else.\n";

// A name the compiler writes: only such a recorded name is ever deleted, so
// a damaged or hand-edited record cannot reach other files or folders.
bool IsCompiledFileName(std::string_view name) {
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  return name == korvasc::kSymbolMapName || (name.starts_with("zq") && name.ends_with(".qbn"));
}

std::set<std::string> ReadManifest(const fs::path& path) {
  std::set<std::string> names;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (IsCompiledFileName(line)) names.insert(line);
  }
  return names;
}

bool WriteManifest(const fs::path& path, const std::set<std::string>& names) {
  fs::path temporary = path;
  temporary += ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << kManifestHeading;
    for (const std::string& name : names) out << name << '\n';
    if (!out.flush()) return false;
  }
  std::error_code ec;
  fs::rename(temporary, path, ec);
  return !ec;
}

int Build(const std::string& source, const std::string* outFolder) {
  korvasc::Program program;
  korvasc::Diagnostics diag;
  if (!korvasc::CompileFolder(source, program, diag)) {
    std::fprintf(stderr, "korvasc: %d error(s)\n", diag.errorCount());
    return 1;
  }
  if (!outFolder) return 0;
  const fs::path folder(*outFolder);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!fs::is_directory(folder)) {
    std::fprintf(stderr, "korvasc: cannot make the folder %s%s%s\n", folder.c_str(), ec ? ": " : "",
                 ec ? ec.message().c_str() : "");
    return 2;
  }
  const fs::path manifest = folder / kManifestName;
  const std::set<std::string> recorded = ReadManifest(manifest);
  std::set<std::string> written;
  bool failed = false;
  for (const korvasc::CompiledFile& f : korvasc::WriteAll(program, KORVAS_SCRIPT_KEY)) {
    std::string name = f.name.substr(f.name.rfind('\\') + 1);
    fs::path path = folder / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(f.data.data()), static_cast<std::streamsize>(f.data.size()));
    if (!out.flush()) {
      std::fprintf(stderr, "korvasc: cannot write %s\n", path.c_str());
      failed = true;
      break;
    }
    written.insert(std::move(name));
  }
  // After a failed write the earlier record stays whole, so that what this
  // build left half-done is still known as the compiler's.
  std::set<std::string> record = written;
  for (const std::string& name : recorded) {
    if (written.count(name)) continue;
    const fs::path path = folder / name;
    if (failed) {
      record.insert(name);
    } else if (fs::is_regular_file(fs::symlink_status(path, ec))) {
      if (fs::remove(path, ec)) {
        std::printf("korvasc: removed %s, written by an earlier build and not by this one\n", path.c_str());
      } else {
        std::fprintf(stderr, "korvasc: cannot remove %s: %s\n", path.c_str(), ec.message().c_str());
        record.insert(name);
        failed = true;
      }
    }
  }
  if (!WriteManifest(manifest, record)) {
    std::fprintf(stderr, "korvasc: cannot write %s\n", manifest.c_str());
    failed = true;
  }
  return failed ? 2 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view self = argc > 0 ? argv[0] : "korvasc";
  std::string_view base = self.substr(self.rfind('/') == std::string_view::npos ? 0 : self.rfind('/') + 1);
  if (argc >= 2 && std::string_view(argv[1]) == "zq") return korvasc::RunLinkCompiler(stderr);
  if (base == "ZQCom") {
    std::fprintf(stderr, "korvasc: as ZQCom the compiler is started by the engine with the argument zq\n");
    return 2;
  }
  if (argc >= 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc >= 2 && std::string_view(argv[1]) == "--version") {
    std::printf("korvasc %s (format %d)\n", KORVAS_VERSION, korvas::kFormatVersion);
    return 0;
  }
  if (argc == 4 && std::string_view(argv[1]) == "build") {
    std::string out = argv[3];
    return Build(argv[2], &out);
  }
  if (argc == 2 && std::string_view(argv[1]) == "lsp") return korvasc::lsp::RunLanguageServer(0, 1);
  if (argc == 3 && std::string_view(argv[1]) == "check") return Build(argv[2], nullptr);
  if (argc >= 2 && std::string_view(argv[1]) == "new") {
    korvasc::NewTitleOptions options;
    if (!korvasc::ParseNewTitleArguments(argc - 2, argv + 2, options, stderr)) return 2;
    return korvasc::WriteNewTitle(options, stdout, stderr);
  }
  if (argc >= 2) {
    // A word it does not know gets the nearest known one as a hint; a known
    // command with the wrong arguments gets the usage.
    constexpr std::string_view kCommands[] = {"build", "check", "zq", "lsp", "new"};
    constexpr std::string_view kOptions[] = {"--help", "--version"};
    const std::string_view word = argv[1];
    const bool option = word.starts_with("-");
    const auto& known = option ? std::span<const std::string_view>(kOptions) : std::span<const std::string_view>(kCommands);
    if (std::find(known.begin(), known.end(), word) == known.end()) {
      const std::string near = korvas::NearestWord(word, known);
      std::fprintf(stderr, "korvasc: unknown %s %s%s%s (see korvasc --help)\n", option ? "option" : "command",
                   argv[1], near.empty() ? "" : " (did you mean ", near.empty() ? "" : (near + "?)").c_str());
      return 2;
    }
  }
  std::fputs(kUsage, stderr);
  return 2;
}
