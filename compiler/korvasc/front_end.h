// The inside of the front end, shared by its stages: the compiler of one
// title and the small line helpers they all use. Each stage has a file:
//
//   compiler.cpp        the folder walk, the two passes over the scripts
//   title_settings.cpp  title.cfg and errors.txt
//   declarations.cpp    variable names and numbers: INT/FLT/STR, GLOBAL,
//                       the system variables
//   lowering.cpp        lines to instructions: labels, message text,
//                       IF/WHILE/LOOP, BREAK/CONTINUE, GOTO/GOSUB/RETURN,
//                       assignments and commands
//   title_files.cpp     the pictures, sounds and movies the scripts name by
//                       constants, looked for in the title folder
//
// Only the front end and the language server (lsp_*.cpp, which runs the
// passes over open buffers and reads lines as they do) include this header;
// the rest see compiler.h.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "compiler.h"
#include "base/command_defs.h"
#include "diagnostics.h"
#include "expression.h"
#include "lexer.h"
#include "program.h"
#include "title_files.h"

namespace korvasc {

inline uint8_t Slot(korvas::Opcode op) { return static_cast<uint8_t>(op); }

inline const korvas::CommandDef& Def(korvas::Opcode op) { return korvas::kCommandDefs[Slot(op)]; }

// The parameter number at position `index` of a command's definition, or
// `fallback` while the table does not list it.
inline uint8_t ParamAt(korvas::Opcode op, size_t index, uint8_t fallback) {
  const korvas::CommandDef& d = Def(op);
  return index < d.params.size() ? d.params[index].number : fallback;
}

inline std::string Trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return std::string(s.substr(a, b - a));
}

inline size_t Indent(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i;
}

enum class LineKind { kBlank, kComment, kLabel, kStatement, kText };

inline LineKind Classify(std::string_view line) {
  size_t i = Indent(line);
  if (i == line.size()) return LineKind::kBlank;
  char c = line[i];
  if (c == ';' || line.substr(i, 2) == "//") return LineKind::kComment;
  if (c == '*') return LineKind::kLabel;
  if (IsIdentStart(c)) return LineKind::kStatement;
  return LineKind::kText;
}

// A variable known to the compiler.
struct Variable {
  VariableInfo info;
  int declaredLine = 0;
  std::string file;
};

struct ScriptState {
  SourceFile source;
  std::map<std::string, std::unique_ptr<Variable>> locals;
};

struct LabelSite {
  int script;
  int line;
};

// Splits a declaration list (the tokens after INT, FLT or STR) at its
// top-level commas: the first token of each item.
std::vector<size_t> DeclarationItems(const std::vector<Token>& t, size_t start);

class TitleCompiler {
 public:
  TitleCompiler(Program& program, Diagnostics& diag) : program_(program), diag_(diag) { NameSystemVariables(); }

  // Compiles the scripts (in script-number order) with the title's
  // settings; false when any error was reported.
  // With a title folder, the resources the scripts name are looked for there.
  bool Run(std::vector<SourceFile> sources, const SourceFile& title, const SourceFile* errorTexts,
           const std::string& titleFolder);

 private:
  // ---- errors (at the current line) -----------------------------------------
  void Error(size_t column, const std::string& message) {
    if (!quiet_) diag_.Error(cur_->source, line_, column, message);
  }
  ErrorSink Sink() {
    return [this](size_t column, const std::string& message) { Error(column, message); };
  }

  // ---- the passes (compiler.cpp) --------------------------------------------
  void FirstPass(int script);
  void LookForResources(const std::string& titleFolder);

  // ---- title settings (title_settings.cpp) ----------------------------------
  void ReadTitleConfig(const SourceFile& f);
  void ReadErrorTexts(const SourceFile& f);

