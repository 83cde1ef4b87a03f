// Lowering: the second pass turns each line of a script into instructions.
// A message line becomes TEXT and TEXT_VALUE pieces closed by TEXT_END; a
// label is recorded with the block and loop depth it stands at; IF/ELSEIF/
// ELSE, WHILE and LOOP become the engine's jump commands, their targets
// filled in as the blocks close (the picture is in compiler.h); BREAK and
// CONTINUE with a level count the blocks up to the loop the level names;
// GOSUB arguments and RETURN values go to parameter slots by their type;
// an assignment becomes LET; a command of the table takes its parameters by
// name.
#include <algorithm>
#include <iterator>
#include <optional>
#include <set>

#include "base/nearest_word.h"
#include "base/text_codec.h"
#include "front_end.h"

namespace korvasc {

using korvas::AssignOperator;
using korvas::CommandDef;
using korvas::FindAssignOperator;
using korvas::FindCommandDef;
using korvas::Opcode;
using korvas::ParamDef;
using korvas::ParamKind;

namespace {

// The language's own words; no variable may take one.
constexpr std::string_view kKeywords[] = {
    "IF",  "ELSEIF", "ELSE",   "ENDIF", "WHILE", "ENDWHILE", "LOOP", "ENDLOOP", "BREAK", "CONTINUE",
    "GOTO", "GOSUB", "RETURN", "INT",   "FLT",   "STR",      "GLOBAL", "LET",   "str",   "num",
};

// Commands a writer may not write by name: the compiler places them.
bool IsStructural(Opcode op) {
  return op == Opcode::IF || op == Opcode::ELSE || op == Opcode::BLOCK_SKIP || op == Opcode::BLOCK_BREAK ||
         op == Opcode::BLOCK_CONTINUE || op == Opcode::BLOCK_END || op == Opcode::LOOP_BREAK ||
         op == Opcode::LOOP_CONTINUE || op == Opcode::LOOP_END;
}

// The parameters that name a picture, sound or movie file.
std::optional<ResourceKind> ResourceParameter(Opcode op, uint8_t parameter) {
  if (op == Opcode::LAYER && parameter == korvas::kLayerFile) return ResourceKind::kPicture;
  if (op == Opcode::SOUND && parameter == korvas::kSoundFile) return ResourceKind::kSound;
  if (op == Opcode::MOVIE && parameter == korvas::kMovieFile) return ResourceKind::kMovie;
  return std::nullopt;
}

// A jump target's record; `target` is an instruction index.
Argument Structural(uint8_t parameter, uint32_t target) {
  Argument a;
  a.parameter = parameter;
  a.structural = true;
  a.target = target;
  return a;
}

// A word written as commands are: upper case, digits and underscores.
bool IsUpperWord(const std::string& w) {
  return std::all_of(w.begin(), w.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; });
}

std::string Suggest(const std::string& word) {
  // The command with the longest common prefix, when it shares at least 3.
  size_t best = 0;
  std::string_view name;
  for (const CommandDef& d : korvas::kCommandDefs) {
    if (d.name.find_first_of("0123456789") != std::string_view::npos) continue;  // unnamed slots
    size_t n = 0;
    while (n < d.name.size() && n < word.size() && d.name[n] == word[n]) ++n;
    if (n > best) {
      best = n;
      name = d.name;
    }
  }
  return best >= 3 ? " (did you mean " + std::string(name) + "?)" : "";
}

}  // namespace

bool IsKeyword(std::string_view word) {
  return std::find(std::begin(kKeywords), std::end(kKeywords), word) != std::end(kKeywords);
}

std::span<const std::string_view> Keywords() { return kKeywords; }

// ---- the script and its labels ----------------------------------------------

Instruction& TitleCompiler::Emit(Opcode op) {
  Instruction in;
  in.opcode = Slot(op);
  in.line = line_;
  code_->push_back(std::move(in));
  return code_->back();
}

int TitleCompiler::BlockDepth() const {
  return static_cast<int>(std::count_if(open_.begin(), open_.end(), [](const Open& o) { return o.kind != Open::Kind::kLoop; }));
}

int TitleCompiler::LoopDepth() const {
  return static_cast<int>(std::count_if(open_.begin(), open_.end(), [](const Open& o) { return o.kind == Open::Kind::kLoop; }));
}

