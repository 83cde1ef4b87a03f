// Hand-built compiled titles for tests: writes the compiled files a title
// ships (zqc, zqt, zqt_list, zqtNNNNN, zql, zqv, zqcfg, zqe) byte by byte,
// without the compiler, into a game folder.
//
//   TitleBuilder title;                        // 640 x 480, variables up to 1999
//   ScriptBuilder& s = title.Script(0, "main.txt");
//   title.AddLabel("SYSTEM_START", 0, s.Here());
//   title.AddVariable(VarDef::Int(1000));      // INT at start-up
//   s.Let(1000, 0, Expr().Int(6).Int(7).Op('*'));
//   s.Add(Opcode::END, {});
//   TempGame game;
//   title.WriteTo(game.path());           // packed into data.qpf: release mode
//
// Expressions are assembled token by token with `Expr` (postfix, as the
// compiler writes them). Instructions take `Arg`s: an expression for a
// parameter number, or a jump target for the structural records of IF,
// ELSE and LOOP. The command table file is written from the engine's own
// command definitions, so parameter numbers and kinds match the handlers;
// tests that need a different table can edit `title.commands` first.
//
// Every file writer is public so that a test can damage the bytes of one
// file (`title.Override("zqbin/zql.qbn", bytes)`).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/commands.h"
#include "base/format_version.h"
#include "core/engine.h"
#include "base/hash.h"
#include "core/script_image.h"
#include "formats/pack_writer.h"
#include "shell/windows.h"

namespace korvas::testing {

using Bytes = std::vector<uint8_t>;

inline void PutU8(Bytes& b, uint8_t v) { b.push_back(v); }
inline void PutU16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void PutU32(Bytes& b, uint32_t v) {
  for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
}
inline void PutI32(Bytes& b, int32_t v) { PutU32(b, static_cast<uint32_t>(v)); }
inline void PutU64(Bytes& b, uint64_t v) {
  for (int k = 0; k < 8; ++k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
}
inline void PutF64(Bytes& b, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  PutU64(b, bits);
}
inline void PutText(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
inline void PutCString(Bytes& b, std::string_view s) {
  PutText(b, s);
  b.push_back(0);
}

// A postfix expression, token by token.
class Expr {
 public:
  // An integer literal in the smallest form that holds it (B, W, I or L).
  Expr& Int(int64_t v) {
    if (v >= -128 && v <= 127) return Token('B', Le(v, 1));
    if (v >= -32768 && v <= 32767) return Token('W', Le(v, 2));
    if (v >= INT32_MIN && v <= INT32_MAX) return Token('I', Le(v, 4));
    return Token('L', Le(v, 8));
  }
  Expr& Real(double v) {
    Bytes p;
    PutF64(p, v);
    return Token('F', p);
  }
  // A string literal written as the source has it (escapes and all),
  // between `delimiter`s.
  Expr& Str(std::string_view raw, char delimiter = '"') {
    Bytes p{static_cast<uint8_t>(delimiter)};
    PutText(p, raw);
    p.push_back(static_cast<uint8_t>(delimiter));
    return Token('M', p);
  }
  Expr& Var(int number, char prefix = '#') { return Token('H', VarPayload(number, prefix)); }
  Expr& Ref(int number, char prefix = '#') { return Token('v', VarPayload(number, prefix)); }
  Expr& Open(int number, char prefix = '#') { return Token('V', VarPayload(number, prefix)); }
  Expr& Close() { return Token(')', {}); }
  Expr& Comma() { return Token(',', {}); }
  // An operator without payload: + - * / % = ! < > S Z & | A O ^ R s i
  Expr& Op(char op) { return Token(static_cast<uint8_t>(op), {}); }
  // Element (s...) of a variable: V, the subscripts, ).
  Expr& Element(int number, std::initializer_list<int64_t> subscripts) {
    Open(number);
    for (int64_t s : subscripts) Int(s);
    return Close();
  }
  Expr& Token(uint8_t op, const Bytes& payload) {
    bytes.push_back(op);
    PutU16(bytes, static_cast<uint16_t>(payload.size()));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return *this;
  }
  Expr& Raw(const Bytes& b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
  }

  Bytes bytes;

 private:
  static Bytes Le(int64_t v, int n) {
    Bytes b;
    for (int k = 0; k < n; ++k) b.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * k)));
    return b;
  }
  // The prefix and the 16-bit number, little-endian; made whole at once
  // (GCC 12 misreads a push onto a one-byte vector as a write past it).
  static Bytes VarPayload(int number, char prefix) {
    return {static_cast<uint8_t>(prefix), static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8)};
  }
};

