// The front end: from a title's source folder to a `Program`.
//
// A source folder holds the title configuration `title.cfg`, optional error
// text overrides `errors.txt` and the scripts `*.kvs` (any depth; script
// numbers follow the sorted relative paths). Compilation runs in two passes
// over every script: the first collects labels, GLOBAL variables and every
// script's own variable names (so a name may be used above its
// declaration, and a label in another script); the second compiles each
// line to instructions, lowering the structured statements to the engine's
// jump commands:
//
//   IF c            IF c, else→E1, end→X      WHILE c     W: IF c, end→X
//   ...                ...                       ...           ...
//   ELSEIF d           BLOCK_SKIP              ENDWHILE        BLOCK_CONTINUE 1
//   ...            E1: ELSE(if) d, next→E2                  X: BLOCK_END
//   ELSE               ...
//   ...                BLOCK_SKIP              LOOP n         LOOP n, end→X
//   ENDIF          E2: ELSE                      ...           ...
//                      ...                     ENDLOOP      X: LOOP_END
//                   X: BLOCK_END
//
// BREAK and CONTINUE with a level pick the k-th enclosing LOOP or WHILE and
// become LOOP_BREAK / LOOP_CONTINUE (counting loops) or BLOCK_BREAK /
// BLOCK_CONTINUE (counting condition blocks up to that WHILE).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics.h"
#include "program.h"

namespace korvasc {

inline constexpr const char* kTitleFile = "title.cfg";
inline constexpr const char* kErrorTextFile = "errors.txt";
inline constexpr const char* kScriptExtension = ".kvs";
inline constexpr const char* kStartLabel = "SYSTEM_START";

// Compiles every script of a source folder. False when any error was
// reported (the program is then incomplete).
bool CompileFolder(const std::string& sourceFolder, Program& program, Diagnostics& diag);

// The same from sources in memory (tests): scripts by relative name, the
// title configuration text and the error overrides (may be empty).
struct SourceSet {
  std::vector<std::pair<std::string, std::string>> scripts;  // name, bytes
  std::string titleConfig;
  std::string errorTexts;
  // The title folder, when the sources come from one: the pictures, sounds
  // and movies the scripts name by constants are looked for there, and a
  // missing one is a warning (title_files.h).
  std::string titleFolder;
};
bool CompileSources(const SourceSet& sources, Program& program, Diagnostics& diag);

// Keywords of the language (not commands of the table).
bool IsKeyword(std::string_view word);
// All of them (the language server completes them).
std::span<const std::string_view> Keywords();

}  // namespace korvasc