void TitleCompiler::SecondPass(int script) {
  cur_ = scripts_[static_cast<size_t>(script)].get();
  scriptNumber_ = script;
  Script out;
  out.displayName = cur_->source.displayName;
  out.name = korvas::Utf8ToSjis(out.displayName);
  code_ = &out.code;
  open_.clear();
  textPending_ = false;
  const auto& lines = cur_->source.lines;
  for (size_t n = 0; n < lines.size(); ++n) {
    line_ = static_cast<int>(n + 1);
    const std::string& text = lines[n];
    LineKind kind = Classify(text);
    if (kind != LineKind::kText && kind != LineKind::kBlank && kind != LineKind::kComment && textPending_) {
      EndMessage();
    }
    switch (kind) {
      case LineKind::kBlank:
      case LineKind::kComment:
        break;
      case LineKind::kLabel:
        CompileLabel(text, script);
        break;
      case LineKind::kText:
        CompileText(text);
        break;
      case LineKind::kStatement:
        CompileStatement(text);
        break;
    }
  }
  line_ = static_cast<int>(lines.size());
  if (textPending_) EndMessage();
  for (const Open& o : open_) {
    line_ = o.line;
    const char* closer = o.kind == Open::Kind::kIf ? "ENDIF" : o.kind == Open::Kind::kWhile ? "ENDWHILE" : "ENDLOOP";
    Error(o.column, std::string("this block is never closed (") + closer + " missing)");
  }
  program_.scripts.push_back(std::move(out));
  code_ = nullptr;
  cur_ = nullptr;
}

void TitleCompiler::CompileLabel(const std::string& text, int script) {
  size_t i = Indent(text) + 1;
  size_t j = i;
  while (j < text.size() && IsIdentChar(text[j])) ++j;
  if (j == i) {
    Error(i, "label name expected after '*'");
    return;
  }
  std::vector<Token> rest = LexLine(text, j);
  if (rest.front().kind != TokenKind::kEnd) Error(rest.front().column, "nothing may follow a label on its line");
  std::string name = text.substr(i, j - i);
  auto site = labelSites_.find(name);
  if (site == labelSites_.end() || site->second.script != script || site->second.line != line_) return;  // duplicate
  Label l;
  l.name = name;
  l.script = static_cast<uint16_t>(script);
  l.index = Here();
  l.blockDepth = static_cast<uint8_t>(BlockDepth());
  l.loopDepth = static_cast<uint8_t>(LoopDepth());
  program_.labels.push_back(std::move(l));
}

// ---- message text -----------------------------------------------------------

void TitleCompiler::EmitTextLiteral(const std::string& utf8, size_t column) {
  if (utf8.empty()) return;
  Instruction& in = Emit(Opcode::TEXT);
  Argument a;
  a.parameter = ParamAt(Opcode::TEXT, 0, 0);
  a.category = korvas::kCategoryText;
  if (!EmitText(korvas::Utf8ToSjis(utf8), a.code)) Error(column, "text longer than 4095 bytes");
  in.args.push_back(std::move(a));
}

void TitleCompiler::CompileText(const std::string& text) {
  size_t i = Indent(text);
  if (text[i] == '`') ++i;
  std::string pending;
  size_t pendingColumn = i;
  bool joins = false;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\\') {
      if (i + 1 == text.size()) {
        joins = true;
        ++i;
        continue;
      }
      pending += text[i + 1];
      i += 2;
      continue;
    }
    if (c == '{') {
      EmitTextLiteral(pending, pendingColumn);
      pending.clear();
      std::vector<Token> tokens = LexLine(text, i + 1);
      size_t pos = 0;
      ExprPtr e = ParseExpression(tokens, pos, LookupFn(), Sink());
      if (!e) return;
      if (!IsOp(tokens[pos], "}")) {
        Error(tokens[pos].column, "'}' expected after the value");
        return;
      }
      if (!TypeExpression(*e, Sink())) return;
      uint8_t category = ExpressionCategory(*e, Sink());
      if (!category) return;
      Argument a;
      a.parameter = ParamAt(Opcode::TEXT_VALUE, 0, 0);
      a.category = category;
      if (!EmitExpression(*e, a.code, Sink())) return;
      Emit(Opcode::TEXT_VALUE).args.push_back(std::move(a));
      i = tokens[pos].column + 1;
      pendingColumn = i;
      continue;
    }
    pending += c;
    ++i;
  }
  if (!joins) pending = Trim(pending);
  EmitTextLiteral(pending, pendingColumn);
  textPending_ = true;
  if (!joins) EndMessage();
}