// One argument record: an expression for a parameter, or a jump target.
struct Arg {
  uint8_t parameter = 0;
  uint8_t category = 1;
  uint8_t assignOp = 0;
  Expr expr;
  bool isTarget = false;
  uint32_t target = 0;

  static Arg Of(int parameter, Expr e, int category = 1, int assignOp = 0) {
    Arg a;
    a.parameter = static_cast<uint8_t>(parameter);
    a.category = static_cast<uint8_t>(category);
    a.assignOp = static_cast<uint8_t>(assignOp);
    a.expr = std::move(e);
    return a;
  }
  static Arg Target(int parameter, uint32_t index) {
    Arg a;
    a.parameter = static_cast<uint8_t>(parameter);
    a.isTarget = true;
    a.target = index;
    return a;
  }
  // A parameter given a string literal / an integer literal / a variable
  // reference.
  static Arg Text(int parameter, std::string_view raw) { return Of(parameter, Expr().Str(raw)); }
  static Arg Int(int parameter, int64_t v) { return Of(parameter, Expr().Int(v)); }
  static Arg RefTo(int parameter, int variable) { return Of(parameter, Expr().Ref(variable)); }
};

struct Instruction {
  uint8_t opcode = 0;
  uint8_t flags = 0;
  std::vector<Arg> args;
  int32_t line = 0;
};

// One script's bytecode.
class ScriptBuilder {
 public:
  // Appends an instruction; returns its index.
  int Add(Opcode opcode, std::vector<Arg> args, uint8_t flags = 0) {
    Instruction in;
    in.opcode = static_cast<uint8_t>(opcode);
    in.flags = flags;
    in.args = std::move(args);
    in.line = Here() + 1;
    code.push_back(std::move(in));
    return Here() - 1;
  }
  int AddRaw(uint8_t opcode, std::vector<Arg> args, uint8_t flags = 0) {
    return Add(static_cast<Opcode>(opcode), std::move(args), flags);
  }
  int Here() const { return static_cast<int>(code.size()); }
  // Sets the jump target of record `record` of instruction `at`.
  void Patch(int at, size_t record, uint32_t target) {
    code[static_cast<size_t>(at)].args[record].target = target;
  }

  // LET target op= value: the target is a variable element expression.
  int Let(Expr target, int assignOp, Expr value, int valueCategory = 1, int targetCategory = 1) {
    return Add(Opcode::LET, {Arg::Of(0, std::move(target), targetCategory, assignOp),
                             Arg::Of(1, std::move(value), valueCategory)});
  }
  int Let(int variable, int assignOp, Expr value, int valueCategory = 1) {
    return Let(Expr().Var(variable), assignOp, std::move(value), valueCategory);
  }

