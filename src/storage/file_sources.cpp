#include "storage/file_sources.h"

#include <sys/stat.h>

#include <cstdio>

#include "core/engine.h"
#include "core/sjis.h"

namespace korvas {

namespace {

// Names compare without regard to ASCII case, '/' and '\\' alike.
bool SameFileName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  std::string x(a), y(b);
  SjisReplaceByte(x, '/', '\\');
  SjisReplaceByte(y, '/', '\\');
  return SjisEqualsNoCase(x, y);
}

}  // namespace

// Not yet built: the compiler-supplied files and loose files, found by
// their exact name.
int LocateFile(Engine& engine, std::string_view name, FileLocation& location, bool wantType) {
  const auto& compiled = engine.files.compilerFiles;
  for (size_t i = 0; i < compiled.size(); ++i) {
    if (SameFileName(compiled[i].name, name)) {
      location = FileLocation{};
      location.source = FileSource::kCompiler;
      location.compilerFile = static_cast<int32_t>(i);
      return static_cast<int>(FileSource::kCompiler);
    }
  }
  std::string relative(name);
  SjisReplaceByte(relative, '\\', '/');
  std::string path = engine.gameFolder + relative;
  struct stat st{};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  location = FileLocation{};
  location.source = FileSource::kLoose;
  location.diskPath = std::move(path);
  return static_cast<int>(FileSource::kLoose);
}

int ReadLocatedFile(Engine& engine, const FileLocation& location, std::string_view name, std::vector<uint8_t>& data) {
  if (location.source == FileSource::kCompiler) {
    const auto& compiled = engine.files.compilerFiles;
    if (location.compilerFile < 0 || static_cast<size_t>(location.compilerFile) >= compiled.size()) return -1;
    const CompilerFile& file = compiled[static_cast<size_t>(location.compilerFile)];
    data.assign(file.data, file.data + file.size);
    return 0;
  }
  if (location.source != FileSource::kLoose) return -1;
  std::FILE* f = std::fopen(location.diskPath.c_str(), "rb");
  if (!f) {
    ReportErrorPlain(engine, 104010, Fatal::kYes, name);
    return -3;
  }
  std::fseek(f, 0, SEEK_END);
  long size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  data.resize(size > 0 ? static_cast<size_t>(size) : 0);
  size_t got = data.empty() ? 0 : std::fread(data.data(), 1, data.size(), f);
  std::fclose(f);
  if (got != data.size()) {
    data.clear();
    return -3;
  }
  return 0;
}

int ReadNamedFile(Engine& engine, std::string_view name, std::vector<uint8_t>& data) {
  FileLocation location;
  int found = LocateFile(engine, name, location);
  if (found == 0) {
    ReportErrorPlain(engine, 104060, Fatal::kYes, name);
    return -1;
  }
  if (found < 0) {
    ReportErrorPlain(engine, 901040, Fatal::kYes, name);
    return -1;
  }
  if (ReadLocatedFile(engine, location, name, data) != 0) {
    ReportErrorPlain(engine, 104010, Fatal::kYes, name);
    return -1;
  }
  return 0;
}

}  // namespace korvas