void TitleCompiler::EndMessage() {
  textPending_ = false;
  Emit(Opcode::TEXT_END);
}

// ---- statements -------------------------------------------------------------

void TitleCompiler::CompileStatement(const std::string& text) {
  std::vector<Token> t = LexLine(text);
  // A GLOBAL line was read, and its mistakes reported, in the first pass.
  if (t[0].kind == TokenKind::kIdent && t[0].text == "GLOBAL") return;
  const Token& head = t[0];
  const std::string& word = head.text;
  // A line that starts with a word the title does not know, and is no
  // assignment to it, is told as that: most often it is message text that
  // lacks its backquote, whatever characters follow.
  if (head.kind == TokenKind::kIdent && !IsKeyword(word) && !FindCommandDef(word) && !Lookup(word) &&
      !IsAssignmentHead(t)) {
    return UnknownWord(t);
  }
  for (const Token& tok : t) {
    if (tok.kind == TokenKind::kBad) {
      Error(tok.column, tok.text);
      return;
    }
  }
  size_t pos = 1;
  if (word == "IF") return OpenConditional(t, pos, Open::Kind::kIf);
  if (word == "ELSEIF" || word == "ELSE") return Else(t, pos, word == "ELSEIF");
  if (word == "ENDIF") return Close(t, Open::Kind::kIf, "ENDIF");
  if (word == "WHILE") return OpenConditional(t, pos, Open::Kind::kWhile);
  if (word == "ENDWHILE") return Close(t, Open::Kind::kWhile, "ENDWHILE");
  if (word == "LOOP") return Loop(t, pos);
  if (word == "ENDLOOP") return Close(t, Open::Kind::kLoop, "ENDLOOP");
  if (word == "BREAK" || word == "CONTINUE") return BreakContinue(t, pos, word == "BREAK");
  if (word == "GOTO") return Goto(t, pos);
  if (word == "GOSUB") return Gosub(t, pos);
  if (word == "RETURN") return Return(t, pos);
  if (word == "INT" || word == "FLT" || word == "STR") return Declare(t, pos, DeclType(word));
  if (word == "LET") return Assign(t, pos);
  if (const CommandDef* def = FindCommandDef(word)) {
    if (t[1].kind == TokenKind::kOp && t[1].text != "(" && t[1].text != "&" && t[1].text != "-" &&
        (t[1].text.back() == '=' && t[1].text != "==" && t[1].text != "!=")) {
      Error(head.column, "'" + word + "' is a command and cannot be assigned");
      return;
    }
    return Command(*def, t, pos);
  }
  if (IsAssignmentHead(t)) return Assign(t, 0);
  if (!Lookup(word)) return UnknownWord(t);
  Error(t[1].column, "an assignment operator (= += -= ...) is expected after '" + word + "'");
}

// name[ or name op= : the line assigns to its first word.
bool TitleCompiler::IsAssignmentHead(const std::vector<Token>& t) {
  const Token& next = t[1];
  return next.kind == TokenKind::kOp &&
         (next.text == "[" || (next.text.back() == '=' && next.text != "==" && next.text != "!=" &&
                               next.text != "<=" && next.text != ">="));
}

// The mistake of a line whose first word is no command, keyword or variable.
void TitleCompiler::UnknownWord(const std::vector<Token>& t) {
  static constexpr const char* kTextHint = " (a message line that starts with a Latin letter begins with `)";
  const std::string& word = t[0].text;
  if (!IsUpperWord(word)) {
    Error(t[0].column, "unknown command or variable '" + word + "'" + kTextHint);
    return;
  }
  // An upper-case word may be a mistyped command; when no command is near
  // and the rest does not read as name=value, it may as well be text ("I
  // went home.").
  const std::string near = Suggest(word);
  const bool parameters = t[1].kind == TokenKind::kEnd || (t[1].kind == TokenKind::kIdent && IsOp(t[2], "="));
  Error(t[0].column, "unknown command '" + word + "'" + near + (near.empty() && !parameters ? kTextHint : ""));
}