  // Structured code as the compiler lowers it. If/EndIf and Loop/EndLoop
  // fill in the jump targets; ElseIf/Else chain onto the open If.
  int If(Expr condition) {
    return Add(Opcode::IF, {Arg::Of(kIfCondition, std::move(condition)), Arg::Target(kIfElseTarget, 0),
                            Arg::Target(kIfEndTarget, 0)});
  }
  // Closes the branch before it (BLOCK_SKIP), then opens an else-if part.
  int ElseIf(int previous, Expr condition) {
    Add(Opcode::BLOCK_SKIP, {});
    const int at = Add(Opcode::ELSE, {Arg::Of(kElseCondition, std::move(condition)), Arg::Target(kElseNextTarget, 0)}, 1);
    Patch(previous, 1, static_cast<uint32_t>(at));  // the If's else target or the else-if's next part
    return at;
  }
  int Else(int previous) {
    Add(Opcode::BLOCK_SKIP, {});
    const int at = Add(Opcode::ELSE, {}, 0);
    Patch(previous, 1, static_cast<uint32_t>(at));
    return at;
  }
  // BLOCK_END; the If at `head` gets it as its end target.
  int EndIf(int head) {
    const int end = Add(Opcode::BLOCK_END, {});
    Patch(head, 2, static_cast<uint32_t>(end));
    return end;
  }
  int Loop(Expr count) {
    return Add(Opcode::LOOP, {Arg::Of(kLoopCount, std::move(count)), Arg::Target(kLoopSpare, 0),
                              Arg::Target(kLoopEndTarget, 0)});
  }
  int EndLoop(int head) {
    const int end = Add(Opcode::LOOP_END, {});
    Patch(head, 2, static_cast<uint32_t>(end));
    return end;
  }
  int Goto(std::string_view label) { return Add(Opcode::GOTO, {Arg::Text(kGotoLabel, label)}); }
  // GOSUB with its argument records; m = the number of argument slots.
  int Gosub(std::string_view label, std::vector<Arg> args = {}, int slots = -1) {
    std::vector<Arg> all{Arg::Text(kGosubLabel, label)};
    for (Arg& a : args) all.push_back(std::move(a));
    return Add(Opcode::GOSUB, std::move(all), static_cast<uint8_t>(slots >= 0 ? slots : static_cast<int>(args.size())));
  }
  int Return(std::vector<Arg> values = {}, int slots = -1) {
    const uint8_t m = static_cast<uint8_t>(slots >= 0 ? slots : static_cast<int>(values.size()));
    return Add(Opcode::RETURN, std::move(values), m);
  }

  // The file bytes, sections scrambled with `key`.
  Bytes Build(uint32_t key) const {
    Bytes s1, s2, s3, s4;
    for (const Instruction& in : code) {
      PutU8(s1, in.opcode);
      PutU8(s1, static_cast<uint8_t>(in.args.size()));
      PutU8(s1, in.flags);
      PutU8(s1, 0);
      for (const Arg& a : in.args) {
        PutU8(s2, a.parameter);
        PutU8(s2, 0);
        PutU8(s2, a.isTarget ? 0 : a.category);
        PutU8(s2, a.isTarget ? 0 : a.assignOp);
        if (a.isTarget) {
          PutU32(s2, a.target);
          PutU32(s2, 0);
        } else {
          PutU32(s2, static_cast<uint32_t>(a.expr.bytes.size()));
          PutU32(s2, static_cast<uint32_t>(s3.size()));
          s3.insert(s3.end(), a.expr.bytes.begin(), a.expr.bytes.end());
        }
      }
      PutI32(s4, in.line);
    }
    if (editSections) editSections(s1, s2, s3, s4);
    Bytes out;
    PutText(out, "ZQT\0CODE");
    out.resize(8);
    PutI32(out, static_cast<int32_t>(code.size()));
    for (const Bytes* s : {&s1, &s2, &s3, &s4}) PutU32(out, static_cast<uint32_t>(s->size()));
    PutU32(out, 0);
    for (Bytes* s : {&s1, &s2, &s3, &s4}) {
      ApplyScriptKey(*s, key);
      out.insert(out.end(), s->begin(), s->end());
    }
    return out;
  }

  std::string name;
  int32_t listValue = 0;
  std::vector<Instruction> code;
  // Edits the plain sections (instructions, arguments, pool, lines) before
  // they are scrambled: for tests of damaged files.
  std::function<void(Bytes&, Bytes&, Bytes&, Bytes&)> editSections;
};

