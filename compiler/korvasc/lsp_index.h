// The language server's index of a title's names: where each label and
// each variable is defined and used, for going to a definition, finding
// references, hovering and the outline of a file.
//
// It reads the sources the way the compiler's first pass does (labels,
// GLOBAL and script-local declarations; a local name shadows a GLOBAL of
// the same name in its script), then finds the uses: the label of GOTO and
// GOSUB (`*name`, or a constant name in parentheses), a `label="name"`
// constant of any command (TASK's), and every variable named in a
// statement or in the `{...}` of a message line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "diagnostics.h"

namespace korvasc::lsp {

enum class SymbolKind { kLabel, kVariable };

struct Symbol {
  SymbolKind kind = SymbolKind::kLabel;
  std::string name;
  int scope = -1;           // the script of a local variable; -1 for labels and GLOBALs
  int file = -1;            // where it is first defined
  int line = 0;             // 0-based
  size_t column = 0;        // byte offset of the name
  std::string declaration;  // the defining line, trimmed
};

// One place a name stands: its bytes in a line.
struct Occurrence {
  int line = 0;  // 0-based
  size_t column = 0;
  size_t length = 0;
  int symbol = 0;
  bool definition = false;
};

class TitleIndex {
 public:
  // `files` are the title's scripts, in the compiler's order.
  void Build(const std::vector<const SourceFile*>& files);

  const std::vector<Symbol>& symbols() const { return symbols_; }
  // The occurrences of file `file`, by line and column.
  const std::vector<Occurrence>& occurrences(int file) const { return occurrences_[static_cast<size_t>(file)]; }
  size_t fileCount() const { return occurrences_.size(); }
  // The occurrence covering byte `column` of line `line` (its end counts,
  // so a cursor just after a name finds it), or null.
  const Occurrence* At(int file, int line, size_t column) const;
  // The symbol a name means in a script: its local variable, else a GLOBAL
  // or a label; -1 when none.
  int FindVariable(int file, const std::string& name) const;
  int FindLabel(const std::string& name) const;

 private:
  int AddSymbol(Symbol s);
  void Note(int file, int line, size_t column, size_t length, int symbol, bool definition);

  std::vector<Symbol> symbols_;
  std::vector<std::vector<Occurrence>> occurrences_;
};

}  // namespace korvasc::lsp