  // ---- declarations (declarations.cpp) --------------------------------------
  void NameSystemVariables();
  const VariableInfo* Lookup(const std::string& name);
  VariableLookup LookupFn();
  bool NameUsable(const std::string& name, size_t column);
  uint16_t NewNumber(size_t column);
  void DefineSystemVariables();
  static ValueType DeclType(const std::string& word) {
    return word == "INT" ? ValueType::kInteger : word == "FLT" ? ValueType::kReal : ValueType::kString;
  }
  void CollectLocalNames(const std::vector<Token>& t, size_t start);
  void NumberLocals();
  bool ArraySizes(const std::vector<Token>& t, size_t& pos, const std::function<bool()>& size);
  void DeclareGlobals(const std::vector<Token>& t);
  void Declare(const std::vector<Token>& t, size_t pos, ValueType type);

  // ---- lowering (lowering.cpp) ----------------------------------------------
  // A block still open at the current line.
  struct Open {
    enum class Kind { kIf, kWhile, kLoop } kind;
    int line;
    size_t column;
    uint32_t head;         // the IF or LOOP instruction
    int32_t lastElse = -1; // the last ELSE instruction of an IF
    bool sawElse = false;
  };

  Instruction& Emit(korvas::Opcode op);
  uint32_t Here() const { return static_cast<uint32_t>(code_->size()); }
  int BlockDepth() const;
  int LoopDepth() const;
  void SecondPass(int script);
  void CompileLabel(const std::string& text, int script);
  void EmitTextLiteral(const std::string& utf8, size_t column);
  void CompileText(const std::string& text);
  void EndMessage();
  void CompileStatement(const std::string& text);
  static bool IsAssignmentHead(const std::vector<Token>& t);
  void UnknownWord(const std::vector<Token>& t);
  bool ExpectEnd(const std::vector<Token>& t, size_t pos);
  ExprPtr Value(const std::vector<Token>& t, size_t& pos, uint8_t& category);
  bool Condition(const std::vector<Token>& t, size_t& pos, Argument& a);
  bool Push(Open::Kind kind, size_t column, uint32_t head);
  void OpenConditional(const std::vector<Token>& t, size_t pos, Open::Kind kind);
  void Else(const std::vector<Token>& t, size_t pos, bool elseIf);
  void Loop(const std::vector<Token>& t, size_t pos);
  void Close(const std::vector<Token>& t, Open::Kind kind, const char* word);
  void BreakContinue(const std::vector<Token>& t, size_t pos, bool isBreak);
  // " (did you mean *NAME?)" for the label nearest to an undefined one, or "".
  std::string LabelHint(const std::string& name) const;
  bool Target(const std::vector<Token>& t, size_t& pos, Argument& a);
  void Goto(const std::vector<Token>& t, size_t pos);
  bool Values(const std::vector<Token>& t, size_t& pos, int intBase, Instruction& in, const char* what);
  void Gosub(const std::vector<Token>& t, size_t pos);
  void Return(const std::vector<Token>& t, size_t pos);
  // The compiler's own global that holds a RETURN value of parameter
  // `parameter` while the blocks around the RETURN are left.
  uint16_t ReturnHolder(uint8_t parameter);
  void Assign(const std::vector<Token>& t, size_t pos);
  void Command(const korvas::CommandDef& def, const std::vector<Token>& t, size_t pos);

  // The title.
  Program& program_;
  Diagnostics& diag_;
  std::vector<std::unique_ptr<ScriptState>> scripts_;
  // Names, gathered by the first pass.
  std::map<std::string, std::unique_ptr<Variable>> globals_;
  std::map<std::string, std::unique_ptr<Variable>> system_;
  std::map<std::string, LabelSite> labelSites_;
  // Pictures, sounds and movies named by constants, gathered by the second
  // pass.
  std::vector<ResourceName> resources_;
  int nextNumber_ = kFirstUserVariable;
  bool numbersExhausted_ = false;
  std::map<uint8_t, uint16_t> returnHolders_;  // by RETURN parameter
  // Where the compiler stands.
  ScriptState* cur_ = nullptr;
  int scriptNumber_ = 0;  // of the script in its second pass
  int line_ = 0;
  // The script being lowered.
  std::vector<Instruction>* code_ = nullptr;
  std::vector<Open> open_;
  bool textPending_ = false;
  // Set while a line already reported is read again for its names only.
  bool quiet_ = false;
};

}  // namespace korvasc