struct LabelDef {
  std::string name;
  uint16_t script = 0;
  int32_t instruction = 0;
  uint8_t blockDepth = 0;
  uint8_t loopDepth = 0;
};

// One record of the variable definitions.
struct VarDef {
  uint8_t scope = 1;
  uint16_t script = 0;
  uint16_t variable = 0;
  uint8_t type = 1;
  std::vector<int32_t> dims;
  int64_t integer = 0;
  double real = 0.0;
  Expr text;

  static VarDef Int(int variable, int64_t initial = 0, std::vector<int32_t> dims = {}) {
    VarDef d;
    d.variable = static_cast<uint16_t>(variable);
    d.type = 1;
    d.integer = initial;
    d.dims = std::move(dims);
    return d;
  }
  static VarDef Real(int variable, double initial = 0.0, std::vector<int32_t> dims = {}) {
    VarDef d = Int(variable, 0, std::move(dims));
    d.type = 2;
    d.real = initial;
    return d;
  }
  static VarDef String(int variable, std::string_view raw = "", std::vector<int32_t> dims = {}) {
    VarDef d = Int(variable, 0, std::move(dims));
    d.type = 3;
    d.text = Expr().Str(raw);
    return d;
  }
  // A script-local definition (scope 2) of script `s`.
  VarDef& Local(int s) {
    scope = 2;
    script = static_cast<uint16_t>(s);
    return *this;
  }
};

struct ConfigDef {
  int32_t width = 640;
  int32_t height = 480;
  uint32_t show = 1;
  uint32_t threaded = 0;
  uint32_t debug = 0;
  uint32_t sound = 0;
  uint32_t resizable = 0;
  uint32_t frame = 1;
  std::string title = "test";
  int titleLengthOverride = -1;  // a length field that differs from the title
};

class TitleBuilder {
 public:
  TitleBuilder() {
    for (const CommandDef& c : kCommandDefs) commands.push_back(c);
  }

  ScriptBuilder& Script(int n, std::string name = "") {
    if (scripts.size() <= static_cast<size_t>(n)) scripts.resize(static_cast<size_t>(n) + 1);
    auto& s = scripts[static_cast<size_t>(n)];
    if (!s) {
      s = std::make_unique<ScriptBuilder>();
      s->name = name.empty() ? "script" + std::to_string(n) + ".txt" : std::move(name);
    }
    return *s;
  }
  void AddLabel(std::string name, int script, int instruction, int blockDepth = 0, int loopDepth = 0) {
    labels.push_back({std::move(name), static_cast<uint16_t>(script), instruction, static_cast<uint8_t>(blockDepth),
                      static_cast<uint8_t>(loopDepth)});
  }
  void AddVariable(VarDef d) { variables.push_back(std::move(d)); }
  // Gives parameter `number` of `op` another kind in the title's command
  // table, as another compiler may.
  void SetKind(Opcode op, int number, ParamKind kind) {
    CommandDef& c = commands[static_cast<size_t>(op)];
    auto& params = ownedParams.emplace_back(c.params.begin(), c.params.end());
    for (ParamDef& p : params) {
      if (p.number == number) p.kind = kind;
    }
    c.params = params;
  }

  // --- the files ------------------------------------------------------------
  Bytes CommandTableFile() const {
    Bytes b;
    PutText(b, "ZQC\0\0\0\0\0");
    b.resize(8);
    PutI32(b, static_cast<int32_t>(commands.size()));
    PutU32(b, 0);
    for (const CommandDef& c : commands) {
      PutCString(b, c.name);
      PutU8(b, static_cast<uint8_t>(c.params.empty() ? 0 : MaxParameter(c) + 1));
      // Parameters by number: gaps become unnamed, unevaluated entries.
      for (int p = 0; p <= MaxParameter(c) && !c.params.empty(); ++p) {
        const ParamDef* def = nullptr;
        for (const ParamDef& d : c.params) {
          if (d.number == p) def = &d;
        }
        PutCString(b, def ? def->name : "");
        PutU8(b, def ? static_cast<uint8_t>(def->kind) : 3);
        PutU8(b, def ? def->check : 0);
      }
    }
    for (int k = 0; k < kErrnoTextCount; ++k) PutCString(b, "errno " + std::to_string(k));
    for (int k = 0; k < 256; ++k) PutU8(b, static_cast<uint8_t>(k));
    return b;
  }

