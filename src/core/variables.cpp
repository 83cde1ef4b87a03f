/*
 * Keeps the engine's table of numbered variables. It creates variables with a type, dimensions and
 * initial value, reads and stores their elements with conversion between integer and real, and
 * sends numbers below kFirstUserVariable to the system-variable readers and writers.
 * LoadVariableDefinitions checks the whole zqbin\zqv.qbn file once, keeps its bytes, and applies
 * the start-up definitions; DefineScriptVariables later walks the same bytes again for one
 * script's definitions. AllocateVariableTable must run before any definitions are applied, because
 * every definition's number is checked against the table size. DumpVariables writes all user
 * variables as JSON.
 */
#include "core/variables.h"
#include "base/format_version.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>

#include "base/byte_reader.h"
#include "base/text_codec.h"
#include "core/engine.h"
#include "devmode/symbol_map.h"
#include "platform/files.h"
#include "core/system_readers.h"
#include "shell/windows.h"
#include "storage/file_sources.h"
#include "storage/settings.h"

namespace korvas {
namespace {

// zqbin\zqv.qbn, variable definitions (little-endian):
//
//   offset  size  content
//   0       8     header, not examined
//   8       2     D: number of definitions (u16)
//   10      ...   D definition records:
//
//   size     field
//   1        scope: 1 or 3 created at start-up, 2 when its script is loaded
//   2        script number (u16, scope 2)
//   2        variable number (u16, below the table size, else 900070)
//   1        type: 1 integer, 2 real, 3 string
//   1        dimension count n (0..8)
//   4 * n    dimension sizes (i32)
//   8        types 1, 2: initial value (i64 or f64)
//   2 + L    type 3: u16 L, then L bytes of string expression
constexpr size_t kDefinitionsStart = 10;


// `expression` points into engine.variables.definitions and stays valid only while those bytes are
// kept.
struct Definition {
  uint8_t scope = 0;
  uint16_t script = 0;
  uint16_t variable = 0;
  uint8_t type = 0;
  uint8_t dimCount = 0;
  std::array<int64_t, kMaxDimensions> dims{};
  int64_t integer = 0;
  double real = 0.0;
  std::span<const uint8_t> expression;
};

// Rejects a dimension count above kMaxDimensions and any type other than 1 to 3. The final in.ok()
// makes a record cut short in its sizes or value fail as well.
bool ReadDefinition(ByteReader& in, Definition& d) {
  d.scope = in.U8();
  d.script = in.U16();
  d.variable = in.U16();
  d.type = in.U8();
  d.dimCount = in.U8();
  if (!in.ok() || d.dimCount > kMaxDimensions || d.type < 1 || d.type > 3) return false;
  for (int k = 0; k < d.dimCount; ++k) d.dims[static_cast<size_t>(k)] = in.I32();
  if (d.type == 3) {
    uint16_t length = in.U16();
    d.expression = in.Bytes(length);
  } else if (d.type == 2) {
    d.real = in.F64();
  } else {
    d.integer = in.I64();
  }
  return in.ok();
}

enum class Scope : uint8_t { kStartup, kScript };

// Whether a variable already has the type and dimensions of a definition.
bool Matches(const Variable& v, const Definition& d) {
  // Only type and shape are compared, not element values.
  if (v.type != static_cast<VarType>(d.type) || v.dimCount != d.dimCount) return false;
  for (size_t k = 0; k < d.dimCount; ++k) {
    if (v.dims[k] != d.dims[k]) return false;
  }
  return true;
}

// Walks the whole record list from offset 8 on every call. Start-up accepts scopes 1 and 3; script
// scope accepts scope 2 with the matching script number. A failure stops the walk, and definitions
// already applied stay in place.
int ApplyDefinitions(Engine& engine, Scope scope, int script, Redefinition mode) {
  Variables& vars = engine.variables;
  ByteReader in(vars.definitions, 8);
  const uint16_t count = in.U16();
  for (uint16_t i = 0; i < count; ++i) {
    Definition d;
    if (!ReadDefinition(in, d)) return -1;  // checked when loaded
    const bool wanted = scope == Scope::kStartup ? (d.scope == 1 || d.scope == 3) : (d.scope == 2 && d.script == script);
    if (!wanted) continue;
    if (static_cast<size_t>(d.variable) >= vars.table.size()) {
      ReportErrorPlainNoArgs(engine, kErrorDefinitionRange, Fatal::kYes);
      return -1;
    }
    // kKeepMatching leaves a variable that already has the defined type and shape untouched,
    // values included.
    if (mode == Redefinition::kKeepMatching && Matches(vars.table[d.variable], d)) continue;
    InitialValue initial{d.integer, d.real, {}};
    std::unique_ptr<char[]> text;
    if (d.type == 3) {
      // The string initial value is a text expression evaluated into a heap buffer of
      // kTextCapacity bytes. CreateVariable copies it before the buffer is freed.
      text = std::make_unique<char[]>(kTextCapacity);
      text[0] = '\0';
      size_t n = EvaluateString(engine, kCategoryText, text.get(), d.expression.data(),
                                static_cast<uint32_t>(d.expression.size()));
      if (engine.evaluator.failed) return -1;
      initial.text = std::string_view(text.get(), n);
    }
    if (!CreateVariable(engine, d.variable, static_cast<VarType>(d.type),
                        std::span<const int64_t>(d.dims.data(), d.dimCount), initial)) {
      return -1;
    }
  }
  return 0;
}

// --- system variables -----------------------------------------------------

const CallFrame* CurrentCall(Engine& engine) {
  const TaskRecord* task = engine.interp.task;
  if (!task) return nullptr;
  // The frame at the task's current call depth, or null when no task is running.
  return task->calls[task->callDepth].get();
}

bool SlotIndex(int64_t element, size_t& index) {
  // Element 0 is accepted, and so is kCallSlotCount itself.
  if (element < 0 || element > kCallSlotCount) return false;
  index = static_cast<size_t>(element);
  return true;
}

// Elements 0 to 7 read the current local time, from year to milliseconds. Elements 8 to 15 read
// the same fields of the process start time, with milliseconds 0; element 9, for example, is the
// start month.
int64_t LocalTimeField(Engine& engine, int64_t element) {
  const FileTime now = Now();
  int64_t seconds = now.seconds;
  int64_t millis = now.nanoseconds / 1000000;
  if (element >= 8) {
    seconds = engine.process.startTime;
    millis = 0;
    element -= 8;
  }
  const LocalTime t = ToLocalTime(seconds);
  switch (element) {
    case 0: return t.year;
    case 1: return t.month;
    case 2: return t.day;
    case 3: return t.weekday;
    case 4: return t.hour;
    case 5: return t.minute;
    case 6: return t.second;
    case 7: return millis;
    default: return 0;
  }
}

// The core's own integer system variables; false for a number another
// subsystem keeps.
bool ReadCoreInteger(Engine& engine, int32_t number, int64_t element, int64_t& value) {
  // A true return means the number was handled and `value` was set.
  const TaskRecord* task = engine.interp.task;
  const CallFrame* call = CurrentCall(engine);
  size_t i = 0;
  switch (number) {
    case kSysTime:
      value = element >= 0 && element < 16 ? LocalTimeField(engine, element) : 0;
      return true;
    case kSysOsCode:
      value = engine.process.osCode;
      return true;
    case kSysMemoryTotal:
      value = static_cast<int64_t>(engine.platform.Memory().totalBytes);
      return true;
    case kSysMemoryLoad: {
      MemoryStatus m = engine.platform.Memory();
      // The percentage of memory in use: 8 GiB total with 2 GiB available gives 100 - 25 = 75. A
      // zero total gives 0 rather than dividing by zero.
      value = m.totalBytes ? static_cast<int64_t>(100 - m.availableBytes * 100 / m.totalBytes) : 0;
      return true;
    }
    case kSysMemoryFree:
      value = static_cast<int64_t>(engine.platform.Memory().availableBytes);
      return true;
    case kSysDebugMode:
      value = engine.config.debug;
      return true;
    case kSysArgc:
      value = engine.process.argumentCount;
      return true;
    case kSysLoopCount:
      // The counter of the innermost loop, or 0 outside any loop.
      value = task && task->loopDepth > 0 ? task->loops[task->loopDepth - 1u].counter : 0;
      return true;
    case kSysNineNineNine:
      value = 999;
      return true;
    case kSysArgInt:
      // SlotIndex fills `i` before the array access, so the order of the && terms matters.
      value = call && SlotIndex(element, i) && element <= call->argumentCount ? call->intArgs[i] : 0;
      return true;
    case kSysArgGiven:
      value = call && SlotIndex(element, i) ? call->argumentGiven[i] : 0;
      return true;
    case kSysRetInt:
      value = call && SlotIndex(element, i) && element <= call->returnCount ? call->intReturns[i] : 0;
      return true;
    case kSysRetGiven:
      value = call && SlotIndex(element, i) ? call->returnGiven[i] : 0;
      return true;
    case kSysTaskInt:
      value = task && SlotIndex(element, i) ? task->intParams[i] : 0;
      return true;
    case kSysScriptVersion:
      value = kFormatVersion;
      return true;
    case kSysFrameCount:
      value = static_cast<int64_t>(engine.run.frameCounter);
      return true;
    case kSysPassCount:
      value = static_cast<int64_t>(engine.run.passCounter);
      return true;
    case kSysScriptValue:
      value = engine.scripts.headerValue;
      return true;
    case kSysTaskCount:
      value = engine.interp.tasks.root()->childCount;
      return true;
    default:
      return false;
  }
}

// The readers are tried in order, and the first that claims the number wins. Numbers none of them
// claims read 0.
int64_t SystemInteger(Engine& engine, int32_t number, int64_t element) {
  int64_t value = 0;
  if (ReadCoreInteger(engine, number, element, value) || ReadInputInteger(engine, number, element, value) ||
      ReadWindowInteger(engine, number, element, value) || ReadPacerInteger(engine, number, element, value) ||
      ReadStorageInteger(engine, number, element, value) || ReadSoundInteger(engine, number, element, value)) {
    return value;
  }
  // Not yet built: the graphics version reads 0.
  return 0;
}

// System numbers without a real case read 0.0.
double SystemReal(Engine& engine, int32_t number, int64_t element) {
  const TaskRecord* task = engine.interp.task;
  const CallFrame* call = CurrentCall(engine);
  size_t i = 0;
  switch (number) {
    case kSysPi:
      return 3.141592653589793;
    case kSysArgFlt:
      return call && SlotIndex(element, i) && element <= call->argumentCount ? call->realArgs[i] : 0.0;
    case kSysRetFlt:
      return call && SlotIndex(element, i) && element <= call->returnCount ? call->realReturns[i] : 0.0;
    case kSysTaskFlt:
      return task && SlotIndex(element, i) ? task->realParams[i] : 0.0;
    default:
      return 0.0;
  }
}

// The result is a view into vars.scratch, which each call clears and refills, so a caller that
// keeps the text must copy it first. Numbers without a case give an empty text.
std::string_view SystemString(Engine& engine, int32_t number, int64_t element) {
  Variables& vars = engine.variables;
  const TaskRecord* task = engine.interp.task;
  const CallFrame* call = CurrentCall(engine);
  std::string& out = vars.scratch;
  size_t i = 0;
  out.clear();
  switch (number) {
    case kSysArgv:
      if (element < 0 || element > 8) {
        ReportErrorNoArgs(engine, kErrorSubscript, Fatal::kYes);
        break;
      }
      // Element 0 is converted from UTF-8; other elements are used as stored. Out-of-range
      // elements report an error and give an empty text.
      out = element == 0 ? Utf8ToSjis(engine.process.commandLine[0]) : engine.process.commandLine[element];
      break;
    case kSysDroppedFile: {
      // The global lock guards the dropped-file list read here. It is released before the error is
      // reported and, on success, at the end of the case block.
      std::unique_lock lock(engine.threads.globalLock);
      const WindowSystem& ws = engine.windows;
      if (element >= 0 && element < ws.droppedCount && static_cast<uint64_t>(element) < ws.droppedFiles.size()) {
        out = ws.droppedFiles[static_cast<size_t>(element)];
        break;
      }
      lock.unlock();
      ReportErrorNoArgs(engine, kErrorSubscript, Fatal::kYes);
      break;
    }
    case kSysArgStr:
      if (call && SlotIndex(element, i) && element <= call->argumentCount) out = call->stringArgs[i];
      break;
    case kSysRetStr:
      if (call && SlotIndex(element, i) && element <= call->returnCount) out = call->stringReturns[i];
      break;
    case kSysTaskStr:
      if (task && SlotIndex(element, i)) out = task->stringParams[i];
      break;
    case kSysGameFolder:
      out = Utf8ToSjis(engine.process.gameFolder);
      break;
    case kSysDataFolder:
      out = Utf8ToSjis(engine.process.dataFolder);
      break;
    case kSysSaveFolder:
      out = Utf8ToSjis(engine.settings.saveFolder);
      break;
    case kSysAppdataFolder:
      out = Utf8ToSjis(engine.platform.DataFolder());
      break;
    case kSysDocumentsFolder:
      out = Utf8ToSjis(engine.process.documentsFolder);
      break;
    case kSysTextBuffer:
    case kSysTextBuffer2:
      // The index is the number minus kSysTextBuffer.
      out = vars.textBuffers[static_cast<size_t>(number - kSysTextBuffer)];
      break;
    case kSysTaskName:
      if (engine.interp.node) out = engine.interp.node->name;
      break;
    case kSysChar:
      // The low byte of the element becomes a one-character text, so 0x141 gives 'A'. A zero low
      // byte gives an empty text.
      if (element & 0xFF) out.push_back(static_cast<char>(element & 0xFF));
      break;
    case kSysLayerBase:
      out = vars.layerBasePath;
      break;
    case kSysSoundBase:
      out = vars.soundBasePath;
      break;
    case kSysTaskBase:
      out = engine.interp.taskBasePath;
      break;
    case kSysMenuBase:
      out = vars.menuBasePath;
      break;
    default:
      // Not yet built: the other subsystems' texts.
      break;
  }
  return out;
}

// Always returns false, so the store functions can end their chains with it.
bool RefuseSystemStore(Engine& engine) {
  ReportErrorNoArgs(engine, kErrorReadOnlyVariable, Fatal::kYes);
  return false;
}

// Only what the system variable table marks assignable takes a value; the
// compiler refuses the same assignments by the same table.
bool StoreSystemInteger(Engine& engine, int32_t number, int64_t element, int64_t value) {
  // After the access check, the window store is tried, then the input store; if neither takes the
  // value, it is refused.
  if (SystemVariableAccess(number) != Access::kAssignable) return RefuseSystemStore(engine);
  // An assignable text variable stored as a number is refused as before.
  return StoreWindowInteger(engine, number, element, value) || StoreInputInteger(engine, number, element, value) ||
         RefuseSystemStore(engine);
}

// No element is taken. Only the two text buffers, the layer base path and the menu base path
// accept text here; any other assignable number is refused.
bool StoreSystemString(Engine& engine, int32_t number, std::string_view text) {
  if (SystemVariableAccess(number) != Access::kAssignable) return RefuseSystemStore(engine);
  Variables& vars = engine.variables;
  switch (number) {
    case kSysTextBuffer:
    case kSysTextBuffer2:
      vars.textBuffers[static_cast<size_t>(number - kSysTextBuffer)] = std::string(text);
      return true;
    case kSysLayerBase:
      vars.layerBasePath = std::string(text);
      return true;
    case kSysMenuBase:
      vars.menuBasePath = std::string(text);
      return true;
    default:
      return RefuseSystemStore(engine);
  }
}

void WriteJsonUtf8(std::FILE* f, std::string_view utf8) {
  std::fputc('"', f);
  for (unsigned char c : utf8) {
    switch (c) {
      case '"': std::fputs("\\\"", f); break;
      case '\\': std::fputs("\\\\", f); break;
      case '\n': std::fputs("\\n", f); break;
      case '\r': std::fputs("\\r", f); break;
      case '\t': std::fputs("\\t", f); break;
      default:
        if (c < 0x20) {
          std::fprintf(f, "\\u%04x", c);
        } else {
          std::fputc(c, f);
        }
    }
  }
  std::fputc('"', f);
}

// Shift-JIS text is converted to UTF-8 before escaping.
void WriteJsonString(std::FILE* f, std::string_view sjis) { WriteJsonUtf8(f, SjisToUtf8(sjis)); }

}  // namespace

// NaN gives 0, values at or beyond the int64 range saturate to its limits, and everything else
// truncates toward zero, so -2.7 gives -2.
int64_t TruncateToInteger(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// Creates highest + 1 default records, at most 65536, and refuses a negative highest number.
bool AllocateVariableTable(Engine& engine, int32_t highest) {
  if (highest < 0) return false;
  // Variable numbers travel as 16-bit values; records beyond could never be named.
  const size_t records = static_cast<size_t>(std::min<int32_t>(highest, 0xFFFF)) + 1;
  engine.variables.table.assign(records, Variable{});
  return true;
}

// System numbers count as integers when they have no record or an untyped record. Unknown user
// numbers are untyped.
VarType TypeOf(Engine& engine, int32_t number) {
  const Variable* v = engine.variables.Find(number);
  if (!v) return number < kFirstUserVariable ? VarType::kInteger : VarType::kNone;
  if (number < kFirstUserVariable && v->type == VarType::kNone) return VarType::kInteger;
  return v->type;
}

// Every check runs before the variable is touched, so a failed creation leaves its old contents
// intact. With no dimensions, the count stays 1.
bool CreateVariable(Engine& engine, int32_t number, VarType type, std::span<const int64_t> dims,
                    const InitialValue& initial) {
  Variable* v = engine.variables.Find(number);
  if (!v) {
    ReportErrorNoArgs(engine, kErrorUndefinedVariable, Fatal::kYes);
    return false;
  }
  if (dims.size() > static_cast<size_t>(kMaxDimensions)) {
    ReportErrorNoArgs(engine, kErrorSubscript, Fatal::kYes);
    return false;
  }
  int64_t count = 1;
  for (int64_t d : dims) {
    // Each size is narrowed to 32 bits before the check. The product is checked after each
    // multiplication, so {1000, 1000} reaches 1,000,000 before it is compared with kMaxElements.
    const int32_t size = static_cast<int32_t>(d);
    if (size <= 0) {
      ReportErrorNoArgs(engine, kErrorArraySize, Fatal::kYes);
      return false;
    }
    count *= size;
    if (count > kMaxElements) {
      ReportError(engine, kErrorArrayTooLarge, Fatal::kYes, kMaxElements);
      return false;
    }
  }
  v->type = type;
  v->dimCount = static_cast<uint8_t>(dims.size());
  v->dims.fill(0);
  for (size_t k = 0; k < dims.size(); ++k) v->dims[k] = static_cast<int32_t>(dims[k]);
  v->count = count;
  v->ints.clear();
  v->reals.clear();
  v->strings.clear();
  // clear() alone keeps the capacity. shrink_to_fit asks to release the old storage of all three
  // vectors before only the new type's vector is filled.
  v->ints.shrink_to_fit();
  v->reals.shrink_to_fit();
  v->strings.shrink_to_fit();
  const size_t n = static_cast<size_t>(count);
  switch (type) {
    case VarType::kInteger:
      v->ints.assign(n, initial.integer);
      break;
    case VarType::kReal:
      v->reals.assign(n, initial.real);
      break;
    case VarType::kString:
      v->strings.assign(n, std::string(initial.text));
      break;
    case VarType::kNone:
      v->count = 0;
      break;
  }
  return true;
}

// An unknown variable or an element out of range reads 0. A real is truncated through
// TruncateToInteger, and a string reads 0.
int64_t ReadInteger(Engine& engine, int32_t number, int64_t element) {
  if (number < kFirstUserVariable) return SystemInteger(engine, number, element);
  const Variable* v = engine.variables.Find(number);
  if (!v || element < 0 || element >= v->count) return 0;
  switch (v->type) {
    case VarType::kInteger: return v->ints[static_cast<size_t>(element)];
    case VarType::kReal: return TruncateToInteger(v->reals[static_cast<size_t>(element)]);
    case VarType::kString:
    case VarType::kNone: return 0;
  }
  return 0;
}

double ReadReal(Engine& engine, int32_t number, int64_t element) {
  if (number < kFirstUserVariable) return SystemReal(engine, number, element);
  const Variable* v = engine.variables.Find(number);
  if (!v || element < 0 || element >= v->count) return 0.0;
  switch (v->type) {
    case VarType::kInteger: return static_cast<double>(v->ints[static_cast<size_t>(element)]);
    case VarType::kReal: return v->reals[static_cast<size_t>(element)];
    case VarType::kString:
    case VarType::kNone: return 0.0;
  }
  return 0.0;
}

// The view stays valid only until that string element or the variable changes. Non-string or
// out-of-range reads give an empty view.
std::string_view ReadString(Engine& engine, int32_t number, int64_t element) {
  if (number < kFirstUserVariable) return SystemString(engine, number, element);
  const Variable* v = engine.variables.Find(number);
  if (!v || v->type != VarType::kString || element < 0 || element >= v->count) return {};
  return v->strings[static_cast<size_t>(element)];
}

// An out-of-range element is skipped but still counts as success. Only a string or untyped
// variable is an error.
bool StoreInteger(Engine& engine, int32_t number, int64_t element, int64_t value) {
  if (number < kFirstUserVariable) return StoreSystemInteger(engine, number, element, value);
  Variable* v = engine.variables.Find(number);
  const VarType type = v ? v->type : VarType::kNone;
  switch (type) {
    case VarType::kInteger:
      if (element >= 0 && element < v->count) v->ints[static_cast<size_t>(element)] = value;
      return true;
    case VarType::kReal:
      if (element >= 0 && element < v->count) v->reals[static_cast<size_t>(element)] = static_cast<double>(value);
      return true;
    case VarType::kString:
    case VarType::kNone:
      ReportErrorNoArgs(engine, kErrorVariableType, Fatal::kYes);
      return false;
  }
  return false;
}

bool StoreReal(Engine& engine, int32_t number, int64_t element, double value) {
  // System variables take only integers, so a real is truncated before the store.
  if (number < kFirstUserVariable) return StoreSystemInteger(engine, number, element, TruncateToInteger(value));
  Variable* v = engine.variables.Find(number);
  const VarType type = v ? v->type : VarType::kNone;
  switch (type) {
    case VarType::kInteger:
      if (element >= 0 && element < v->count) v->ints[static_cast<size_t>(element)] = TruncateToInteger(value);
      return true;
    case VarType::kReal:
      if (element >= 0 && element < v->count) v->reals[static_cast<size_t>(element)] = value;
      return true;
    case VarType::kString:
    case VarType::kNone:
      ReportErrorNoArgs(engine, kErrorVariableType, Fatal::kYes);
      return false;
  }
  return false;
}

bool StoreString(Engine& engine, int32_t number, int64_t element, std::string_view text) {
  // System text stores ignore the element.
  if (number < kFirstUserVariable) return StoreSystemString(engine, number, text);
  Variable* v = engine.variables.Find(number);
  if (!v || v->type != VarType::kString) {
    ReportErrorNoArgs(engine, kErrorVariableType, Fatal::kYes);
    return false;
  }
  if (element >= 0 && element < v->count) v->strings[static_cast<size_t>(element)].assign(text);
  return true;
}

// Reads every record once, so ApplyDefinitions' later reads of the same bytes cannot fail. Scope
// and variable ranges are checked only when applied, and bytes after the last record are ignored.
bool ValidateDefinitions(std::span<const uint8_t> file) {
  ByteReader in(file, 8);
  const uint16_t count = in.U16();
  if (!in.ok()) return false;
  for (uint16_t i = 0; i < count; ++i) {
    Definition d;
    if (!ReadDefinition(in, d)) return false;
  }
  return true;
}

// A failed read returns -1 before anything is kept. The bytes are kept only after every record
// parses, then the start-up definitions are applied fresh.
int LoadVariableDefinitions(Engine& engine) {
  constexpr const char* kName = "zqbin\\zqv.qbn";
  std::vector<uint8_t> data;
  if (ReadNamedFile(engine, kName, data) != 0) return -1;
  if (!ValidateDefinitions(data)) {
    ReportErrorPlain(engine, kErrorFileRead, Fatal::kYes, kName);
    return -1;
  }
  engine.variables.definitions = std::move(data);
  return ApplyDefinitions(engine, Scope::kStartup, 0, Redefinition::kFresh);
}

int ApplyStartupDefinitions(Engine& engine, Redefinition mode) {
  // Fewer bytes than the first record's offset means no definitions were loaded, so there is
  // nothing to apply.
  if (engine.variables.definitions.size() < kDefinitionsStart) return 0;
  return ApplyDefinitions(engine, Scope::kStartup, 0, mode);
}

int DefineScriptVariables(Engine& engine, int script, Redefinition mode) {
  if (engine.variables.definitions.size() < kDefinitionsStart) return 0;
  return ApplyDefinitions(engine, Scope::kScript, script, mode);
}

// The path "-" writes to stdout. The output is one JSON object keyed by variable number, with an
// optional name, the type, the dimensions and every element.
bool DumpVariables(Engine& engine, const std::string& path) {
  const bool toStdout = path == "-";
  std::FILE* f = toStdout ? stdout : std::fopen(path.c_str(), "w");
  if (!f) return false;
  std::fputs("{", f);
  bool first = true;
  const std::map<int, std::string> names = LoadVariableNames(engine);
  const auto& table = engine.variables.table;
  for (size_t n = kFirstUserVariable; n < table.size(); ++n) {
    const Variable& v = table[n];
    std::fprintf(f, "%s\n  \"%zu\": {", first ? "" : ",", n);
    first = false;
    if (auto name = names.find(static_cast<int>(n)); name != names.end()) {
      std::fputs("\"name\": ", f);
      WriteJsonUtf8(f, name->second);
      std::fputs(", ", f);
    }
    std::fputs("\"type\": ", f);
    switch (v.type) {
      case VarType::kNone: std::fputs("\"none\"", f); break;
      case VarType::kInteger: std::fputs("\"int\"", f); break;
      case VarType::kReal: std::fputs("\"real\"", f); break;
      case VarType::kString: std::fputs("\"string\"", f); break;
    }
    std::fputs(", \"dims\": [", f);
    for (int k = 0; k < v.dimCount; ++k) std::fprintf(f, "%s%d", k ? ", " : "", v.dims[static_cast<size_t>(k)]);
    std::fputs("], \"values\": [", f);
    for (int64_t e = 0; e < v.count; ++e) {
      if (e) std::fputs(", ", f);
      const size_t i = static_cast<size_t>(e);
      switch (v.type) {
        case VarType::kInteger:
          std::fprintf(f, "%lld", static_cast<long long>(v.ints[i]));
          break;
        case VarType::kReal:
          // JSON has no form for NaN or infinity, so those are written as null. "%.17g" gives
          // enough digits to read the same double back.
          if (std::isfinite(v.reals[i])) {
            std::fprintf(f, "%.17g", v.reals[i]);
          } else {
            std::fputs("null", f);
          }
          break;
        case VarType::kString:
          WriteJsonString(f, v.strings[i]);
          break;
        case VarType::kNone:
          break;
      }
    }
    std::fputs("]}", f);
  }
  std::fputs("\n}\n", f);
  // stdout is flushed and checked for errors, never closed.
  if (toStdout) return std::fflush(f) == 0 && !std::ferror(f);
  return std::fclose(f) == 0;
}

}  // namespace korvas