bool TitleCompiler::ExpectEnd(const std::vector<Token>& t, size_t pos) {
  if (t[pos].kind == TokenKind::kEnd) return true;
  Error(t[pos].column, "unexpected '" + t[pos].text + "' at the end of the statement");
  return false;
}

// A typed expression with its category; null after an error.
ExprPtr TitleCompiler::Value(const std::vector<Token>& t, size_t& pos, uint8_t& category) {
  ExprPtr e = ParseExpression(t, pos, LookupFn(), Sink());
  if (!e || !TypeExpression(*e, Sink())) return nullptr;
  category = ExpressionCategory(*e, Sink());
  if (!category) return nullptr;
  return e;
}

bool TitleCompiler::Condition(const std::vector<Token>& t, size_t& pos, Argument& a) {
  if (t[pos].kind == TokenKind::kEnd) {
    Error(t[pos].column, "a condition is expected");
    return false;
  }
  uint8_t category = 0;
  ExprPtr e = Value(t, pos, category);
  if (!e) return false;
  if (e->type == ValueType::kString) {
    Error(e->column, "a condition must be a number, not a text");
    return false;
  }
  a.category = category;
  if (!EmitExpression(*e, a.code, Sink())) return false;
  return ExpectEnd(t, pos);
}

// ---- blocks and loops -------------------------------------------------------

bool TitleCompiler::Push(Open::Kind kind, size_t column, uint32_t head) {
  open_.push_back(Open{kind, line_, column, head});
  if (BlockDepth() > kMaxNesting || LoopDepth() > kMaxNesting) {
    Error(column, "blocks nested deeper than 63 levels");
    return false;
  }
  return true;
}

// IF and WHILE open alike: an IF instruction whose else and end targets are
// filled in as the block goes on. A WHILE's block differs only in how it
// closes (Close).
void TitleCompiler::OpenConditional(const std::vector<Token>& t, size_t pos, Open::Kind kind) {
  Argument cond;
  cond.parameter = 0;
  if (!Condition(t, pos, cond)) cond.code.clear();
  uint32_t head = Here();
  Instruction& in = Emit(Opcode::IF);
  in.args.push_back(std::move(cond));
  in.args.push_back(Structural(1, 0));
  in.args.push_back(Structural(2, 0));
  Push(kind, t[0].column, head);
}

void TitleCompiler::Else(const std::vector<Token>& t, size_t pos, bool elseIf) {
  if (open_.empty() || open_.back().kind != Open::Kind::kIf) {
    Error(t[0].column, t[0].text + " without IF");
    return;
  }
  Open& o = open_.back();
  if (o.sawElse) {
    Error(t[0].column, t[0].text + " after ELSE");
    return;
  }
  Argument cond;
  cond.parameter = 0;
  if (elseIf) {
    if (!Condition(t, pos, cond)) cond.code.clear();
  } else {
    ExpectEnd(t, pos);
    EmitInteger(1, cond.code);
    o.sawElse = true;
  }
  Emit(Opcode::BLOCK_SKIP);
  uint32_t here = Here();
  if (o.lastElse < 0) {
    (*code_)[o.head].args[1].target = here;
  } else {
    (*code_)[static_cast<size_t>(o.lastElse)].args[1].target = here;
  }
  o.lastElse = static_cast<int32_t>(here);
  Instruction& in = Emit(Opcode::ELSE);
  in.flags = elseIf ? 1 : 0;
  in.args.push_back(std::move(cond));
  in.args.push_back(Structural(1, 0));
}

