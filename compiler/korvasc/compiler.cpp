#include "compiler.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>

#include "core/commands.h"
#include "base/sjis.h"
#include "base/text_codec.h"
#include "error_texts.h"
#include "expression.h"
#include "lexer.h"

namespace korvasc {

namespace fs = std::filesystem;
using korvas::CommandDef;
using korvas::FindCommandDef;
using korvas::Opcode;
using korvas::ParamDef;
using korvas::ParamKind;

namespace {

constexpr std::string_view kKeywords[] = {
    "IF",  "ELSEIF", "ELSE",   "ENDIF", "WHILE", "ENDWHILE", "LOOP", "ENDLOOP", "BREAK", "CONTINUE",
    "GOTO", "GOSUB", "RETURN", "INT",   "FLT",   "STR",      "GLOBAL", "LET",   "str",   "num",
};

uint8_t Slot(Opcode op) { return static_cast<uint8_t>(op); }

const CommandDef& Def(Opcode op) { return korvas::kCommandDefs[Slot(op)]; }

// The parameter number at position `index` of a command's definition, or
// `fallback` while the table does not list it.
uint8_t ParamAt(Opcode op, size_t index, uint8_t fallback) {
  const CommandDef& d = Def(op);
  return index < d.params.size() ? d.params[index].number : fallback;
}

// Commands a writer may not write by name: the compiler places them.
bool IsStructural(Opcode op) {
  switch (op) {
    case Opcode::IF:
    case Opcode::ELSE:
    case Opcode::BLOCK_SKIP:
    case Opcode::BLOCK_BREAK:
    case Opcode::BLOCK_CONTINUE:
    case Opcode::BLOCK_END:
    case Opcode::LOOP_BREAK:
    case Opcode::LOOP_CONTINUE:
    case Opcode::LOOP_END:
      return true;
    default:
      return false;
  }
}

std::string Trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return std::string(s.substr(a, b - a));
}

size_t Indent(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i;
}

enum class LineKind { kBlank, kComment, kLabel, kStatement, kText };

LineKind Classify(std::string_view line) {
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

class TitleCompiler {
 public:
  TitleCompiler(Program& program, Diagnostics& diag) : program_(program), diag_(diag) {
    for (const korvas::SystemVariable& s : korvas::SystemVariables()) {
      auto v = std::make_unique<Variable>();
      v->info = VariableInfo{s.name, static_cast<uint16_t>(s.number), s.type, true, s.access == korvas::Access::kAssignable};
      system_[s.name] = std::move(v);
    }
  }

  bool Run(std::vector<SourceFile> sources, const SourceFile& title, const SourceFile* errorTexts) {
    ReadTitleConfig(title);
    program_.errorTexts = DefaultErrorTexts();
    if (errorTexts) ReadErrorTexts(*errorTexts);
    if (sources.empty()) diag_.Error(title.displayName, "no scripts (*.kvs) in the source folder");
    if (sources.size() > 0xFFFF) diag_.Error(title.displayName, "more than 65535 scripts");
    for (auto& s : sources) {
      auto st = std::make_unique<ScriptState>();
      st->source = std::move(s);
      scripts_.push_back(std::move(st));
    }
    for (size_t i = 0; i < scripts_.size(); ++i) FirstPass(static_cast<int>(i));
    NumberLocals();
    DefineSystemVariables();
    for (size_t i = 0; i < scripts_.size(); ++i) SecondPass(static_cast<int>(i));
    if (!labelSites_.count(kStartLabel) && !scripts_.empty()) {
      diag_.Error(scripts_[0]->source.displayName, std::string("no *") + kStartLabel +
                                                       " label: the engine starts the title there");
    }
    program_.highestVariable = nextNumber_ - 1;
    return diag_.errorCount() == 0;
  }

 private:
  // ---- errors -------------------------------------------------------------
  void Error(size_t column, const std::string& message) {
    diag_.Error(cur_->source, line_, column, message);
  }
  ErrorSink Sink() {
    return [this](size_t column, const std::string& message) { Error(column, message); };
  }

  // ---- title configuration -------------------------------------------------
  void ReadTitleConfig(const SourceFile& f) {
    TitleConfig& c = program_.config;
    for (size_t n = 0; n < f.lines.size(); ++n) {
      const std::string& raw = f.lines[n];
      int line = static_cast<int>(n + 1);
      size_t i = Indent(raw);
      if (i == raw.size() || raw[i] == ';' || raw[i] == '#' || raw.compare(i, 2, "//") == 0) continue;
      size_t eq = raw.find('=');
      if (eq == std::string::npos) {
        diag_.Error(f, line, i, "'key = value' expected");
        continue;
      }
      std::string key = Trim(std::string_view(raw).substr(0, eq));
      std::string value = Trim(std::string_view(raw).substr(eq + 1));
      size_t vcol = raw.find_first_not_of(" \t", eq + 1);
      if (vcol == std::string::npos) vcol = raw.size();
      auto number = [&](int32_t& out, int64_t lo, int64_t hi) {
        char* end = nullptr;
        long long v = std::strtoll(value.c_str(), &end, 0);
        if (value.empty() || *end != '\0' || v < lo || v > hi) {
          diag_.Error(f, line, vcol, key + " wants a number from " + std::to_string(lo) + " to " + std::to_string(hi));
          return;
        }
        out = static_cast<int32_t>(v);
      };
      auto order = [&](uint8_t* out, size_t capacity, std::vector<std::string_view> names) {
        std::vector<uint8_t> codes;
        size_t p = 0;
        while (p < value.size()) {
          size_t q = value.find_first_of(" \t,", p);
          if (q == std::string::npos) q = value.size();
          std::string word = korvas::SjisLowerAsciiCopy(value.substr(p, q - p));
          p = q + 1;
          if (word.empty()) continue;
          auto it = std::find(names.begin(), names.end(), word);
          if (it == names.end()) {
            diag_.Error(f, line, vcol, "unknown extension '" + word + "' in " + key);
            return;
          }
          uint8_t code = static_cast<uint8_t>(it - names.begin() + 1);
          if (std::find(codes.begin(), codes.end(), code) != codes.end()) {
            diag_.Error(f, line, vcol, "extension '" + word + "' named twice in " + key);
            return;
          }
          codes.push_back(code);
        }
        std::fill(out, out + capacity, 0);
        std::copy(codes.begin(), codes.end(), out);
      };
      if (key == "title") {
        std::string sjis = korvas::Utf8ToSjis(value);
        if (sjis.size() > 128) diag_.Error(f, line, vcol, "the title is longer than 128 bytes in Shift-JIS");
        c.title = sjis;
      } else if (key == "size") {
        int w = 0, h = 0;
        char x = 0;
        if (std::sscanf(value.c_str(), "%d %c %d", &w, &x, &h) != 3 || (x != 'x' && x != 'X')) {
          diag_.Error(f, line, vcol, "size wants WIDTHxHEIGHT, for example 800x600 (0x0 for the screen size)");
        } else if (!(w == 0 && h == 0) && (w < 128 || w > 8192 || h < 16 || h > 8192)) {
          diag_.Error(f, line, vcol, "the width must be 128 to 8192 and the height 16 to 8192 (or both 0)");
        } else {
          c.width = w;
          c.height = h;
        }
      } else if (key == "image_order") {
        order(c.imageOrder, 8, {"png", "bmp", "jpg", "gif", "psb"});
      } else if (key == "sound_order") {
        order(c.soundOrder, 4, {"ogg", "wav"});
      } else if (key == "threaded") {
        number(c.threaded, 0, 1);
      } else if (key == "debug") {
        number(c.debug, 0, 255);
      } else if (key == "sound") {
        number(c.sound, 0, 1);
      } else if (key == "resizable") {
        number(c.resizable, 0, 1);
      } else if (key == "frame") {
        number(c.frame, 0, 1);
      } else if (key == "show") {
        number(c.showAtFirstFrame, 0, 1);
      } else if (key == "script_value") {
        number(c.scriptValue, INT32_MIN, INT32_MAX);
      } else {
        diag_.Error(f, line, i, "unknown setting '" + key + "'");
      }
    }
  }

  void ReadErrorTexts(const SourceFile& f) {
    for (size_t n = 0; n < f.lines.size(); ++n) {
      const std::string& raw = f.lines[n];
      size_t i = Indent(raw);
      if (i == raw.size() || raw[i] == ';' || raw[i] == '#') continue;
      char* end = nullptr;
      long number = std::strtol(raw.c_str() + i, &end, 10);
      if (end == raw.c_str() + i || number <= 0) {
        diag_.Error(f, static_cast<int>(n + 1), i, "'NUMBER text' expected");
        continue;
      }
      std::string text = Trim(end);
      std::string unescaped;
      for (size_t k = 0; k < text.size(); ++k) {
        if (text[k] == '\\' && k + 1 < text.size() && text[k + 1] == 'n') {
          unescaped += '\n';
          ++k;
        } else {
          unescaped += text[k];
        }
      }
      SetErrorText(program_.errorTexts, static_cast<int32_t>(number), korvas::Utf8ToSjis(unescaped));
    }
  }

  // ---- variables -----------------------------------------------------------
  const VariableInfo* Lookup(const std::string& name) {
    if (cur_) {
      auto it = cur_->locals.find(name);
      if (it != cur_->locals.end()) return &it->second->info;
    }
    if (auto it = globals_.find(name); it != globals_.end()) return &it->second->info;
    if (auto it = system_.find(name); it != system_.end()) return &it->second->info;
    return nullptr;
  }
  VariableLookup LookupFn() {
    return [this](const std::string& name) { return Lookup(name); };
  }

  bool NameUsable(const std::string& name, size_t column) {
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

  uint16_t NewNumber(size_t column) {
    if (nextNumber_ > kMaxVariableNumber) {
      if (!numbersExhausted_) Error(column, "more than 64535 variables");
      numbersExhausted_ = true;
      return 0;
    }
    return static_cast<uint16_t>(nextNumber_++);
  }

  void DefineSystemVariables() {
    std::vector<VariableDef> defs;
    for (const korvas::SystemVariable& s : korvas::SystemVariables()) {
      VariableDef d;
      d.name = s.name;
      d.scope = VariableDef::Scope::kGlobal;
      d.number = s.number;
      d.type = s.type;
      if (s.elements > 0) d.dims.push_back(s.elements);
      if (s.type == ValueType::kString) EmitText("", d.initialString);
      defs.push_back(std::move(d));
    }
    program_.variables.insert(program_.variables.begin(), defs.begin(), defs.end());
  }

  // ---- first pass ----------------------------------------------------------
  void FirstPass(int script) {
    cur_ = scripts_[static_cast<size_t>(script)].get();
    const auto& lines = cur_->source.lines;
    for (size_t n = 0; n < lines.size(); ++n) {
      line_ = static_cast<int>(n + 1);
      const std::string& text = lines[n];
      LineKind kind = Classify(text);
      if (kind == LineKind::kLabel) {
        size_t i = Indent(text) + 1;
        size_t j = i;
        while (j < text.size() && IsIdentChar(text[j])) ++j;
        std::string name = text.substr(i, j - i);
        if (name.empty()) continue;  // reported in the second pass
        auto [it, fresh] = labelSites_.emplace(name, LabelSite{script, line_});
        if (!fresh) {
          const LabelSite& first = it->second;
          Error(i - 1, "label *" + name + " is already defined at " +
                           scripts_[static_cast<size_t>(first.script)]->source.displayName + ":" +
                           std::to_string(first.line));
        }
      } else if (kind == LineKind::kStatement) {
        std::vector<Token> tokens = LexLine(text);
        if (tokens.empty() || tokens[0].kind != TokenKind::kIdent) continue;
        if (tokens[0].text == "GLOBAL") {
          DeclareGlobals(tokens);
        } else if (tokens[0].text == "INT" || tokens[0].text == "FLT" || tokens[0].text == "STR") {
          CollectLocalNames(tokens, 1);
        }
      }
    }
    cur_ = nullptr;
  }

  static ValueType DeclType(const std::string& word) {
    return word == "INT" ? ValueType::kInteger : word == "FLT" ? ValueType::kReal : ValueType::kString;
  }

  // Splits a declaration list at top-level commas: the first token of each item.
  static std::vector<size_t> DeclarationItems(const std::vector<Token>& t, size_t start) {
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

  void CollectLocalNames(const std::vector<Token>& t, size_t start) {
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
      if (it != cur_->locals.end()) {
        if (it->second->info.type != type) {
          Error(t[i].column, "'" + name + "' was declared with another type at line " +
                                 std::to_string(it->second->declaredLine));
        }
        continue;
      }
      auto v = std::make_unique<Variable>();
      v->info = VariableInfo{name, 0, type, false, true};
      v->declaredLine = line_;
      cur_->locals[name] = std::move(v);
    }
  }

  void NumberLocals() {
    for (size_t s = 0; s < scripts_.size(); ++s) {
      // In order of first declaration.
      std::vector<Variable*> order;
      for (auto& [name, v] : scripts_[s]->locals) order.push_back(v.get());
      std::stable_sort(order.begin(), order.end(),
                       [](const Variable* a, const Variable* b) { return a->declaredLine < b->declaredLine; });
      for (Variable* v : order) {
        cur_ = scripts_[s].get();
        line_ = v->declaredLine;
        v->info.number = NewNumber(0);
        VariableDef d;
        d.name = v->info.name;
        d.scope = VariableDef::Scope::kScript;
        d.script = static_cast<uint16_t>(s);
        d.number = v->info.number;
        d.type = v->info.type;
        d.defined = false;
        program_.variables.push_back(std::move(d));
      }
    }
    cur_ = nullptr;
  }

  // GLOBAL INT name[dims] = constant, ...
  void DeclareGlobals(const std::vector<Token>& t) {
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
      while (t[pos].kind == TokenKind::kOp && t[pos].text == "[") {
        ++pos;
        for (;;) {
          int64_t size = 0;
          if (!constantInt(size)) return;
          if (size < 1 || size > 4000000) {
            Error(t[pos - 1].column, "an array size must be 1 to 4000000");
            ok = false;
          }
          d.dims.push_back(static_cast<int32_t>(size));
          if (t[pos].kind == TokenKind::kOp && t[pos].text == ",") {
            ++pos;
            continue;
          }
          break;
        }
        if (!(t[pos].kind == TokenKind::kOp && t[pos].text == "]")) {
          Error(t[pos].column, "']' expected");
          return;
        }
        ++pos;
      }
      int64_t elements = 1;
      for (int32_t s : d.dims) elements *= s;
      if (d.dims.size() > 8) {
        Error(nameColumn, "more than 8 dimensions");
        ok = false;
      } else if (elements > 4000000) {
        Error(nameColumn, "more than 4000000 elements");
        ok = false;
      }
      if (type == ValueType::kString) EmitText("", d.initialString);
      if (t[pos].kind == TokenKind::kOp && t[pos].text == "=") {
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
      if (t[pos].kind == TokenKind::kOp && t[pos].text == ",") {
        ++pos;
        continue;
      }
      if (t[pos].kind != TokenKind::kEnd) Error(t[pos].column, "',' or the end of the line expected");
      return;
    }
  }

  // ---- second pass ---------------------------------------------------------
  struct Open {
    enum class Kind { kIf, kWhile, kLoop } kind;
    int line;
    size_t column;
    uint32_t head;         // the IF or LOOP instruction
    int32_t lastElse = -1; // the last ELSE instruction of an IF
    bool sawElse = false;
  };

  Instruction& Emit(Opcode op) {
    Instruction in;
    in.opcode = Slot(op);
    in.line = line_;
    code_->push_back(std::move(in));
    return code_->back();
  }
  uint32_t Here() const { return static_cast<uint32_t>(code_->size()); }

  static Argument Structural(uint8_t parameter, uint32_t target) {
    Argument a;
    a.parameter = parameter;
    a.structural = true;
    a.target = target;
    return a;
  }

  int BlockDepth() const {
    return static_cast<int>(std::count_if(open_.begin(), open_.end(), [](const Open& o) { return o.kind != Open::Kind::kLoop; }));
  }
  int LoopDepth() const {
    return static_cast<int>(std::count_if(open_.begin(), open_.end(), [](const Open& o) { return o.kind == Open::Kind::kLoop; }));
  }

  void SecondPass(int script) {
    cur_ = scripts_[static_cast<size_t>(script)].get();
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

  void CompileLabel(const std::string& text, int script) {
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

  // ---- message text ----------------------------------------------------------
  void EmitTextLiteral(const std::string& utf8, size_t column) {
    if (utf8.empty()) return;
    Instruction& in = Emit(Opcode::TEXT);
    Argument a;
    a.parameter = ParamAt(Opcode::TEXT, 0, 0);
    a.category = 3;
    if (!EmitText(korvas::Utf8ToSjis(utf8), a.code)) Error(column, "text longer than 4095 bytes");
    in.args.push_back(std::move(a));
  }

  void CompileText(const std::string& text) {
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
        if (!(tokens[pos].kind == TokenKind::kOp && tokens[pos].text == "}")) {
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

  void EndMessage() {
    textPending_ = false;
    Emit(Opcode::TEXT_END);
  }

  // ---- statements ------------------------------------------------------------
  void CompileStatement(const std::string& text) {
    std::vector<Token> t = LexLine(text);
    for (const Token& tok : t) {
      if (tok.kind == TokenKind::kBad) {
        Error(tok.column, tok.text);
        return;
      }
    }
    const Token& head = t[0];
    const std::string& word = head.text;
    size_t pos = 1;
    if (word == "IF") return If(t, pos);
    if (word == "ELSEIF" || word == "ELSE") return Else(t, pos, word == "ELSEIF");
    if (word == "ENDIF") return Close(t, Open::Kind::kIf, "ENDIF");
    if (word == "WHILE") return While(t, pos);
    if (word == "ENDWHILE") return Close(t, Open::Kind::kWhile, "ENDWHILE");
    if (word == "LOOP") return Loop(t, pos);
    if (word == "ENDLOOP") return Close(t, Open::Kind::kLoop, "ENDLOOP");
    if (word == "BREAK" || word == "CONTINUE") return BreakContinue(t, pos, word == "BREAK");
    if (word == "GOTO") return Goto(t, pos);
    if (word == "GOSUB") return Gosub(t, pos);
    if (word == "RETURN") return Return(t, pos);
    if (word == "GLOBAL") return;  // defined in the first pass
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
    if (t[1].kind == TokenKind::kOp && (t[1].text == "[" || (t[1].text.back() == '=' && t[1].text != "==" &&
                                                             t[1].text != "!=" && t[1].text != "<=" && t[1].text != ">="))) {
      return Assign(t, 0);
    }
    if (!Lookup(word) && IsUpperWord(word)) {
      Error(head.column, "unknown command '" + word + "'" + Suggest(word));
    } else if (!Lookup(word)) {
      Error(head.column, "unknown command or variable '" + word +
                             "' (a message line that starts with a Latin letter begins with `)");
    } else {
      Error(t[1].column, "an assignment operator (= += -= ...) is expected after '" + word + "'");
    }
  }

  static bool IsUpperWord(const std::string& w) {
    return std::all_of(w.begin(), w.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; });
  }

  static std::string Suggest(const std::string& word) {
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

  bool ExpectEnd(const std::vector<Token>& t, size_t pos) {
    if (t[pos].kind == TokenKind::kEnd) return true;
    Error(t[pos].column, "unexpected '" + t[pos].text + "' at the end of the statement");
    return false;
  }

  // A typed expression with its category; null after an error.
  ExprPtr Value(const std::vector<Token>& t, size_t& pos, uint8_t& category) {
    ExprPtr e = ParseExpression(t, pos, LookupFn(), Sink());
    if (!e || !TypeExpression(*e, Sink())) return nullptr;
    category = ExpressionCategory(*e, Sink());
    if (!category) return nullptr;
    return e;
  }

  bool Condition(const std::vector<Token>& t, size_t& pos, Argument& a) {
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

  bool Push(Open::Kind kind, size_t column, uint32_t head) {
    open_.push_back(Open{kind, line_, column, head});
    if (BlockDepth() > kMaxNesting || LoopDepth() > kMaxNesting) {
      Error(column, "blocks nested deeper than 63 levels");
      return false;
    }
    return true;
  }

  void If(const std::vector<Token>& t, size_t pos) {
    Argument cond;
    cond.parameter = 0;
    if (!Condition(t, pos, cond)) cond.code.clear();
    uint32_t head = Here();
    Instruction& in = Emit(Opcode::IF);
    in.args.push_back(std::move(cond));
    in.args.push_back(Structural(1, 0));
    in.args.push_back(Structural(2, 0));
    Push(Open::Kind::kIf, t[0].column, head);
  }

  void Else(const std::vector<Token>& t, size_t pos, bool elseIf) {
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

  void While(const std::vector<Token>& t, size_t pos) {
    Argument cond;
    cond.parameter = 0;
    if (!Condition(t, pos, cond)) cond.code.clear();
    uint32_t head = Here();
    Instruction& in = Emit(Opcode::IF);
    in.args.push_back(std::move(cond));
    in.args.push_back(Structural(1, 0));
    in.args.push_back(Structural(2, 0));
    Push(Open::Kind::kWhile, t[0].column, head);
  }

  void Loop(const std::vector<Token>& t, size_t pos) {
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

  void Close(const std::vector<Token>& t, Open::Kind kind, const char* word) {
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

  void BreakContinue(const std::vector<Token>& t, size_t pos, bool isBreak) {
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

  // *NAME, or a text expression in parentheses.
  bool Target(const std::vector<Token>& t, size_t& pos, Argument& a) {
    a.category = 3;
    if (t[pos].kind == TokenKind::kOp && t[pos].text == "*") {
      size_t column = t[pos].column;
      ++pos;
      if (t[pos].kind != TokenKind::kIdent || t[pos].spaceBefore) {
        Error(column, "label name expected after '*'");
        return false;
      }
      std::string name = t[pos].text;
      ++pos;
      if (!labelSites_.count(name)) {
        Error(column, "undefined label *" + name);
        return false;
      }
      return EmitText(name, a.code);
    }
    if (t[pos].kind == TokenKind::kOp && t[pos].text == "(") {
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

  void Goto(const std::vector<Token>& t, size_t pos) {
    Argument a;
    a.parameter = ParamAt(Opcode::GOTO, 0, 0);
    if (!Target(t, pos, a) || !ExpectEnd(t, pos)) return;
    Emit(Opcode::GOTO).args.push_back(std::move(a));
  }

  // Positional values for GOSUB arguments and RETURN values: each goes to
  // the integer, real or text parameter of its slot by its type.
  bool Values(const std::vector<Token>& t, size_t& pos, int intBase, Instruction& in, const char* what) {
    int slot = 0;
    while (t[pos].kind != TokenKind::kEnd) {
      if (slot > 0) {
        if (!(t[pos].kind == TokenKind::kOp && t[pos].text == ",")) {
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

  void Gosub(const std::vector<Token>& t, size_t pos) {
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

  void Return(const std::vector<Token>& t, size_t pos) {
    Instruction in;
    in.opcode = Slot(Opcode::RETURN);
    in.line = line_;
    if (!Values(t, pos, -1, in, "return values")) return;
    code_->push_back(std::move(in));
  }

  // INT name[d1][d2] = value, ...
  void Declare(const std::vector<Token>& t, size_t pos, ValueType type) {
    Opcode op = type == ValueType::kInteger ? Opcode::INT : type == ValueType::kReal ? Opcode::FLT : Opcode::STR;
    for (;;) {
      if (t[pos].kind != TokenKind::kIdent) {
        Error(t[pos].column, "variable name expected");
        return;
      }
      const VariableInfo* v = Lookup(t[pos].text);
      if (!v || v->system || cur_->locals.find(t[pos].text) == cur_->locals.end()) return;  // reported in pass 1
      size_t nameColumn = t[pos].column;
      ++pos;
      Argument target;
      target.parameter = ParamAt(op, 0, 0);
      std::string dims;
      int count = 0;
      while (t[pos].kind == TokenKind::kOp && t[pos].text == "[") {
        ++pos;
        for (;;) {
          uint8_t category = 0;
          ExprPtr e = Value(t, pos, category);
          if (!e) return;
          if (e->type == ValueType::kString) {
            Error(e->column, "an array size must be a number");
            return;
          }
          if (auto c = FoldConstant(*e); c && (c->type == ValueType::kInteger ? c->integer : static_cast<int64_t>(c->real)) < 1) {
            Error(e->column, "an array size must be at least 1");
            return;
          }
          if (count++ > 0) dims += std::string(",\0\0", 3);
          if (!EmitExpression(*e, dims, Sink())) return;
          if (t[pos].kind == TokenKind::kOp && t[pos].text == ",") {
            ++pos;
            continue;
          }
          break;
        }
        if (!(t[pos].kind == TokenKind::kOp && t[pos].text == "]")) {
          Error(t[pos].column, "']' expected");
          return;
        }
        ++pos;
      }
      if (count > 8) {
        Error(nameColumn, "more than 8 dimensions");
        return;
      }
      if (count == 0) {
        EmitVariable('H', v->number, target.code);
      } else {
        EmitVariable('V', v->number, target.code);
        target.code += dims;
        target.code += std::string(")\0\0", 3);
      }
      Argument init;
      init.parameter = ParamAt(op, 1, 1);
      if (t[pos].kind == TokenKind::kOp && t[pos].text == "=") {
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
        init.category = 3;
        EmitText("", init.code);
      } else {
        EmitInteger(0, init.code);
      }
      Instruction& in = Emit(op);
      in.args.push_back(std::move(target));
      in.args.push_back(std::move(init));
      if (t[pos].kind == TokenKind::kOp && t[pos].text == ",") {
        ++pos;
        continue;
      }
      ExpectEnd(t, pos);
      return;
    }
  }

  // name[subscripts] op value
  void Assign(const std::vector<Token>& t, size_t pos) {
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
    static constexpr std::string_view kOps[] = {"=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^="};
    const Token& opTok = t[pos];
    auto it = opTok.kind == TokenKind::kOp ? std::find(std::begin(kOps), std::end(kOps), opTok.text) : std::end(kOps);
    if (it == std::end(kOps)) {
      Error(opTok.column, "an assignment operator (= += -= *= /= %= &= |= ^=) is expected");
      return;
    }
    uint8_t assignOp = static_cast<uint8_t>(it - std::begin(kOps));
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
      if (assignOp > 1) {
        Error(opTok.column, "a text can only be set (=) or extended (+=)");
        return;
      }
    } else {
      if (value->type == ValueType::kString) {
        Error(value->column, "'" + v->name + "' holds a number; convert the text with num()");
        return;
      }
      if (v->type == ValueType::kReal && assignOp >= 5) {
        // Allowed by the engine (it truncates both sides); nothing to refuse.
      }
    }
    Argument a;
    a.parameter = ParamAt(Opcode::LET, 0, 0);
    a.category = 1;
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
  void Command(const CommandDef& def, const std::vector<Token>& t, size_t pos) {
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
        Error(name.column, "unknown parameter '" + name.text + "' of " + std::string(def.name) +
                               (known.empty() ? " (it takes none)" : " (it takes: " + known + ")"));
        return;
      }
      ++pos;
      static constexpr std::string_view kOps[] = {"=", "+=", "-=", "*=", "/="};
      const Token& opTok = t[pos];
      auto it = opTok.kind == TokenKind::kOp ? std::find(std::begin(kOps), std::end(kOps), opTok.text) : std::end(kOps);
      if (it == std::end(kOps)) {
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
      Argument a;
      a.parameter = param->number;
      a.category = category;
      a.assignOp = static_cast<uint8_t>(it - std::begin(kOps));
      if (!EmitExpression(*e, a.code, Sink())) return;
      in.args.push_back(std::move(a));
      if (in.args.size() > 255) {
        Error(name.column, "too many arguments");
        return;
      }
    }
    if (ok) code_->push_back(std::move(in));
  }

  Program& program_;
  Diagnostics& diag_;
  std::vector<std::unique_ptr<ScriptState>> scripts_;
  std::map<std::string, std::unique_ptr<Variable>> globals_;
  std::map<std::string, std::unique_ptr<Variable>> system_;
  std::map<std::string, LabelSite> labelSites_;
  int nextNumber_ = kFirstUserVariable;
  bool numbersExhausted_ = false;
  ScriptState* cur_ = nullptr;
  int line_ = 0;
  std::vector<Instruction>* code_ = nullptr;
  std::vector<Open> open_;
  bool textPending_ = false;
};

bool ReadFile(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

bool IsKeyword(std::string_view word) {
  return std::find(std::begin(kKeywords), std::end(kKeywords), word) != std::end(kKeywords);
}

bool CompileSources(const SourceSet& sources, Program& program, Diagnostics& diag) {
  std::vector<SourceFile> files;
  for (const auto& [name, bytes] : sources.scripts) files.push_back(SourceFromBytes(bytes, name));
  SourceFile title = SourceFromBytes(sources.titleConfig, kTitleFile);
  SourceFile errors = SourceFromBytes(sources.errorTexts, kErrorTextFile);
  TitleCompiler c(program, diag);
  return c.Run(std::move(files), title, sources.errorTexts.empty() ? nullptr : &errors);
}

bool CompileFolder(const std::string& sourceFolder, Program& program, Diagnostics& diag) {
  fs::path root(sourceFolder);
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    diag.Error(sourceFolder, "not a folder");
    return false;
  }
  SourceSet set;
  if (!ReadFile(root / kTitleFile, set.titleConfig)) {
    diag.Error((root / kTitleFile).string(), "the title configuration is missing");
    return false;
  }
  ReadFile(root / kErrorTextFile, set.errorTexts);
  std::vector<std::string> names;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->path().extension() != kScriptExtension) continue;
    names.push_back(fs::relative(it->path(), root, ec).generic_string());
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string bytes;
    if (!ReadFile(root / name, bytes)) {
      diag.Error(name, "cannot be read");
      continue;
    }
    set.scripts.emplace_back(name, std::move(bytes));
  }
  return CompileSources(set, program, diag) && diag.errorCount() == 0;
}

}  // namespace korvasc