  Bytes ScriptTableFile() const {
    Bytes b;
    PutText(b, "ZQT\0");
    b.resize(4);
    PutI32(b, version);
    PutI32(b, highestVariable);
    PutI32(b, headerValue);
    return b;
  }

  Bytes ScriptListFile() const {
    Bytes b;
    PutText(b, "ZQTLIST\0");
    b.resize(8);
    PutI32(b, static_cast<int32_t>(scripts.size()));
    for (size_t n = 0; n < scripts.size(); ++n) {
      std::string name = scripts[n] ? scripts[n]->name : "";
      PutI32(b, static_cast<int32_t>(n));
      PutI32(b, static_cast<int32_t>(name.size()));
      PutText(b, name);
      b.resize(b.size() + 16);
      PutI32(b, scripts[n] ? scripts[n]->listValue : 0);
    }
    return b;
  }

  Bytes LabelsFile() const {
    std::vector<std::pair<uint32_t, const LabelDef*>> sorted;
    for (const LabelDef& l : labels) sorted.push_back({MurmurHash2(l.name), &l});
    std::stable_sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::vector<int32_t> buckets(256, static_cast<int32_t>(sorted.size()));
    for (size_t k = sorted.size(); k-- > 0;) buckets[sorted[k].first >> 24] = static_cast<int32_t>(k);
    for (int t = 254; t >= 0; --t) buckets[static_cast<size_t>(t)] = std::min(buckets[static_cast<size_t>(t)], buckets[static_cast<size_t>(t) + 1]);
    if (emptyBuckets != EmptyBuckets::kNextStart) {
      std::vector<bool> used(256, false);
      for (auto& [hash, l] : sorted) used[hash >> 24] = true;
      for (size_t t = 1; t < 256; ++t) {
        if (!used[t]) buckets[t] = emptyBuckets == EmptyBuckets::kMinusOne ? -1 : static_cast<int32_t>(sorted.size());
      }
    }
    Bytes b;
    PutText(b, "ZQL\0\0\0\0\0");
    b.resize(8);
    PutI32(b, static_cast<int32_t>(sorted.size()));
    for (int32_t start : buckets) PutI32(b, start);
    for (auto& [hash, l] : sorted) {
      PutU8(b, static_cast<uint8_t>(l->name.size()));
      PutText(b, l->name);
      PutU32(b, hash);
      PutI32(b, l->instruction);
      PutU16(b, l->script);
      PutU8(b, l->blockDepth);
      PutU8(b, l->loopDepth);
    }
    return b;
  }

  Bytes VariablesFile() const {
    Bytes b;
    PutText(b, "ZQV\0\0\0\0\0");
    b.resize(8);
    PutU16(b, static_cast<uint16_t>(variables.size()));
    for (const VarDef& d : variables) {
      PutU8(b, d.scope);
      PutU16(b, d.script);
      PutU16(b, d.variable);
      PutU8(b, d.type);
      PutU8(b, static_cast<uint8_t>(d.dims.size()));
      for (int32_t s : d.dims) PutI32(b, s);
      if (d.type == 3) {
        PutU16(b, static_cast<uint16_t>(d.text.bytes.size()));
        b.insert(b.end(), d.text.bytes.begin(), d.text.bytes.end());
      } else if (d.type == 2) {
        PutF64(b, d.real);
      } else {
        PutU64(b, static_cast<uint64_t>(d.integer));
      }
    }
    return b;
  }