void TitleCompiler::Loop(const std::vector<Token>& t, size_t pos) {
  Argument count;
  count.parameter = ParamAt(Opcode::LOOP, 0, 0);
  if (t[pos].kind == TokenKind::kEnd) {
    EmitInteger(-1, count.code);  // endless
  } else {
    uint8_t category = 0;
    ExprPtr e = Value(t, pos, category);
    if (e && e->type == ValueType::kString) {
      Error(e->column, "LOOP wants a count, not a text");
    } else if (e) {
      count.category = category;
      EmitExpression(*e, count.code, Sink());
      ExpectEnd(t, pos);
    }
  }
  uint32_t head = Here();
  Instruction& in = Emit(Opcode::LOOP);
  in.args.push_back(std::move(count));
  in.args.push_back(Structural(ParamAt(Opcode::LOOP, 1, 1), 0));
  in.args.push_back(Structural(ParamAt(Opcode::LOOP, 2, 2), 0));
  Push(Open::Kind::kLoop, t[0].column, head);
}

void TitleCompiler::Close(const std::vector<Token>& t, Open::Kind kind, const char* word) {
  ExpectEnd(t, 1);
  if (open_.empty()) {
    Error(t[0].column, std::string(word) + " without its opening statement");
    return;
  }
  Open o = open_.back();
  if (o.kind != kind) {
    const char* opener = o.kind == Open::Kind::kIf ? "IF" : o.kind == Open::Kind::kWhile ? "WHILE" : "LOOP";
    Error(t[0].column, std::string(word) + " cannot close the " + opener + " of line " + std::to_string(o.line));
    return;
  }
  open_.pop_back();
  switch (kind) {
    case Open::Kind::kIf:
      (*code_)[o.head].args[2].target = Here();
      Emit(Opcode::BLOCK_END);
      break;
    case Open::Kind::kWhile: {
      Argument n;
      n.parameter = ParamAt(Opcode::BLOCK_CONTINUE, 0, 0);
      EmitInteger(1, n.code);
      Emit(Opcode::BLOCK_CONTINUE).args.push_back(std::move(n));
      (*code_)[o.head].args[2].target = Here();
      Emit(Opcode::BLOCK_END);
      break;
    }
    case Open::Kind::kLoop:
      (*code_)[o.head].args[2].target = Here();
      Emit(Opcode::LOOP_END);
      break;
  }
}

void TitleCompiler::BreakContinue(const std::vector<Token>& t, size_t pos, bool isBreak) {
  int64_t level = 1;
  if (t[pos].kind != TokenKind::kEnd) {
    if (t[pos].kind != TokenKind::kInteger || t[pos].integer < 1) {
      Error(t[pos].column, "the level must be a whole number from 1 (the innermost loop)");
      return;
    }
    level = t[pos].integer;
    ++pos;
  }
  if (!ExpectEnd(t, pos)) return;
  int loopsSeen = 0, blocks = 0, loops = 0;
  for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
    if (it->kind != Open::Kind::kLoop) ++blocks;
    if (it->kind == Open::Kind::kLoop) ++loops;
    if (it->kind == Open::Kind::kIf) continue;
    if (++loopsSeen < level) continue;
    Argument n;
    n.parameter = 0;
    if (it->kind == Open::Kind::kLoop) {
      Opcode op = isBreak ? Opcode::LOOP_BREAK : Opcode::LOOP_CONTINUE;
      n.parameter = ParamAt(op, 0, 0);
      EmitInteger(loops, n.code);
      Emit(op).args.push_back(std::move(n));
    } else {
      Opcode op = isBreak ? Opcode::BLOCK_BREAK : Opcode::BLOCK_CONTINUE;
      n.parameter = ParamAt(op, 0, 0);
      EmitInteger(blocks, n.code);
      Emit(op).args.push_back(std::move(n));
    }
    return;
  }
  Error(t[0].column, std::string(isBreak ? "BREAK" : "CONTINUE") +
                         (loopsSeen == 0 ? " outside LOOP and WHILE"
                                         : " " + std::to_string(level) + " but only " + std::to_string(loopsSeen) +
                                               " loop(s) enclose it"));
}

// ---- jumps and calls --------------------------------------------------------

std::string TitleCompiler::LabelHint(const std::string& name) const {
  std::vector<std::string_view> names;
  for (const auto& [label, site] : labelSites_) names.push_back(label);
  const std::string near = korvas::NearestWord(name, names);
  return near.empty() ? "" : " (did you mean *" + near + "?)";
}

