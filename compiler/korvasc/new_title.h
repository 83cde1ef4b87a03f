// `korvasc new DIR`: a new title made from the starter kit. The kit's
// scripts are built into korvasc (kit/*.kvs, embedded at build time); the
// pictures and sounds are drawn here, so the repository holds no binary
// files and a new title runs at once.
#pragma once

#include <cstdio>
#include <string>

namespace korvasc {

struct NewTitleOptions {
  std::string folder;
  int width = 1280;
  int height = 720;
};

// Reads `new DIR [--size WxH]` (argv from the folder on); false with a
// message on `err` when the arguments are not understood.
bool ParseNewTitleArguments(int argc, char** argv, NewTitleOptions& options, std::FILE* err);

// Writes the title. 0 written, 2 a folder that is not empty or cannot be
// written (said on `err`).
int WriteNewTitle(const NewTitleOptions& options, std::FILE* out, std::FILE* err);

}  // namespace korvasc
