// Compiling small sources in memory for the compiler tests.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "compiler.h"
#include "writers.h"

namespace korvasc::testing {

// Outcome of one in-memory compile: ok is what CompileSources returned, program is what it filled
// in, and errors holds every message the Diagnostics collected, in the order given.
struct Compiled {
  bool ok = false;
  Program program;
  std::vector<std::string> errors;  // "file:line:col: error: message"
};

// The main source is always the first script and is named main.kvs, so tests can expect positions
// such as "main.kvs:2:1". Scripts in `more` follow it in the given order. Printed diagnostics go
// to /dev/null, so test output stays quiet.
inline Compiled CompileText(const std::string& main, const std::string& title = "title = test\n",
                            std::vector<std::pair<std::string, std::string>> more = {}) {
  SourceSet set;
  set.titleConfig = title;
  set.scripts.emplace_back("main.kvs", main);
  for (auto& m : more) set.scripts.push_back(m);
  std::FILE* sink = std::fopen("/dev/null", "w");
  Compiled out;
  {
    // The inner scope destroys diag before fclose, so diag never outlives the stream it writes to.
    Diagnostics diag(sink);
    out.ok = CompileSources(set, out.program, diag);
    out.errors = diag.messages();
  }
  std::fclose(sink);
  return out;
}

// The four sections of a script file, descrambled.
struct Sections {
  int32_t count = 0;
  std::vector<uint8_t> instructions, arguments, pool, lines;
};

inline int32_t ReadI32(const std::vector<uint8_t>& b, size_t at) {
  // Little-endian: b[at] is the low byte, so 03 00 00 00 gives 3. The top byte is widened to
  // uint32_t first, so a byte of 0x80 or more shifts without overflowing int.
  return static_cast<int32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24);
}

inline Sections SplitScript(std::vector<uint8_t> file, uint32_t key) {
  Sections s;
  s.count = ReadI32(file, 8);
  size_t at = 32;
  for (int k = 0; k < 4; ++k) {
    auto size = static_cast<size_t>(ReadI32(file, 12 + 4 * static_cast<size_t>(k)));
    std::vector<uint8_t> part(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + size));
    Scramble(part.data(), part.size(), key);
    (k == 0 ? s.instructions : k == 1 ? s.arguments : k == 2 ? s.pool : s.lines) = std::move(part);
    at += size;
  }
  return s;
}

}  // namespace korvasc::testing