// *NAME, or a text expression in parentheses.
bool TitleCompiler::Target(const std::vector<Token>& t, size_t& pos, Argument& a) {
  a.category = korvas::kCategoryText;
  if (IsOp(t[pos], "*")) {
    size_t column = t[pos].column;
    ++pos;
    if (t[pos].kind != TokenKind::kIdent || t[pos].spaceBefore) {
      Error(column, "label name expected after '*'");
      return false;
    }
    std::string name = t[pos].text;
    ++pos;
    if (!labelSites_.count(name)) {
      Error(column, "undefined label *" + name + LabelHint(name));
      return false;
    }
    return EmitText(name, a.code);
  }
  if (IsOp(t[pos], "(")) {
    uint8_t category = 0;
    ExprPtr e = Value(t, pos, category);
    if (!e) return false;
    if (e->type != ValueType::kString) {
      Error(e->column, "a label name must be a text");
      return false;
    }
    a.category = category;
    return EmitExpression(*e, a.code, Sink());
  }
  Error(t[pos].column, "a label (*NAME) or a label name in parentheses is expected");
  return false;
}

void TitleCompiler::Goto(const std::vector<Token>& t, size_t pos) {
  Argument a;
  a.parameter = ParamAt(Opcode::GOTO, 0, 0);
  if (!Target(t, pos, a) || !ExpectEnd(t, pos)) return;
  Emit(Opcode::GOTO).args.push_back(std::move(a));
}

// Positional values for GOSUB arguments and RETURN values: each goes to
// the integer, real or text parameter of its slot by its type.
bool TitleCompiler::Values(const std::vector<Token>& t, size_t& pos, int intBase, Instruction& in, const char* what) {
  int slot = 0;
  while (t[pos].kind != TokenKind::kEnd) {
    if (slot > 0) {
      if (!IsOp(t[pos], ",")) {
        Error(t[pos].column, "',' expected between " + std::string(what));
        return false;
      }
      ++pos;
    }
    ++slot;
    if (slot > 16) {
      Error(t[pos].column, std::string("at most 16 ") + what);
      return false;
    }
    uint8_t category = 0;
    ExprPtr e = Value(t, pos, category);
    if (!e) return false;
    Argument a;
    a.category = category;
    int base = e->type == ValueType::kString ? intBase + 32 : e->type == ValueType::kReal || e->usesReal ? intBase + 16 : intBase;
    a.parameter = static_cast<uint8_t>(base + slot);
    if (!EmitExpression(*e, a.code, Sink())) return false;
    in.args.push_back(std::move(a));
  }
  in.flags = static_cast<uint8_t>(slot);
  return true;
}

void TitleCompiler::Gosub(const std::vector<Token>& t, size_t pos) {
  Instruction in;
  in.opcode = Slot(Opcode::GOSUB);
  in.line = line_;
  Argument label;
  label.parameter = 0;
  if (!Target(t, pos, label)) return;
  in.args.push_back(std::move(label));
  if (!Values(t, pos, 0, in, "arguments")) return;
  code_->push_back(std::move(in));
}

// The engine keeps block and loop depths as they are on RETURN, so a RETURN
// from inside an open IF, WHILE or LOOP would leave the subroutine's frames
// to its caller. There it first jumps to a label of its own whose recorded
// depths are those of the subroutine's top level: the jump brings back the
// depths of the call, and the RETURN that follows the label gives the values.
// The values are computed before the jump, while the loops they may read
// (LOOP_COUNT) are still the subroutine's: each goes into a global of the
// compiler's own, which the RETURN then reads. Nothing runs between the two
// but the jump, so no other task or call can meet those globals in between.
uint16_t TitleCompiler::ReturnHolder(uint8_t parameter) {
  if (auto it = returnHolders_.find(parameter); it != returnHolders_.end()) return it->second;
  // '.' cannot occur in a script's variable names, so these never meet one.
  VariableDef d;
  d.name = "return." + std::to_string(parameter);
  d.scope = VariableDef::Scope::kGlobal;
  d.type = parameter >= 32 ? ValueType::kString : parameter >= 16 ? ValueType::kReal : ValueType::kInteger;
  if (d.type == ValueType::kString) EmitText("", d.initialString);
  d.number = NewNumber(0);
  returnHolders_[parameter] = d.number;
  program_.variables.push_back(std::move(d));
  return returnHolders_[parameter];
}

