// File sources: where a named file comes from.
//
// A name is searched in the memory banks, the files handed over by the
// script compiler, loose files in the game folder and the pack archives.
// Names inside the engine are Shift-JIS with '\' separators.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvas {

struct Engine;

enum class FileSource : int8_t { kNone = 0, kLoose = 1, kPack = 2, kCompiler = 3, kBank = 4 };

struct FileLocation {
  FileSource source = FileSource::kNone;
  uint8_t type = 0;  // file type code
  int32_t packEntry = -1;
  int32_t packNumber = -1;
  uint64_t entryPosition = 0;
  int32_t compilerFile = -1;
  int32_t bank = -1, bankSlot = -1;
  std::string diskPath;  // loose files: the path on disk
};

// One file handed over by the script compiler in development mode; the
// name and bytes point into `FileSources::compilerBlock`.
struct CompilerFile {
  std::string_view name;  // as the compiler wrote it ("zqbin\\zqc.qbn")
  size_t size = 0;
  const uint8_t* data = nullptr;
};

struct FileSources {
  // The private copy of the compiler's file block and the list into it;
  // filled once by the compiler link, fixed afterwards.
  std::vector<uint8_t> compilerBlock;
  std::vector<CompilerFile> compilerFiles;
};

// The source number (1..4) when found, 0 when not found, -2 when a pack
// archive cannot be opened.
int LocateFile(Engine& engine, std::string_view name, FileLocation& location, bool wantType = false);

// Reads a located file whole; 0, or negative on failure (reported).
int ReadLocatedFile(Engine& engine, const FileLocation& location, std::string_view name, std::vector<uint8_t>& data);

// Locates and reads a compiled or data file by exact name, reporting
// 104060 / 901040 / 104010 as the loaders do. 0 on success.
int ReadNamedFile(Engine& engine, std::string_view name, std::vector<uint8_t>& data);

}  // namespace korvas
