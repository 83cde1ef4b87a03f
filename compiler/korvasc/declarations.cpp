// Variables: their names and numbers. The first pass names every script's
// INT/FLT/STR variables and defines the GLOBALs (sizes and initial values
// are constants, so they go into the definitions file); numbers are handed
// out from 1000 up, GLOBALs as they are met, then each script's own in the
// order of their first declaration. The system variables keep the numbers
// the engine gives them and are defined ahead of the title's. In the second
// pass a declaration line becomes an INT, FLT or STR instruction that sizes
// the variable and sets its initial value when the engine reaches it.
#include <algorithm>

#include "base/text_codec.h"
#include "front_end.h"

namespace korvasc {

using korvas::FindCommandDef;
using korvas::Opcode;

// Returns the token index at which each comma-separated item of a declaration starts, scanning
// from `start` to the end token. A comma inside brackets or parentheses does not split, so for
// `a[2, 3] = 1, b` the items start at `a` and `b`. Only the first token of each item is recorded,
// whatever its kind, and callers check that it is a name.
std::vector<size_t> DeclarationItems(const std::vector<Token>& t, size_t start) {
  std::vector<size_t> items;
  int depth = 0;
  bool atItem = true;
  for (size_t i = start; i < t.size() && t[i].kind != TokenKind::kEnd; ++i) {
    if (atItem) {
      items.push_back(i);
      atItem = false;
    }
    if (t[i].kind != TokenKind::kOp) continue;
    if (t[i].text == "[" || t[i].text == "(") ++depth;
    if (t[i].text == "]" || t[i].text == ")") --depth;
    if (t[i].text == "," && depth == 0) atItem = true;
  }
  return items;
}

void TitleCompiler::NameSystemVariables() {
  for (const korvas::SystemVariable& s : korvas::SystemVariables()) {
    auto v = std::make_unique<Variable>();
    // The fourth field marks the entry as a system variable, and the last is set only for those
    // the engine lists as assignable.
    v->info = VariableInfo{s.name, static_cast<uint16_t>(s.number), s.type, true, s.access == korvas::Access::kAssignable};
    system_[s.name] = std::move(v);
  }
}

// Names are searched in this order: the current script's locals, then GLOBALs, then system
// variables. With no current script (cur_ null) only the last two are searched. Each map holds its
// Variable through a unique_ptr, so the returned pointer stays valid when other names are inserted
// later.
const VariableInfo* TitleCompiler::Lookup(const std::string& name) {
  if (cur_) {
    auto it = cur_->locals.find(name);
    if (it != cur_->locals.end()) return &it->second->info;
  }
  if (auto it = globals_.find(name); it != globals_.end()) return &it->second->info;
  if (auto it = system_.find(name); it != system_.end()) return &it->second->info;
  return nullptr;
}

VariableLookup TitleCompiler::LookupFn() {
  // The lambda captures `this` and reads cur_ at each call, not when it is created, so it follows
  // whichever script is current.
  return [this](const std::string& name) { return Lookup(name); };
}

// Duplicates are not checked here; callers do that themselves.
bool TitleCompiler::NameUsable(const std::string& name, size_t column) {
  if (IsKeyword(name) || FindCommandDef(name)) {
    Error(column, "'" + name + "' is a command or keyword and cannot name a variable");
    return false;
  }
  if (system_.count(name)) {
    Error(column, "'" + name + "' is a system variable");
    return false;
  }
  return true;
}

// Hands out consecutive numbers. Once nextNumber_ passes kMaxVariableNumber it returns 0 and,
// because numbersExhausted_ latches, reports only once for the whole compilation, however many
// variables overflow.
uint16_t TitleCompiler::NewNumber(size_t column) {
  if (nextNumber_ > kMaxVariableNumber) {
    if (!numbersExhausted_) Error(column, "more than 64535 variables");
    numbersExhausted_ = true;
    return 0;
  }
  return static_cast<uint16_t>(nextNumber_++);
}

void TitleCompiler::DefineSystemVariables() {
  std::vector<VariableDef> defs;
  for (const korvas::SystemVariable& s : korvas::SystemVariables()) {
    VariableDef d;
    d.name = s.name;
    d.scope = VariableDef::Scope::kGlobal;
    d.number = s.number;
    d.type = s.type;
    if (s.elements > 0) d.dims.push_back(s.elements);
    // EmitText cannot fail for an empty text, so a string system variable always gets a valid
    // empty initial value.
    if (s.type == ValueType::kString) EmitText("", d.initialString);
    defs.push_back(std::move(d));
  }
  // Inserted at the front, so these definitions precede the title's, whatever was pushed before.
  program_.variables.insert(program_.variables.begin(), defs.begin(), defs.end());
}

void TitleCompiler::CollectLocalNames(const std::vector<Token>& t, size_t start) {
  // `start` is the token after the type word, so t[start - 1] names the type. The caller must have
  // set cur_.
  ValueType type = DeclType(t[start - 1].text);
  for (size_t i : DeclarationItems(t, start)) {
    if (t[i].kind != TokenKind::kIdent) continue;  // reported in the second pass
    const std::string& name = t[i].text;
    if (globals_.count(name)) {
      Error(t[i].column, "'" + name + "' is already a GLOBAL variable");
      continue;
    }
    if (!NameUsable(name, t[i].column)) continue;
    auto it = cur_->locals.find(name);
    // A repeat with the same type is accepted silently and keeps the first declaration line, which
    // decides the numbering order. A repeat with another type is an error.
    if (it != cur_->locals.end()) {
      if (it->second->info.type != type) {
        Error(t[i].column, "'" + name + "' was declared with another type at line " +
                               std::to_string(it->second->declaredLine));
      }
      continue;
    }
    auto v = std::make_unique<Variable>();
    // The number stays 0 until NumberLocals assigns one after pass one.
    v->info = VariableInfo{name, 0, type, false, true};
    v->declaredLine = line_;
    cur_->locals[name] = std::move(v);
  }
}

// Runs after pass one, so local numbers follow every GLOBAL number handed out during that pass.
// Scripts are numbered in script order.
void TitleCompiler::NumberLocals() {
  for (size_t s = 0; s < scripts_.size(); ++s) {
    // In order of first declaration.
    std::vector<Variable*> order;
    for (auto& [name, v] : scripts_[s]->locals) order.push_back(v.get());
    // Map order is not declaration order, so entries are sorted by declaredLine. Names first
    // declared on the same line keep the order the map yields them in.
    std::stable_sort(order.begin(), order.end(),
                     [](const Variable* a, const Variable* b) { return a->declaredLine < b->declaredLine; });
    for (Variable* v : order) {
      // cur_ and line_ are set so that an overflow error from NewNumber points at the variable's
      // declaration in its own script.
      cur_ = scripts_[s].get();
      line_ = v->declaredLine;
      v->info.number = NewNumber(0);
      VariableDef d;
      d.name = v->info.name;
      d.scope = VariableDef::Scope::kScript;
      d.script = static_cast<uint16_t>(s);
      d.number = v->info.number;
      d.type = v->info.type;
      // No dims or initial value are recorded for a script variable; the INT, FLT or STR
      // instruction from pass two sizes and sets it.
      d.defined = false;
      program_.variables.push_back(std::move(d));
    }
  }
  // Reset so that later lookups outside a script do not search the last script's locals.
  cur_ = nullptr;
}

// The sizes after a variable's name, `[4][2, 3]`: `size` reads each one from
// `pos` on. False when the statement ends there: `size` said so, or a ']' is
// missing (reported).
bool TitleCompiler::ArraySizes(const std::vector<Token>& t, size_t& pos, const std::function<bool()>& size) {
  // Each size callback must leave pos past its value. The statement's tokens are expected to end
  // with an end token, so t[pos] stays readable.
  while (IsOp(t[pos], "[")) {
    ++pos;
    for (;;) {
      if (!size()) return false;
      if (!IsOp(t[pos], ",")) break;
      ++pos;
    }
    if (!IsOp(t[pos], "]")) {
      Error(t[pos].column, "']' expected");
      return false;
    }
    ++pos;
  }
  return true;
}

// GLOBAL INT name[dims] = constant, ...
void TitleCompiler::DeclareGlobals(const std::vector<Token>& t) {
  // Only this pass reads a GLOBAL line, so the lexer's complaint is told
  // here, once. The names before the bad character are still declared (so
  // that their uses raise nothing more), without further complaints about
  // the cut line.
  for (size_t k = 0; k < t.size(); ++k) {
    if (t[k].kind != TokenKind::kBad) continue;
    Error(t[k].column, t[k].text);
    // The cut line keeps the tokens before the bad one and re-appends the line's last token, so
    // the recursive call still sees a terminated line. quiet_ is set only around that call.
    std::vector<Token> cut(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(k));
    cut.push_back(t.back());
    quiet_ = true;
    DeclareGlobals(cut);
    quiet_ = false;
    return;
  }
  // t[0] is the GLOBAL keyword, so the type word is at t[1] and a name must follow it.
  if (t.size() < 3 || t[1].kind != TokenKind::kIdent ||
      (t[1].text != "INT" && t[1].text != "FLT" && t[1].text != "STR")) {
    Error(t.size() > 1 ? t[1].column : t[0].column, "GLOBAL wants INT, FLT or STR");
    return;
  }
  ValueType type = DeclType(t[1].text);
  size_t pos = 2;
  for (;;) {
    if (t[pos].kind != TokenKind::kIdent) {
      Error(t[pos].column, "variable name expected");
      return;
    }
    std::string name = t[pos].text;
    size_t nameColumn = t[pos].column;
    ++pos;
    VariableDef d;
    d.name = name;
    d.scope = VariableDef::Scope::kGlobal;
    d.type = type;
    bool ok = true;
    // Parses one expression from pos, types it and folds it. A text or a non-constant is rejected,
    // and a real is truncated toward zero, so `[2.9]` gives size 2.
    auto constantInt = [&](int64_t& out) {
      ExprPtr e = ParseExpression(t, pos, LookupFn(), Sink());
      if (!e || !TypeExpression(*e, Sink())) return false;
      auto c = FoldConstant(*e);
      if (!c || c->type == ValueType::kString) {
        Error(e->column, "a GLOBAL's sizes and initial value must be constants");
        return false;
      }
      out = c->type == ValueType::kReal ? static_cast<int64_t>(c->real) : c->integer;
      return true;
    };
    // An out-of-range size sets ok to false but still returns true, so the line is read to its end
    // and only this variable is left undeclared. Returning false (a parse failure) ends the whole
    // statement.
    const bool sized = ArraySizes(t, pos, [&] {
      int64_t size = 0;
      if (!constantInt(size)) return false;
      if (size < 1 || size > 4000000) {
        Error(t[pos - 1].column, "an array size must be 1 to 4000000");
        ok = false;
      }
      d.dims.push_back(static_cast<int32_t>(size));
      return true;
    });
    if (!sized) return;
    int64_t elements = 1;
    // For example, `[2000][2000]` gives 4000000 elements and is accepted, while `[2001][2000]` is
    // reported.
    for (int32_t s : d.dims) elements *= s;
    if (d.dims.size() > 8) {
      Error(nameColumn, "more than 8 dimensions");
      ok = false;
    } else if (elements > 4000000) {
      Error(nameColumn, "more than 4000000 elements");
      ok = false;
    }
    // A STR starts as an empty text unless an `=` below replaces it.
    if (type == ValueType::kString) EmitText("", d.initialString);
    // A failure in the initial value ends the statement: this variable is not declared and the
    // rest of the line is not read. An integer GLOBAL given a real truncates it, so `GLOBAL INT a
    // = 2.7` stores 2.
    if (IsOp(t[pos], "=")) {
      ++pos;
      ExprPtr e = ParseExpression(t, pos, LookupFn(), Sink());
      if (!e || !TypeExpression(*e, Sink())) return;
      auto c = FoldConstant(*e);
      if (!c) {
        Error(e->column, "a GLOBAL's initial value must be a constant");
        return;
      }
      if ((type == ValueType::kString) != (c->type == ValueType::kString)) {
        Error(e->column, type == ValueType::kString ? "a STR wants a text" : "a number is wanted here, not a text");
        return;
      }
      if (type == ValueType::kString) {
        d.initialString.clear();
        if (!EmitText(korvas::Utf8ToSjis(c->text), d.initialString)) Error(e->column, "text longer than 4095 bytes");
      } else if (type == ValueType::kInteger) {
        d.initialInteger = c->type == ValueType::kReal ? static_cast<int64_t>(c->real) : c->integer;
      } else {
        d.initialReal = c->type == ValueType::kReal ? c->real : static_cast<double>(c->integer);
      }
    }
    // Numbers are taken only here, so a rejected or duplicate GLOBAL uses up no number. A
    // duplicate reports the file and line of the first declaration.
    if (ok && NameUsable(name, nameColumn)) {
      if (globals_.count(name)) {
        Error(nameColumn, "GLOBAL '" + name + "' is already declared at " + globals_[name]->file + ":" +
                              std::to_string(globals_[name]->declaredLine));
      } else {
        auto v = std::make_unique<Variable>();
        d.number = NewNumber(nameColumn);
        v->info = VariableInfo{name, d.number, type, false, true};
        v->declaredLine = line_;
        v->file = cur_->source.displayName;
        globals_[name] = std::move(v);
        program_.variables.push_back(std::move(d));
      }
    }
    // After each item, a comma continues with the next name; anything other than the end of the
    // line is reported.
    if (IsOp(t[pos], ",")) {
      ++pos;
      continue;
    }
    if (t[pos].kind != TokenKind::kEnd) Error(t[pos].column, "',' or the end of the line expected");
    return;
  }
}

// INT name[d1][d2] = value, ...
void TitleCompiler::Declare(const std::vector<Token>& t, size_t pos, ValueType type) {
  // Pass two: `pos` is at the first name.
  Opcode op = type == ValueType::kInteger ? Opcode::INT : type == ValueType::kReal ? Opcode::FLT : Opcode::STR;
  for (;;) {
    if (t[pos].kind != TokenKind::kIdent) {
      Error(t[pos].column, "variable name expected");
      return;
    }
    const VariableInfo* v = Lookup(t[pos].text);
    // A name that pass one did not enter as a local (unknown, a GLOBAL or a system variable) ends
    // the statement without a second report, so the names after it on the line are skipped too.
    if (!v || v->system || cur_->locals.find(t[pos].text) == cur_->locals.end()) return;  // reported in pass 1
    size_t nameColumn = t[pos].column;
    ++pos;
    Argument target;
    target.parameter = ParamAt(op, 0, 0);
    std::string dims;
    int count = 0;
    // Each size is a run-time expression and may use variables. Only a constant below 1, such as
    // `INT a[0]`, is rejected here. Sizes are written one after another, separated by ',' tokens.
    const bool sized = ArraySizes(t, pos, [&] {
      uint8_t category = 0;
      ExprPtr e = Value(t, pos, category);
      if (!e) return false;
      if (e->type == ValueType::kString) {
        Error(e->column, "an array size must be a number");
        return false;
      }
      if (auto c = FoldConstant(*e); c && (c->type == ValueType::kInteger ? c->integer : static_cast<int64_t>(c->real)) < 1) {
        Error(e->column, "an array size must be at least 1");
        return false;
      }
      // The 3-byte string is the ',' code plus a zero 16-bit length. The explicit length 3 is
      // needed because the embedded zero bytes would otherwise end the literal.
      if (count++ > 0) dims += std::string(",\0\0", 3);
      return EmitExpression(*e, dims, Sink());
    });
    if (!sized) return;
    // The dimension count is checked only after every size has been emitted.
    if (count > 8) {
      Error(nameColumn, "more than 8 dimensions");
      return;
    }
    // A plain variable becomes an 'H' reference. An array becomes 'V' followed by its sizes and a
    // closing ')' token, the same shape EmitExpression gives a subscripted read.
    if (count == 0) {
      EmitVariable('H', v->number, target.code);
    } else {
      EmitVariable('V', v->number, target.code);
      target.code += dims;
      target.code += std::string(")\0\0", 3);
    }
    Argument init;
    init.parameter = ParamAt(op, 1, 1);
    if (IsOp(t[pos], "=")) {
      ++pos;
      uint8_t category = 0;
      ExprPtr e = Value(t, pos, category);
      if (!e) return;
      if ((type == ValueType::kString) != (e->type == ValueType::kString)) {
        Error(e->column, type == ValueType::kString ? "a STR wants a text; convert with str()"
                                                    : "a number is wanted here, not a text; convert with num()");
        return;
      }
      init.category = category;
      if (!EmitExpression(*e, init.code, Sink())) return;
    } else if (type == ValueType::kString) {
      init.category = korvas::kCategoryText;
      EmitText("", init.code);
    } else {
      EmitInteger(0, init.code);
    }
    // One instruction is emitted per variable, so `INT a, b` yields two.
    Instruction& in = Emit(op);
    in.args.push_back(std::move(target));
    in.args.push_back(std::move(init));
    if (IsOp(t[pos], ",")) {
      ++pos;
      continue;
    }
    ExpectEnd(t, pos);
    return;
  }
}

}  // namespace korvasc
