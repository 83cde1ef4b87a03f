// korvasc: the script compiler.
//
//   korvasc build SRC_DIR OUT_DIR   compile SRC_DIR's title into OUT_DIR
//   korvasc check SRC_DIR           compile and report, write nothing
//   korvasc zq                      the development-mode link (as ZQCom)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "compiler.h"
#include "link.h"
#include "writers.h"
#include "base/format_version.h"

namespace {

constexpr const char* kUsage =
    "usage: korvasc build SRC_DIR OUT_DIR\n"
    "       korvasc check SRC_DIR\n"
    "       korvasc zq        (as system/ZQCom/ZQCom of a game folder: the engine's link)\n"
    "\n"
    "SRC_DIR holds title.cfg, the scripts (*.kvs) and optionally errors.txt.\n"
    "OUT_DIR receives the compiled files (zq*.qbn) and the symbol map zqsym.json;\n"
    "it is the zqbin folder of the game.\n"
    "exit status: 0 compiled, 1 errors in the sources, 2 bad usage or output failure\n";

int Build(const std::string& source, const std::string* outFolder) {
  korvasc::Program program;
  korvasc::Diagnostics diag;
  if (!korvasc::CompileFolder(source, program, diag)) {
    std::fprintf(stderr, "korvasc: %d error(s)\n", diag.errorCount());
    return 1;
  }
  if (!outFolder) return 0;
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(*outFolder, ec);
  for (const korvasc::CompiledFile& f : korvasc::WriteAll(program, KORVAS_SCRIPT_KEY)) {
    std::string name = f.name.substr(f.name.rfind('\\') + 1);
    fs::path path = fs::path(*outFolder) / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(f.data.data()), static_cast<std::streamsize>(f.data.size()));
    if (!out) {
      std::fprintf(stderr, "korvasc: cannot write %s\n", path.c_str());
      return 2;
    }
  }
  return 0;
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
  if (argc == 3 && std::string_view(argv[1]) == "check") return Build(argv[2], nullptr);
  std::fputs(kUsage, stderr);
  return 2;
}
