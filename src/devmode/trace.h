// The diagnostic trace: short progress and failure lines from every
// subsystem. Silent unless `--trace` routes it to a file or stderr. Formats
// are UTF-8; Shift-JIS names are converted by the caller (SjisToUtf8).
#pragma once

#include <cstdio>
#include <string>

namespace korvas {

struct Engine;

struct TraceSink {
  std::FILE* file = nullptr;
  bool ownsFile = false;
  ~TraceSink();
  // "-" for stderr, a path for a file, empty for nothing. False when the
  // file cannot be opened.
  bool Open(const std::string& where);
  bool enabled() const { return file != nullptr; }
};

void Trace(Engine& engine, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace korvas