  Bytes ConfigFile() const {
    Bytes b(16, 0);
    PutI32(b, config.width);
    PutI32(b, config.height);
    PutU32(b, config.show);
    for (uint8_t c : {1, 2, 3, 4, 5, 0, 0, 0}) PutU8(b, c);
    for (uint8_t c : {1, 2, 0, 0}) PutU8(b, c);
    PutU32(b, config.threaded);
    PutU32(b, config.debug);
    PutU32(b, config.sound);
    PutU32(b, config.resizable);
    PutU32(b, config.frame);
    for (int k = 0; k < 4; ++k) PutU32(b, 0);
    PutU16(b, static_cast<uint16_t>(config.titleLengthOverride >= 0 ? config.titleLengthOverride : config.title.size()));
    PutText(b, config.title);
    return b;
  }

  Bytes ErrorTextsFile() const {
    Bytes b;
    PutText(b, "ZQE\0\0\0\0\0");
    b.resize(8);
    PutI32(b, static_cast<int32_t>(errorTexts.size()));
    PutU32(b, 0);
    for (auto& [number, text] : errorTexts) {
      PutI32(b, number);
      PutCString(b, text);
    }
    return b;
  }

  // Replaces one file's bytes (path relative to the game folder).
  void Override(const std::string& relative, Bytes bytes) { overrides[relative] = std::move(bytes); }
  // Adds a file of the title's own beside the compiled ones (packed with
  // them in the packed layout).
  void AddFile(const std::string& relative, Bytes bytes) { extraFiles[relative] = std::move(bytes); }
  // Leaves a file out.
  void Omit(const std::string& relative) { omitted.push_back(relative); }

  // How the compiled files reach the game folder. A pack archive holding
  // zqbin\zqcfg.qbn puts the engine in release mode, which is how a title
  // ships; loose files are what the script compiler hands over in
  // development mode (tests of the compiler link use them).
  enum class Layout : uint8_t { kPacked, kLoose };

  void WriteTo(const std::filesystem::path& folder, Layout layout = Layout::kPacked) const {
    namespace fs = std::filesystem;
    fs::path root = folder;
    if (layout == Layout::kPacked) {
      root = folder / ".compiled";  // staged, packed, removed
      fs::remove_all(root);
    }
    fs::create_directories(root / "zqbin");
    auto write = [&](const std::string& relative, const Bytes& bytes) {
      for (const std::string& o : omitted) {
        if (o == relative) return;
      }
      auto it = overrides.find(relative);
      const Bytes& data = it != overrides.end() ? it->second : bytes;
      std::ofstream f(root / relative, std::ios::binary);
      f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    };
    write("zqbin/zqe.qbn", ErrorTextsFile());
    write("zqbin/zqc.qbn", CommandTableFile());
    write("zqbin/zqt.qbn", ScriptTableFile());
    write("zqbin/zqt_list.qbn", ScriptListFile());
    write("zqbin/zql.qbn", LabelsFile());
    write("zqbin/zqv.qbn", VariablesFile());
    write("zqbin/zqcfg.qbn", ConfigFile());
    for (size_t n = 0; n < scripts.size(); ++n) {
      if (!scripts[n]) continue;
      write("zqbin/" + ScriptFile(static_cast<int>(n)), scripts[n]->Build(key));
    }
    for (auto& [relative, bytes] : extraFiles) {
      fs::create_directories((root / relative).parent_path());
      write(relative, bytes);
    }
    if (layout == Layout::kPacked) {
      PackBuildOptions options;
      options.compression = PackCompression::kStore;
      ToolStatus status = CreatePackArchive((folder / "data.qpf").string(), root.string(), options);
      fs::remove_all(root);
      if (!status.ok) throw std::runtime_error("cannot pack the test title: " + status.message);
    }
  }

  static std::string ScriptFile(int n) {
    char name[32];
    std::snprintf(name, sizeof name, "zqt%05d.qbn", n);
    return name;
  }

