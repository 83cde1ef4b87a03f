// The compiler link's protocol: what the engine and the script compiler
// exchange in development mode.
//
// A title folder without a pack that carries the compiled configuration is
// a development folder: the engine starts the compiler that sits in it
// (`system/ZQCom/ZQCom`, usually a copy of or a link to `korvasc`) with the
// argument "zq" and takes the compiled files from it through two POSIX
// shared-memory objects named after the mappings below (the platform layer
// hashes the names into /korvas-<hash>):
//
//   control block, 512 bytes, created by the engine:
//     0    i32  compiler: 1 = finished, the fields below are valid
//     4    i32  engine: 1 = the file block exists and may be filled
//     12   i32  compiler: result, 1 = success
//     16   i32  compiler: number of files
//     20   i32  compiler: byte size of the file block (16 when 0)
//     128  i32  engine: 480, the format version
//     132  260  engine: the game folder (path bytes, NUL-terminated);
//               the compiler may change it; read back as the data folder
//
//   file block, the announced size, created and cleared by the engine:
//     per file: i32 name length n, n bytes name ("zqbin\zqc.qbn"),
//               i32 data length m, m bytes data
//
// Each side polls every 10 ms; each flag is written once. The engine waits
// for the compiler process to end before it takes the files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvas {

inline constexpr const char* kCompilerControlName = "KORVASCompilerFileMapObject";
inline constexpr const char* kCompilerBlockName = "KORVASCompilerFileMapObject2";
inline constexpr const char* kCompilerProgram = "system/ZQCom/ZQCom";
inline constexpr const char* kCompilerArgument = "zq";
// Several engines may be in development mode at once (two titles, parallel
// tests): each names its mappings with a suffix of its own and hands the
// suffix to the compiler in this environment variable.
inline constexpr const char* kLinkSuffixVariable = "KORVAS_LINK";

// The name of a mapping for a suffix ("" gives the plain name).
std::string LinkMappingName(const char* base, std::string_view suffix);

inline constexpr size_t kLinkControlSize = 512;
inline constexpr size_t kLinkFinished = 0;
inline constexpr size_t kLinkBlockReady = 4;
inline constexpr size_t kLinkResult = 12;
inline constexpr size_t kLinkFileCount = 16;
inline constexpr size_t kLinkBlockSize = 20;
inline constexpr size_t kLinkVersion = 128;
inline constexpr size_t kLinkFolder = 132;
inline constexpr size_t kLinkFolderCapacity = 260;
// A larger announced block is refused (a broken compiler).
inline constexpr int64_t kLinkMaxBlockSize = int64_t{1} << 30;

// Control block fields, read and written with ordering (the other side is
// another process).
int32_t LoadLinkField(const uint8_t* control, size_t offset);
void StoreLinkField(uint8_t* control, size_t offset, int32_t value);

}  // namespace korvas