void TitleCompiler::Return(const std::vector<Token>& t, size_t pos) {
  Instruction in;
  in.opcode = Slot(Opcode::RETURN);
  in.line = line_;
  if (!Values(t, pos, -1, in, "return values")) return;
  if (BlockDepth() > 0 || LoopDepth() > 0) {
    for (Argument& value : in.args) {
      const uint16_t holder = ReturnHolder(value.parameter);
      Argument target;
      target.parameter = ParamAt(Opcode::LET, 0, 0);
      target.category = korvas::kCategoryInteger;
      target.assignOp = korvas::kOperatorAssign;
      EmitVariable('H', holder, target.code);
      Instruction& let = Emit(Opcode::LET);
      let.args.push_back(std::move(target));
      let.args.push_back(value);
      let.args.back().parameter = ParamAt(Opcode::LET, 1, 1);
      value.code.clear();
      EmitVariable('H', holder, value.code);
      value.category = value.parameter >= 32 ? korvas::kCategoryText
                       : value.parameter >= 16 ? korvas::kCategoryReal
                                               : korvas::kCategoryInteger;
    }
    // '.' cannot occur in a script's label names, so these never meet one.
    const std::string name = "return." + std::to_string(scriptNumber_) + "." + std::to_string(Here());
    Argument target;
    target.parameter = ParamAt(Opcode::GOTO, 0, 0);
    target.category = korvas::kCategoryText;
    EmitText(name, target.code);
    Emit(Opcode::GOTO).args.push_back(std::move(target));
    Label l;
    l.name = name;
    l.script = static_cast<uint16_t>(scriptNumber_);
    l.index = Here();
    l.blockDepth = 0;
    l.loopDepth = 0;
    program_.labels.push_back(std::move(l));
  }
  code_->push_back(std::move(in));
}

// ---- assignments and commands -----------------------------------------------

// name[subscripts] op value
void TitleCompiler::Assign(const std::vector<Token>& t, size_t pos) {
  if (t[pos].kind != TokenKind::kIdent) {
    Error(t[pos].column, "variable name expected");
    return;
  }
  size_t start = pos;
  // The target: a variable with optional subscripts, parsed as a value.
  ExprPtr target = ParseExpression(t, pos, LookupFn(), Sink());
  if (!target) return;
  if (target->kind != Expr::Kind::kVariable) {
    Error(t[start].column, "only a variable can be assigned");
    return;
  }
  if (!TypeExpression(*target, Sink())) return;
  const Token& opTok = t[pos];
  AssignOperator assignOp = korvas::kOperatorAssign;
  if (opTok.kind != TokenKind::kOp || !FindAssignOperator(opTok.text, korvas::kOperatorBitXor, assignOp)) {
    Error(opTok.column, "an assignment operator (= += -= *= /= %= &= |= ^=) is expected");
    return;
  }
  ++pos;
  const VariableInfo* v = target->variable;
  if (v->system && !v->writable) {
    Error(t[start].column, "system variable " + v->name + " cannot be assigned");
    return;
  }
  uint8_t category = 0;
  ExprPtr value = Value(t, pos, category);
  if (!value || !ExpectEnd(t, pos)) return;
  if (v->type == ValueType::kString) {
    if (value->type != ValueType::kString) {
      Error(value->column, "'" + v->name + "' holds text; convert the number with str()");
      return;
    }
    if (assignOp > korvas::kOperatorAdd) {
      Error(opTok.column, "a text can only be set (=) or extended (+=)");
      return;
    }
  } else {
    if (value->type == ValueType::kString) {
      Error(value->column, "'" + v->name + "' holds a number; convert the text with num()");
      return;
    }
    if (v->type == ValueType::kReal && assignOp >= korvas::kOperatorRemainder) {
      // Allowed by the engine (it truncates both sides); nothing to refuse.
    }
  }
  Argument a;
  a.parameter = ParamAt(Opcode::LET, 0, 0);
  a.category = korvas::kCategoryInteger;
  a.assignOp = assignOp;
  if (!EmitExpression(*target, a.code, Sink())) return;
  Argument b;
  b.parameter = ParamAt(Opcode::LET, 1, 1);
  b.category = category;
  if (!EmitExpression(*value, b.code, Sink())) return;
  Instruction& in = Emit(Opcode::LET);
  in.args.push_back(std::move(a));
  in.args.push_back(std::move(b));
}

