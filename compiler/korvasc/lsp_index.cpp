/*
 * Builds a title's name index in two passes over the scripts' lines. The first pass makes a Symbol
 * for each label and each declared variable, keeping only the first definition of a name in its
 * scope: labels and GLOBALs for the whole title, other declarations per script. It also notes
 * every label line as a defining occurrence. The second pass lexes statement lines and the `{...}`
 * parts of text lines and notes the uses: GOTO and GOSUB targets, `label="..."` constants, and
 * identifiers that resolve to a declared variable, with a script's local winning over a GLOBAL. At
 * the end each file's occurrence list is sorted into text order.
 */
#include "lsp_index.h"

#include <algorithm>
#include <map>

#include "front_end.h"

namespace korvasc::lsp {

namespace {

// Only the exact identifiers INT, FLT and STR count, so a lowercase `int` is an ordinary name.
bool IsDeclarationWord(const Token& t) {
  return t.kind == TokenKind::kIdent && (t.text == "INT" || t.text == "FLT" || t.text == "STR");
}

// The tokens that name the declared variables of a declaration line: the
// first token of each item that is a name.
std::vector<size_t> DeclaredNames(const std::vector<Token>& t, size_t start) {
  // Items whose first token is not an identifier are dropped, so what remains are indices into `t`
  // of declared names only.
  std::vector<size_t> names = DeclarationItems(t, start);
  std::erase_if(names, [&t](size_t i) { return t[i].kind != TokenKind::kIdent; });
  return names;
}

// Where a declaration line's names start: after INT/FLT/STR, or after
// GLOBAL INT/FLT/STR; 0 when the line declares nothing.
size_t DeclarationStart(const std::vector<Token>& t) {
  // Only the first one or two tokens are looked at: `GLOBAL INT a, b` gives 2 and `INT a` gives 1,
  // and that value is also the index of the first token after the declaration words.
  if (t.empty() || t[0].kind != TokenKind::kIdent) return 0;
  if (IsDeclarationWord(t[0])) return 1;
  if (t[0].text == "GLOBAL" && t.size() > 1 && IsDeclarationWord(t[1])) return 2;
  return 0;
}

}  // namespace

// The returned index serves as the symbol's id, which stays valid because symbols are only
// appended until the next Build clears the list.
int TitleIndex::AddSymbol(Symbol s) {
  symbols_.push_back(std::move(s));
  return static_cast<int>(symbols_.size() - 1);
}

// `file` must be below the count Build sized occurrences_ with, since the list is indexed without
// a check here.
void TitleIndex::Note(int file, int line, size_t column, size_t length, int symbol, bool definition) {
  occurrences_[static_cast<size_t>(file)].push_back(Occurrence{line, column, length, symbol, definition});
}

// A linear scan where the first label of that name wins, which matches Build: Build adds a label's
// symbol only once.
int TitleIndex::FindLabel(const std::string& name) const {
  for (size_t i = 0; i < symbols_.size(); ++i) {
    if (symbols_[i].kind == SymbolKind::kLabel && symbols_[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

// A symbol scoped to `file` wins wherever it stands in the list; otherwise the first GLOBAL seen
// (scope -1) is kept. For example, with a GLOBAL x at index 0 and a local x of file 2 at index 5,
// FindVariable(2, "x") gives 5 and FindVariable(1, "x") gives 0.
int TitleIndex::FindVariable(int file, const std::string& name) const {
  int global = -1;
  for (size_t i = 0; i < symbols_.size(); ++i) {
    const Symbol& s = symbols_[i];
    if (s.kind != SymbolKind::kVariable || s.name != name) continue;
    if (s.scope == file) return static_cast<int>(i);
    if (s.scope == -1 && global < 0) global = static_cast<int>(i);
  }
  return global;
}

// A file outside the index gives null instead of indexing. The column test is inclusive at both
// ends: a name at column 4 of length 3 matches columns 4 through 7. When two occurrences touch,
// the first one in sorted order wins.
const Occurrence* TitleIndex::At(int file, int line, size_t column) const {
  if (file < 0 || static_cast<size_t>(file) >= occurrences_.size()) return nullptr;
  for (const Occurrence& o : occurrences_[static_cast<size_t>(file)]) {
    if (o.line == line && column >= o.column && column <= o.column + o.length) return &o;
  }
  return nullptr;
}

// Rebuilds from scratch. All earlier symbols and occurrences are discarded, and one occurrence
// list is made per entry of `files`, in that order.
void TitleIndex::Build(const std::vector<const SourceFile*>& files) {
  symbols_.clear();
  occurrences_.assign(files.size(), {});
  // Lookups by name while building; the symbol list keeps the order found.
  std::map<std::string, int> labels, globals;
  // There is one local table per file, so the same name declared in two scripts gives two symbols
  // with different scopes.
  std::vector<std::map<std::string, int>> locals(files.size());

  // The definitions, as the compiler's first pass finds them.
  for (size_t f = 0; f < files.size(); ++f) {
    const std::vector<std::string>& lines = files[f]->lines;
    for (size_t n = 0; n < lines.size(); ++n) {
      const std::string& text = lines[n];
      const LineKind kind = Classify(text);
      if (kind == LineKind::kLabel) {
        // The name starts one byte past the indentation, which skips the single marker character
        // that opens a label line.
        const size_t i = Indent(text) + 1;
        size_t j = i;
        while (j < text.size() && IsIdentChar(text[j])) ++j;
        // A marker with no identifier after it defines nothing.
        if (j == i) continue;
        const std::string name = text.substr(i, j - i);
        // A repeated label reuses the first symbol, so every line that defines it is still noted
        // as a definition of the same id.
        int id = labels.count(name) ? labels[name] : -1;
        if (id < 0) {
          id = labels[name] = AddSymbol(Symbol{SymbolKind::kLabel, name, -1, static_cast<int>(f),
                                               static_cast<int>(n), i, Trim(text)});
        }
        Note(static_cast<int>(f), static_cast<int>(n), i, j - i, id, true);
      } else if (kind == LineKind::kStatement) {
        const std::vector<Token> t = LexLine(text);
        const size_t start = DeclarationStart(t);
        if (start == 0) continue;
        // A start of 2 means GLOBAL: those names go to the title-wide table with scope -1. All
        // others go to this file's table, with the file as scope.
        auto& scope = start == 2 ? globals : locals[f];
        for (size_t i : DeclaredNames(t, start)) {
          // A name already declared in the same scope keeps its first symbol. The second pass
          // still marks the later declaring lines as definitions, because their names are in
          // `declared`.
          if (scope.count(t[i].text)) continue;
          scope[t[i].text] = AddSymbol(Symbol{SymbolKind::kVariable, t[i].text, start == 2 ? -1 : static_cast<int>(f),
                                              static_cast<int>(f), static_cast<int>(n), t[i].column, Trim(text)});
        }
      }
    }
  }

  // The uses.
  for (size_t f = 0; f < files.size(); ++f) {
    const int file = static_cast<int>(f);
    // Resolves a name the way FindVariable does: this file's local first, then a GLOBAL, else -1,
    // so undeclared words are not noted.
    auto variable = [&](const std::string& name) {
      if (auto it = locals[f].find(name); it != locals[f].end()) return it->second;
      if (auto it = globals.find(name); it != globals.end()) return it->second;
      return -1;
    };
    auto label = [&](const std::string& name) {
      auto it = labels.find(name);
      return it == labels.end() ? -1 : it->second;
    };
    // The variables named by tokens [from, to).
    auto variables = [&](const std::vector<Token>& t, size_t from, size_t to, int line,
                         const std::vector<size_t>& declared) {
      for (size_t i = from; i < to && t[i].kind != TokenKind::kEnd; ++i) {
        if (t[i].kind != TokenKind::kIdent) continue;
        // A parameter name (`name=`) of a command is no variable.
        if (i > 0 && i + 1 < t.size() && IsOp(t[i + 1], "=") && !t[i + 1].spaceBefore && from == 1 &&
            korvas::FindCommandDef(t[0].text)) {
          continue;
        }
        const int id = variable(t[i].text);
        if (id < 0) continue;
        // A token that is one of this line's declared names becomes a definition occurrence; every
        // other match is a use.
        const bool isDeclaration = std::find(declared.begin(), declared.end(), i) != declared.end();
        Note(file, line, t[i].column, t[i].text.size(), id, isDeclaration);
      }
    };
    const std::vector<std::string>& lines = files[f]->lines;
    for (size_t n = 0; n < lines.size(); ++n) {
      const std::string& text = lines[n];
      const int line = static_cast<int>(n);
      const LineKind kind = Classify(text);
      if (kind == LineKind::kStatement) {
        const std::vector<Token> t = LexLine(text);
        const size_t start = DeclarationStart(t);
        const std::vector<size_t> declared = start ? DeclaredNames(t, start) : std::vector<size_t>{};
        // By default scanning starts after the first token (the command or keyword), or after the
        // declaration words on a declaration line.
        size_t from = start ? start : 1;
        if (t[0].kind == TokenKind::kIdent && (t[0].text == "GOTO" || t[0].text == "GOSUB") && t.size() > 2) {
          // In `GOTO *name` the name must follow `*` with no space. In `GOTO("name")` the string
          // token's column points at the opening quote, hence the +1 in the noted column.
          if (IsOp(t[1], "*") && t[2].kind == TokenKind::kIdent && !t[2].spaceBefore) {
            if (int id = label(t[2].text); id >= 0) Note(file, line, t[2].column, t[2].text.size(), id, false);
            // Starting at 3 skips the label token, so it is not also looked up as a variable.
            from = 3;
          } else if (IsOp(t[1], "(") && t.size() > 3 && t[2].kind == TokenKind::kString && IsOp(t[3], ")")) {
            if (int id = label(t[2].text); id >= 0) Note(file, line, t[2].column + 1, t[2].text.size(), id, false);
            from = 4;
          }
        }
        // label="name" of any command.
        for (size_t i = 1; i + 2 < t.size(); ++i) {
          if (t[i].kind == TokenKind::kIdent && t[i].text == "label" && IsOp(t[i + 1], "=") &&
              t[i + 2].kind == TokenKind::kString) {
            if (int id = label(t[i + 2].text); id >= 0) {
              Note(file, line, t[i + 2].column + 1, t[i + 2].text.size(), id, false);
            }
          }
        }
        // The first word of an assignment is a variable too.
        if (!start && t[0].kind == TokenKind::kIdent && !korvas::FindCommandDef(t[0].text) && !IsKeyword(t[0].text)) {
          from = 0;
        }
        variables(t, from, t.size(), line, declared);
      } else if (kind == LineKind::kText) {
        // In a text line each unescaped `{` starts an embedded expression. A backslash skips the
        // next byte, so `\{` stays literal.
        for (size_t i = Indent(text); i < text.size(); ++i) {
          if (text[i] == '\\') {
            ++i;
            continue;
          }
          if (text[i] != '{') continue;
          // Lexing starts just past the brace, and the tokens up to the closing `}` are scanned.
          // Setting `i` to the brace's column makes the loop's `++i` resume just after it.
          const std::vector<Token> t = LexLine(text, i + 1);
          size_t end = 0;
          while (t[end].kind != TokenKind::kEnd && !IsOp(t[end], "}")) ++end;
          variables(t, 0, end, line, {});
          // With no closing brace, the rest of the line was the expression, so scanning of this
          // line stops.
          if (t[end].kind == TokenKind::kEnd) break;
          i = t[end].column;
        }
      }
    }
  }
  // Label definitions from the first pass and uses from the second are interleaved, so each list
  // is sorted here by line, then column.
  for (auto& list : occurrences_) {
    std::sort(list.begin(), list.end(), [](const Occurrence& a, const Occurrence& b) {
      return a.line != b.line ? a.line < b.line : a.column < b.column;
    });
  }
}

}  // namespace korvasc::lsp
