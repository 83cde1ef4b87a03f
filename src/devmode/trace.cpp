/*
 * Opens the trace destination and writes one formatted line per Trace call, flushing each line at
 * once. With no file open, every Trace call returns immediately.
 */
#include "devmode/trace.h"

#include <cstdarg>

#include "core/engine.h"

namespace korvas {

TraceSink::~TraceSink() {
  // stderr is never closed, because ownsFile stays false for it.
  if (ownsFile && file) std::fclose(file);
}

bool TraceSink::Open(const std::string& where) {
  if (where.empty()) return true;
  if (where == "-") {
    file = stderr;
    return true;
  }
  file = std::fopen(where.c_str(), "w");
  // A failed fopen leaves file null, so tracing stays off.
  ownsFile = file != nullptr;
  return file != nullptr;
}

void Trace(Engine& engine, const char* format, ...) {
  std::FILE* f = engine.trace.file;
  if (!f) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(f, format, args);
  va_end(args);
  std::fputc('\n', f);
  // Flushing each line keeps the trace complete up to the last call even if the process stops
  // abruptly.
  std::fflush(f);
}

}  // namespace korvas