  std::vector<CommandDef> commands;
  std::deque<std::vector<ParamDef>> ownedParams;  // parameter lists changed by SetKind
  // How the label file writes a bucket without labels: as the start of the
  // next one (our compiler), as -1 or as the label count (others).
  enum class EmptyBuckets : uint8_t { kNextStart, kMinusOne, kCount } emptyBuckets = EmptyBuckets::kNextStart;
  std::vector<std::unique_ptr<ScriptBuilder>> scripts;
  std::vector<LabelDef> labels;
  std::vector<VarDef> variables;
  ConfigDef config;
  std::map<int32_t, std::string> errorTexts = {{101140, "wrong type"}, {108180, "no label %s"}};
  int32_t version = kFormatVersion;
  int32_t highestVariable = 1999;
  int32_t headerValue = 0;
  uint32_t key = KORVAS_SCRIPT_KEY;
  std::map<std::string, Bytes> overrides;
  std::map<std::string, Bytes> extraFiles;
  std::vector<std::string> omitted;

 private:
  static int MaxParameter(const CommandDef& c) {
    int m = -1;
    for (const ParamDef& d : c.params) m = std::max(m, static_cast<int>(d.number));
    return m;
  }
};

// A temporary game folder, removed with everything in it.
class TempGame {
 public:
  TempGame() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvas-title-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempGame() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// An engine started on the headless platform on a game folder, as the
// process entry would, without locks or the main loop.
class TitleRun {
 public:
  explicit TitleRun(const std::filesystem::path& folder, const HeadlessOptions& headless = {})
      : TitleRun(folder, CreatePlatform(Backend::kHeadless, headless)) {}
  // The same on a platform of the test's own (a ForwardingPlatform that
  // watches some calls).
  TitleRun(const std::filesystem::path& folder, std::unique_ptr<Platform> platform) {
    platform_ = std::move(platform);
    EngineOptions options;
    options.gameFolder = folder.string();
    options.backend = Backend::kHeadless;
    engine_ = std::make_unique<Engine>(*platform_, options);
    std::string game = folder.string();
    if (game.empty() || game.back() != '/') game += '/';
    engine_->process.gameFolder = game;
    engine_->process.executablePath = game + "korvas";
    engine_->process.folderLockName = "korvas-test:" + game;
    engine_->process.instanceName = engine_->process.folderLockName;
    initResult = InitEngine(*engine_);
  }
  ~TitleRun() { Finish(); }

  // Runs up to n frame steps; true when the engine asked to end.
  bool Frames(int n) {
    for (int i = 0; i < n; ++i) {
      if (FrameStep(*engine_)) return true;
    }
    return false;
  }
  // The same with the platform's events (the headless input script)
  // handled before every frame, as the main loop does.
  bool FramesWithEvents(int n) {
    for (int i = 0; i < n; ++i) {
      PlatformEvent event;
      while (platform_->PollEvent(event)) HandleWindowEvent(*engine_, event);
      if (FrameStep(*engine_)) return true;
    }
    return false;
  }
  // Shuts the engine down (once): threads end, devices close, the headless
  // audio capture is complete.
  void Finish() {
    if (finished_) return;
    finished_ = true;
    Shutdown(*engine_);
  }

  Engine& engine() { return *engine_; }
  const Variable& Var(int n) { return engine_->variables.table[static_cast<size_t>(n)]; }
  int64_t Int(int n, size_t element = 0) { return Var(n).ints.at(element); }
  double Real(int n, size_t element = 0) { return Var(n).reals.at(element); }
  const std::string& Str(int n, size_t element = 0) { return Var(n).strings.at(element); }
  int LastError() const { return engine_->errors.lastNumber; }

  int initResult = -1;

 private:
  std::unique_ptr<Platform> platform_;
  std::unique_ptr<Engine> engine_;
  bool finished_ = false;
};

}  // namespace korvas::testing
