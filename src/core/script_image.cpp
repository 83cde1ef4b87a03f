#include "core/script_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/byte_reader.h"
#include "base/format_version.h"
#include "base/sjis.h"
#include "core/engine.h"
#include "storage/file_sources.h"

namespace korvas {

// zqbin\zqt.qbn, the script table header (little-endian):
//
//   offset  size  content
//   0       4     header, not examined
//   4       4     format version, 480
//   8       4     N: highest variable number (the table has N + 1 records)
//   12      4     a value kept for the scripts (integer system variable 114)
//
// zqbin\zqt_list.qbn, the script list:
//
//   offset  size  content
//   0       8     header, not examined
//   8       4     S: number of scripts
//   12      ...   S records of L + 28 bytes:
//                   0  script number (0..S-1)   4  name length L
//                   8  name (L bytes)           8+L  16 bytes not examined
//                   24+L  a 32-bit value handed back by SCRIPT_INFO
//
// zqbin\zqt%05d.qbn, the bytecode of one script:
//
//   offset  size  content
//   0       8     header, not examined
//   8       4     I: instruction count
//   12      4     size of section 1 (instruction records, 4 bytes each)
//   16      4     size of section 2 (argument records, 12 bytes each)
//   20      4     size of section 3 (expression pool)
//   24      4     size of section 4 (line table, i32 per instruction)
//   28      4     not examined
//   32      ...   sections 1 to 4, back to back
//
//   Every section is scrambled on its own: byte j ^= key byte (j mod 4), key
//   byte 0 being bits 31..24 of the script key.
//
//   instruction record: opcode, argument count A, flag byte (GOSUB:
//     arguments passed; RETURN: values returned), unused
//   argument record: parameter number, unused, evaluation category (1..4),
//     assignment operator (0..8), u32 expression length (a jump target for
//     structural records), u32 expression offset in the pool
//
// zqbin\zql.qbn, the labels:
//
//   offset  size  content
//   0       8     header, not examined
//   8       4     C: label count
//   12      1024  256 x i32: index of the first label whose name hash has
//                 that top byte (entry 0 is taken as 0)
//   1036    ...   C records of L + 13 bytes, sorted by name hash:
//                   0 L (u8), 1 name, 1+L hash (u32), 5+L instruction (i32),
//                   9+L script (u16), 11+L block depth, 12+L loop depth

namespace {

constexpr size_t kCodeHeaderSize = 32;
constexpr size_t kLabelsStart = 1036;
constexpr size_t kScriptNameLimit = 262;

bool Is(uint8_t opcode, Opcode command) { return opcode == static_cast<uint8_t>(command); }

// How a handler uses record k of an instruction. The loader checks each
// record for the use its handler makes of it, and nothing more: a record
// that no handler reads may hold anything.
enum class RecordUse : uint8_t {
  kUnused,      // never read
  kTarget,      // its length field is an instruction index
  kExpression,  // its expression is evaluated by the handler itself
  kFetched,     // read by the argument fetch, by its parameter's kind
};

RecordUse UseOf(const CommandTable& commands, const InstructionRecord& inst, size_t k, const ArgumentRecord& rec) {
  const uint8_t op = inst.opcode;
  if (Is(op, Opcode::IF)) return k == 0 ? RecordUse::kExpression : k <= 2 ? RecordUse::kTarget : RecordUse::kUnused;
  if (Is(op, Opcode::ELSE)) {
    if (inst.flags == 0) return RecordUse::kUnused;
    return k == 0 ? RecordUse::kExpression : k == 1 ? RecordUse::kTarget : RecordUse::kUnused;
  }
  if (Is(op, Opcode::LOOP)) return k == 2 ? RecordUse::kTarget : RecordUse::kFetched;
  if (Is(op, Opcode::GOTO)) return k == 0 ? RecordUse::kExpression : RecordUse::kUnused;
  if (Is(op, Opcode::LET)) return k <= 1 ? RecordUse::kExpression : RecordUse::kUnused;
  if (Is(op, Opcode::INT) || Is(op, Opcode::FLT) || Is(op, Opcode::STR)) {
    return k <= 1 ? RecordUse::kExpression : RecordUse::kUnused;
  }
  if (Is(op, Opcode::GOSUB) && rec.parameter == 0) return RecordUse::kExpression;
  if (Is(op, Opcode::BLOCK_SKIP) || Is(op, Opcode::BLOCK_END) || Is(op, Opcode::LOOP_END)) return RecordUse::kUnused;
  const Handler handler = commands.HandlerFor(op);
  if (handler == &HandleNoOp || handler == &HandleDefault) return RecordUse::kUnused;
  return RecordUse::kFetched;
}

// The records (and flag values) a handler reads without checking.
bool MinimumRecords(const InstructionRecord& inst) {
  const uint8_t op = inst.opcode;
  if (Is(op, Opcode::IF) || Is(op, Opcode::LOOP)) return inst.argumentCount >= 3;
  if (Is(op, Opcode::ELSE)) return inst.flags == 0 || inst.argumentCount >= 2;
  if (Is(op, Opcode::GOTO)) return inst.argumentCount >= 1;
  if (Is(op, Opcode::LET)) return inst.argumentCount >= 2;
  if (Is(op, Opcode::GOSUB) || Is(op, Opcode::RETURN)) return inst.flags <= kCallSlotCount;
  return true;
}

// Label resolution at load time: constant names become label indexes.
void ResolveLabels(Engine& engine, ScriptCode& code) {
  SetVariableOperators(engine, false);
  char name[kTextCapacity];
  const uint8_t* pool = code.expressions.data();
  const size_t poolSize = code.expressions.size();
  auto evaluate = [&](const ArgumentRecord& rec, int category) -> int32_t {
    if (static_cast<uint64_t>(rec.offset) + rec.length > poolSize) return -1;
    name[0] = '\0';
    size_t n = EvaluateString(engine, category, name, pool + rec.offset, rec.length);
    if (engine.evaluator.failed || n == 0) return -1;
    return FindLabel(engine.scripts, std::string_view(name, n));
  };
  for (int32_t i = 0; i < code.instructionCount; ++i) {
    const InstructionRecord& inst = code.instructions[static_cast<size_t>(i)];
    ArgumentRecord* first = const_cast<ArgumentRecord*>(code.firstArgument[static_cast<size_t>(i)]);
    if (Is(inst.opcode, Opcode::GOTO)) {
      // A label name is text computed with integer arithmetic, whatever
      // category the record carries.
      int32_t label = evaluate(first[0], kCategoryText);
      if (label >= 0) first[0].length = static_cast<uint32_t>(label) + kResolvedLabelBase;
    } else if (Is(inst.opcode, Opcode::GOSUB)) {
      for (size_t k = 0; k < inst.argumentCount; ++k) {
        ArgumentRecord& rec = first[k];
        if (rec.parameter != 0) continue;
        rec.category = 0;
        rec.assignOp = 0;
        int32_t label = evaluate(rec, kCategoryText);
        if (label > 0 && label <= 0xFFFF) {
          rec.category = static_cast<uint8_t>(label & 0xFF);
          rec.assignOp = static_cast<uint8_t>(label >> 8);
        }
      }
    }
  }
  SetVariableOperators(engine, true);
}

}  // namespace

std::string ScriptFileName(int n) {
  char name[32];
  std::snprintf(name, sizeof name, "zqbin\\zqt%05d.qbn", n & 0xFFFF);
  return name;
}

void ApplyScriptKey(std::span<uint8_t> section, uint32_t key) {
  const uint8_t k[4] = {static_cast<uint8_t>(key >> 24), static_cast<uint8_t>(key >> 16),
                        static_cast<uint8_t>(key >> 8), static_cast<uint8_t>(key)};
  for (size_t j = 0; j < section.size(); ++j) section[j] ^= k[j & 3];
}

ScriptListStatus ParseScriptList(ScriptImage& image, std::span<const uint8_t> file) {
  ByteReader in(file, 8);
  const int32_t count = in.I32();
  if (!in.ok() || count < 0 || static_cast<size_t>(count) > in.remaining() / 28) return ScriptListStatus::kDamaged;
  const size_t s = static_cast<size_t>(count);
  image.names.assign(s, std::string());
  image.recordValues.assign(s, 0);
  image.code.clear();
  image.code.resize(s);
  image.attempted.assign(s, 0);
  for (size_t p = 0; p < s; ++p) {
    const int32_t number = in.I32();
    const int32_t length = in.I32();
    if (!in.ok() || length < 0) return ScriptListStatus::kDamaged;
    auto name = in.Bytes(static_cast<size_t>(length));
    in.Skip(16);
    const int32_t value = in.I32();
    if (!in.ok()) return ScriptListStatus::kDamaged;
    if (number < 0 || number >= count) return ScriptListStatus::kNumberOutOfRange;
    image.names[static_cast<size_t>(number)].assign(reinterpret_cast<const char*>(name.data()), name.size());
    image.recordValues[p] = value;
  }
  return ScriptListStatus::kOk;
}

bool ParseLabels(ScriptImage& image, std::span<const uint8_t> file) {
  ByteReader in(file, 8);
  const int32_t count = in.I32();
  if (!in.ok() || count < 0 || file.size() < kLabelsStart ||
      static_cast<size_t>(count) > (file.size() - kLabelsStart) / 13) {
    return false;
  }
  for (size_t b = 0; b < image.buckets.size(); ++b) {
    // An empty bucket may be written as -1 or as the count: a start that
    // lies outside the list begins the scan at its first label or at its
    // end, and the lookup still finds exactly what the list holds.
    int32_t start = in.I32();
    if (b == 0 || start < 0) start = 0;
    image.buckets[b] = std::min(start, count);
  }
  image.labels.assign(static_cast<size_t>(count), Label{});
  for (Label& label : image.labels) {
    const uint8_t length = in.U8();
    auto name = in.Bytes(length);
    label.hash = in.U32();
    label.instruction = in.I32();
    label.script = in.U16();
    label.blockDepth = in.U8();
    label.loopDepth = in.U8();
    if (!in.ok()) return false;
    if (label.instruction < 0 || label.script >= image.names.size() || label.blockDepth >= kMaxDepth ||
        label.loopDepth >= kMaxDepth) {
      return false;
    }
    label.name.assign(reinterpret_cast<const char*>(name.data()), name.size());
  }
  return true;
}

bool ParseScriptCode(ScriptCode& code, const CommandTable& commands, std::vector<uint8_t> file, uint32_t key) {
  code.file = std::move(file);
  ByteReader in(code.file, 8);
  const int32_t count = in.I32();
  uint64_t sizes[4];
  for (uint64_t& size : sizes) size = in.U32();
  if (!in.ok() || count < 0 || code.file.size() < kCodeHeaderSize) return false;
  const uint64_t instructionBytes = static_cast<uint64_t>(count) * 4;
  if (sizes[0] < instructionBytes || sizes[3] < instructionBytes) return false;
  if (kCodeHeaderSize + sizes[0] + sizes[1] + sizes[2] + sizes[3] > code.file.size()) return false;

  size_t offsets[4];
  size_t at = kCodeHeaderSize;
  for (int s = 0; s < 4; ++s) {
    offsets[s] = at;
    ApplyScriptKey(std::span<uint8_t>(code.file).subspan(at, static_cast<size_t>(sizes[s])), key);
    at += static_cast<size_t>(sizes[s]);
  }

  const size_t n = static_cast<size_t>(count);
  code.instructionCount = count;
  code.instructions.resize(n);
  if (n) std::memcpy(code.instructions.data(), code.file.data() + offsets[0], n * sizeof(InstructionRecord));
  const size_t argumentCount = static_cast<size_t>(sizes[1] / sizeof(ArgumentRecord));
  code.arguments.resize(argumentCount);
  if (argumentCount) {
    std::memcpy(code.arguments.data(), code.file.data() + offsets[1], argumentCount * sizeof(ArgumentRecord));
  }
  code.expressions = std::span<const uint8_t>(code.file).subspan(offsets[2], static_cast<size_t>(sizes[2]));
  code.lines.resize(n);
  if (n) std::memcpy(code.lines.data(), code.file.data() + offsets[3], n * sizeof(int32_t));

  code.firstArgument.resize(n);
  size_t next = 0;
  const uint64_t poolSize = sizes[2];
  for (size_t i = 0; i < n; ++i) {
    const InstructionRecord& inst = code.instructions[i];
    if (inst.opcode >= kCommandSlotCount || !MinimumRecords(inst)) return false;
    if (inst.argumentCount > argumentCount - next) return false;
    code.firstArgument[i] = code.arguments.data() + next;
    for (size_t k = 0; k < inst.argumentCount; ++k) {
      const ArgumentRecord& rec = code.arguments[next + k];
      const auto inPool = [&] { return static_cast<uint64_t>(rec.offset) + rec.length <= poolSize; };
      switch (UseOf(commands, inst, k, rec)) {
        case RecordUse::kUnused:
          break;
        case RecordUse::kTarget:
          if (rec.length > static_cast<uint32_t>(count)) return false;
          break;
        case RecordUse::kExpression:
          // A GOTO record resolved to a label index is no expression any more.
          if (!(Is(inst.opcode, Opcode::GOTO) && rec.length >= kResolvedLabelBase) && !inPool()) return false;
          break;
        case RecordUse::kFetched:
          if (rec.parameter >= kMaxParameters) return false;
          if (commands.ParameterKind(inst.opcode, rec.parameter) != ParamKind::kNone && !inPool()) return false;
          break;
      }
    }
    next += inst.argumentCount;
  }

  code.tables[0].assign(n, &PausePreStep);
  code.tables[1].resize(n);
  for (size_t i = 0; i < n; ++i) code.tables[1][i] = commands.HandlerFor(code.instructions[i].opcode);
  return true;
}

int32_t FindLabel(const ScriptImage& image, std::string_view name) {
  const uint32_t h = MurmurHash2(name);
  const size_t count = image.labels.size();
  for (size_t k = static_cast<size_t>(image.buckets[h >> 24]); k < count; ++k) {
    const Label& label = image.labels[k];
    if (label.hash == h && label.name == name) return static_cast<int32_t>(k);
  }
  return -1;
}

int ScriptByName(const ScriptImage& image, std::string_view name) {
  if (name.size() > kScriptNameLimit) name = name.substr(0, kScriptNameLimit);
  for (size_t n = 0; n < image.names.size(); ++n) {
    if (SjisEqualsNoCase(image.names[n], name)) return static_cast<int>(n);
  }
  return -1;
}

int LoadScriptTableHeader(Engine& engine) {
  constexpr const char* kName = "zqbin\\zqt.qbn";
  std::vector<uint8_t> data;
  if (ReadNamedFile(engine, kName, data) != 0) return -1;
  ByteReader in(data, 4);
  const int32_t version = in.I32();
  const int32_t highest = in.I32();
  const int32_t value = in.I32();
  if (!in.ok() || highest < 0) {
    ReportErrorPlain(engine, kErrorFileRead, Fatal::kYes, kName);
    return -1;
  }
  if (version != kFormatVersion) {
    ReportErrorPlainNoArgs(engine, kErrorScriptVersion, Fatal::kYes);
    return -1;
  }
  engine.scripts.highestVariable = highest;
  engine.scripts.headerValue = value;
  AllocateVariableTable(engine, highest);
  return 0;
}

int LoadScriptList(Engine& engine) {
  constexpr const char* kName = "zqbin\\zqt_list.qbn";
  std::vector<uint8_t> data;
  if (ReadNamedFile(engine, kName, data) != 0) return -1;
  switch (ParseScriptList(engine.scripts, data)) {
    case ScriptListStatus::kOk:
      engine.scripts.listLoaded = true;
      return 0;
    case ScriptListStatus::kNumberOutOfRange:
      ReportErrorPlainNoArgs(engine, kErrorScriptListRange, Fatal::kYes);
      return -1;
    case ScriptListStatus::kDamaged:
      break;
  }
  ReportErrorPlain(engine, kErrorFileRead, Fatal::kYes, kName);
  return -1;
}

int LoadLabels(Engine& engine) {
  constexpr const char* kName = "zqbin\\zql.qbn";
  std::vector<uint8_t> data;
  if (ReadNamedFile(engine, kName, data) != 0) return -1;
  if (!ParseLabels(engine.scripts, data)) {
    engine.scripts.labels.clear();
    ReportErrorPlain(engine, kErrorFileRead, Fatal::kYes, kName);
    return -1;
  }
  return 0;
}

const ScriptCode* LoadScript(Engine& engine, int n) { return LoadScript(engine, n, Redefinition::kFresh); }

const ScriptCode* LoadScript(Engine& engine, int n, Redefinition mode) {
  ScriptImage& image = engine.scripts;
  if (n < 0 || n >= image.ScriptCount()) {
    ReportErrorPlain(engine, kErrorFileMissing, Fatal::kYes, ScriptFileName(n));
    return nullptr;
  }
  const size_t index = static_cast<size_t>(n);
  if (image.code[index]) return image.code[index].get();
  if (image.attempted[index]) return nullptr;  // failed before; reported then
  image.attempted[index] = 1;

  const std::string name = ScriptFileName(n);
  std::vector<uint8_t> data;
  if (ReadNamedFile(engine, name, data) != 0) return nullptr;
  auto code = std::make_unique<ScriptCode>();
  code->number = static_cast<uint16_t>(n);
  if (!ParseScriptCode(*code, engine.commands, std::move(data), KORVAS_SCRIPT_KEY)) {
    ReportErrorPlain(engine, kErrorFileRead, Fatal::kYes, name);
    return nullptr;
  }
  ResolveLabels(engine, *code);
  DecodeExpressions(*code, engine.commands, engine.variables.table.size());
  image.code[index] = std::move(code);
  if (DefineScriptVariables(engine, n, mode) != 0) return nullptr;
  return image.code[index].get();
}

bool EnterScriptAt(Engine& engine, TaskRecord& task, int script, int32_t instruction) {
  const ScriptCode* code = LoadScript(engine, script);
  if (!code) return false;
  if (instruction < 0 || instruction > code->instructionCount) {
    ReportErrorPlain(engine, kErrorFileRead, Fatal::kYes, ScriptFileName(script));
    return false;
  }
  EnterScript(task, *code);
  task.pc = instruction;
  return true;
}

int LoadCompiledScripts(Engine& engine) {
  if (LoadErrorTexts(engine) != 0) return -1;
  if (LoadCommandTable(engine) != 0) return -1;
  if (LoadScriptTableHeader(engine) != 0) return -1;
  if (LoadScriptList(engine) != 0) return -1;
  if (LoadVariableDefinitions(engine) != 0) return -1;
  if (LoadLabels(engine) != 0) return -1;

  constexpr std::string_view kStartLabel = "SYSTEM_START";
  const int32_t start = FindLabel(engine.scripts, kStartLabel);
  if (start < 0) {
    ReportErrorPlain(engine, kErrorLabelMissing, Fatal::kYes, kStartLabel);
    return -1;
  }
  const Label& label = engine.scripts.labels[static_cast<size_t>(start)];
  TaskRecord& system = *engine.interp.systemTask->record;
  system.blockDepth = label.blockDepth;
  system.loopDepth = label.loopDepth;
  if (!EnterScriptAt(engine, system, label.script, label.instruction)) return -1;
  return 0;
}

}  // namespace korvas