// NAME param=value param+=value ...
void TitleCompiler::Command(const CommandDef& def, const std::vector<Token>& t, size_t pos) {
  auto op = static_cast<Opcode>(def.slot);
  if (IsStructural(op) || op == Opcode::GOTO || op == Opcode::GOSUB || op == Opcode::RETURN || op == Opcode::LET) {
    Error(t[0].column, std::string(def.name) + " is written with the language's own statements (see IF, LOOP, GOSUB)");
    return;
  }
  if (def.name.substr(0, 7) == "UNUSED_") {
    Error(t[0].column, "slot " + std::to_string(def.slot) + " has no command");
    return;
  }
  Instruction in;
  in.opcode = def.slot;
  in.line = line_;
  std::set<uint8_t> seen;
  bool ok = true;
  while (t[pos].kind != TokenKind::kEnd) {
    const Token& name = t[pos];
    if (name.kind != TokenKind::kIdent) {
      Error(name.column, "parameter name expected (name=value)");
      return;
    }
    const ParamDef* param = nullptr;
    for (const ParamDef& p : def.params) {
      if (p.name == name.text) param = &p;
    }
    if (!param) {
      std::string known;
      for (const ParamDef& p : def.params) known += (known.empty() ? "" : " ") + std::string(p.name);
      std::vector<std::string_view> names;
      for (const ParamDef& p : def.params) names.push_back(p.name);
      const std::string near = korvas::NearestWord(name.text, names);
      Error(name.column, "unknown parameter '" + name.text + "' of " + std::string(def.name) +
                             (known.empty() ? " (it takes none)" : " (it takes: " + known + ")") +
                             (near.empty() ? "" : " (did you mean " + near + "?)"));
      return;
    }
    ++pos;
    const Token& opTok = t[pos];
    AssignOperator assignOp = korvas::kOperatorAssign;
    if (opTok.kind != TokenKind::kOp || !FindAssignOperator(opTok.text, korvas::kLastSettingOperator, assignOp)) {
      Error(opTok.column, "'=' (or += -= *= /=) expected after " + name.text);
      return;
    }
    ++pos;
    if (!seen.insert(param->number).second) {
      Error(name.column, "parameter '" + name.text + "' given twice");
      ok = false;
    }
    uint8_t category = 0;
    ExprPtr e = Value(t, pos, category);
    if (!e) return;
    bool bareVariable = e->kind == Expr::Kind::kVariable || e->kind == Expr::Kind::kReference;
    switch (param->kind) {
      case ParamKind::kInteger:
        if (e->type == ValueType::kString && !bareVariable) {
          Error(e->column, name.text + " of " + std::string(def.name) + " wants a number, not a text");
          ok = false;
        }
        break;
      case ParamKind::kString:
        if (e->type != ValueType::kString && !bareVariable) {
          Error(e->column, name.text + " of " + std::string(def.name) + " wants a text; convert with str()");
          ok = false;
        }
        break;
      case ParamKind::kLocated:
      case ParamKind::kNone:
        break;
    }
    if (auto kind = ResourceParameter(op, param->number)) {
      if (auto c = FoldConstant(*e); c && c->type == ValueType::kString) {
        resources_.push_back(ResourceName{scriptNumber_, line_, e->column, *kind, c->text});
      }
    }
    if (op == Opcode::TASK && param->number == korvas::kTaskLabel) {
      // A label named by a constant must exist: the engine ends the run there.
      if (auto c = FoldConstant(*e); c && c->type == ValueType::kString && !labelSites_.count(c->text)) {
        Error(e->column, "undefined label *" + c->text + LabelHint(c->text));
        ok = false;
      }
    }
    Argument a;
    a.parameter = param->number;
    a.category = category;
    a.assignOp = assignOp;
    if (!EmitExpression(*e, a.code, Sink())) return;
    in.args.push_back(std::move(a));
    if (in.args.size() > 255) {
      Error(name.column, "too many arguments");
      return;
    }
  }
  if (ok) code_->push_back(std::move(in));
}

}  // namespace korvasc
