// Task commands: TASK, TASK_END, TASK_INFO, WAIT, and the task snapshot.
#include <array>
#include <string>

#include "core/command_support.h"
#include "core/engine.h"
#include "base/sjis.h"

namespace korvas {

// The task snapshot string: a task's position, kept by save data. Numbers
// are hexadecimal digits in the alphabet 'a' (0) .. 'p' (15), most
// significant first:
//
//   8 bytes 01 02 03 04 05 06 07 08
//   block depth (2), per open block frame 18: saved loop depth (2),
//     statement index (8), end index (8)
//   call depth (2), per open call frame 20: saved block depth (2), saved
//     loop depth (2), return index (8), "aaaa", return script number (4)
//   loop depth (2), per open loop frame 34: saved block depth (2), body
//     start (8), end index (8), counter (8, low 32 bits), count (8, low 32 bits)
//   text position (8), program counter (8), script name length n (8), n
//     bytes of the current script's name
namespace {

// The eight control bytes 1..8 open every snapshot. ReadTaskSnapshot compares them as a whole, and
// SnapshotReader starts reading just after them.
constexpr char kSnapshotHeader[8] = {1, 2, 3, 4, 5, 6, 7, 8};

// Writes the low 4*digits bits of value, one letter per 4-bit group, most significant first. For
// example, 0x1F with 2 digits gives "bp". Higher bits are dropped, so 0x123 with 2 digits gives
// "cd".
void PutDigits(std::string& out, uint64_t value, int digits) {
  for (int k = digits - 1; k >= 0; --k) out.push_back(static_cast<char>('a' + ((value >> (4 * k)) & 0xF)));
}

// Reads fields in order from the snapshot text. Once a read fails, ok_ stays false and every later
// read returns 0 or an empty view, so the caller checks ok() only once, at the end.
class SnapshotReader {
 public:
  explicit SnapshotReader(std::string_view text) : text_(text) {}
  // Decodes n letters into a number. A letter outside 'a'..'p' marks the reader failed, though the
  // value is still assembled. Too few remaining letters reads nothing at all.
  uint64_t Digits(int n) {
    uint64_t v = 0;
    // The remaining length is compared so that pos_ + n cannot overflow. This relies on pos_ never
    // passing the end of the text, which the caller's header check ensures for the starting offset
    // of 8.
    if (!ok_ || text_.size() - pos_ < static_cast<size_t>(n)) {
      ok_ = false;
      return 0;
    }
    for (int k = 0; k < n; ++k) {
      const char c = text_[pos_++];
      if (c < 'a' || c > 'p') ok_ = false;
      v = v << 4 | static_cast<uint64_t>(c - 'a');
    }
    return v;
  }
  std::string_view Bytes(size_t n) {
    if (!ok_ || text_.size() - pos_ < n) {
      ok_ = false;
      return {};
    }
    std::string_view out = text_.substr(pos_, n);
    pos_ += n;
    return out;
  }
  bool ok() const { return ok_; }

 private:
  std::string_view text_;
  // Starts past the header, which the caller has already matched.
  size_t pos_ = 8;
  bool ok_ = true;
};

// Takes the low 32 bits as a signed value, so "pppppppp" (0xFFFFFFFF) gives -1. This undoes the
// uint32_t casts the writer applies to negative indexes and counters.
int64_t SignExtend32(uint64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// Completes a task name with the base path, as names are normalised for
// every object tree: ":" or ":/" makes it absolute, "." and ".." components
// are resolved, a trailing "/" names a group. Relative names are joined to
// the base with a "/" even when the base is empty, so that they land in the
// group "" under the root. Returns 1 for a group, 0 for a task.
int CompleteTaskPath(std::string_view name, std::string_view base, std::string& out) {
  // Example: name "a/../b" with base "X" gives work "X/a/../b", then out "X/b" and a return of 0.
  std::string work;
  if (name.size() >= 2 && name[0] == ':' && name[1] == '/') {
    work = name.substr(2);
  } else if (!name.empty() && name[0] == ':') {
    work = name.substr(1);
  } else {
    if (!name.empty() && name[0] == '/') name.remove_prefix(1);
    work = std::string(base) + "/" + std::string(name);
  }
  out.clear();
  size_t i = 0;
  // Uses "<=" so the text after the last '/' is handled as a final component even when empty. A
  // trailing '/' therefore leaves out ending in '/', which marks a group.
  while (i <= work.size()) {
    size_t end = i;
    while (end < work.size() && work[end] != '/') end += SjisCharLength(work, end);
    std::string_view component(work.data() + i, std::min(end, work.size()) - i);
    const bool last = end >= work.size();
    // "." and ".." are resolved only when more components follow. As the final component they are
    // appended literally.
    if (!last && component == ".") {
    } else if (!last && component == "..") {
      // Drops the last completed component. With out "X/a/", the search from index 2 finds the '/'
      // at 1 and erase leaves "X/".
      size_t cut = out.empty() ? 0 : out.find_last_of('/', out.size() - 2);
      out.erase(cut == std::string::npos ? 0 : cut + 1);
    } else {
      out.append(component);
      if (!last) out.push_back('/');
    }
    i = end + 1;
  }
  // Example: ":/g/" makes work "g/", which yields out "g/", so the slash is removed and 1 (a
  // group) is returned.
  if (!out.empty() && out.back() == '/') {
    out.pop_back();
    return 1;
  }
  return 0;
}

// Only leaf nodes count, so a group with the same path is not found.
TaskNode* FindTask(Engine& engine, std::string_view path) {
  return engine.interp.tasks.FindObject(path, NodeKind::kLeaf);
}

// True when `node` is `ancestor` or lies below it.
bool IsWithin(const TaskNode* node, const TaskNode* ancestor) {
  for (; node; node = node->parent) {
    if (node == ancestor) return true;
  }
  return false;
}

// Example: if ApplyOperator yields -2 under -=, the key becomes 1; the same -2 under += is kept.
int32_t ComputeOrderKey(int op, int32_t base, int32_t value) {
  // 32-bit wrap-around: the low half of the 64-bit result. -=, *= and /=
  // (by anything but 0) keep the key at 1 or above.
  const auto key = static_cast<int32_t>(ApplyOperator(op, base, value));
  const bool floored = op == kOperatorSubtract || op == kOperatorMultiply || (op == kOperatorDivide && value != 0);
  return floored && key < 1 ? 1 : key;
}

std::string_view TaskCommandName(Engine& engine) { return CommandNameOf(engine, Opcode::TASK); }

}  // namespace

// Follows the layout above. A missing call frame writes zeros. A script number outside the list
// writes an empty name, which ScriptByName in ReadTaskSnapshot will not resolve.
std::string WriteTaskSnapshot(Engine& engine, const TaskRecord& task) {
  std::string out(kSnapshotHeader, sizeof kSnapshotHeader);
  PutDigits(out, task.blockDepth, 2);
  for (int d = 0; d < task.blockDepth; ++d) {
    const BlockFrame& f = task.blocks[static_cast<size_t>(d)];
    PutDigits(out, f.savedLoopDepth, 2);
    PutDigits(out, static_cast<uint32_t>(f.statementIndex), 8);
    PutDigits(out, static_cast<uint32_t>(f.endIndex), 8);
  }
  PutDigits(out, task.callDepth, 2);
  for (int c = 0; c < task.callDepth; ++c) {
    const CallFrame* f = task.calls[static_cast<size_t>(c)].get();
    PutDigits(out, f ? f->savedBlockDepth : 0, 2);
    PutDigits(out, f ? f->savedLoopDepth : 0, 2);
    PutDigits(out, f ? static_cast<uint32_t>(f->returnIndex) : 0, 8);
    // Four zero digits held in the layout; the reader reads and discards them.
    out += "aaaa";
    PutDigits(out, f ? f->returnScript : 0, 4);
  }
  PutDigits(out, task.loopDepth, 2);
  for (int e = 0; e < task.loopDepth; ++e) {
    const LoopFrame& f = task.loops[static_cast<size_t>(e)];
    PutDigits(out, f.savedBlockDepth, 2);
    PutDigits(out, static_cast<uint32_t>(f.bodyStart), 8);
    PutDigits(out, static_cast<uint32_t>(f.endIndex), 8);
    PutDigits(out, static_cast<uint32_t>(f.counter), 8);
    PutDigits(out, static_cast<uint32_t>(f.count), 8);
  }
  std::string_view name = engine.scripts.ScriptName(task.scriptNumber);
  // Only the first of the two text positions is kept.
  PutDigits(out, static_cast<uint32_t>(task.textPosition[0]), 8);
  PutDigits(out, static_cast<uint32_t>(task.pc), 8);
  PutDigits(out, name.size(), 8);
  out.append(name);
  return out;
}

// Returns 0 on success; on failure it reports a fatal error and returns -1.
int ReadTaskSnapshot(Engine& engine, TaskRecord& task, std::string_view text) {
  // Everything is read and checked first; the task changes only when the
  // whole snapshot is sound.
  if (text.size() < sizeof kSnapshotHeader || text.substr(0, 8) != std::string_view(kSnapshotHeader, 8)) {
    ReportErrorPlainNoArgs(engine, kErrorInternalData, Fatal::kYes);
    return -1;
  }
  SnapshotReader in(text);
  const int scriptCount = engine.scripts.ScriptCount();
  const uint64_t blockDepth = in.Digits(2);
  std::array<BlockFrame, kMaxDepth> blocks{};
  // Every depth must be below kMaxDepth to index the fixed frame arrays. Once sane is false, the
  // frame loops stop, the later reads only decide ok(), and their values are discarded.
  bool sane = blockDepth < kMaxDepth;
  for (uint64_t d = 0; sane && d < blockDepth; ++d) {
    blocks[d].savedLoopDepth = static_cast<uint8_t>(in.Digits(2));
    blocks[d].statementIndex = static_cast<int32_t>(SignExtend32(in.Digits(8)));
    blocks[d].endIndex = static_cast<int32_t>(SignExtend32(in.Digits(8)));
  }
  const uint64_t callDepth = in.Digits(2);
  sane = sane && callDepth < kMaxDepth;
  struct CallReturn {
    uint8_t block, loop;
    int32_t index;
    uint16_t script;
  };
  std::array<CallReturn, kMaxDepth> calls{};
  for (uint64_t c = 0; sane && c < callDepth; ++c) {
    calls[c].block = static_cast<uint8_t>(in.Digits(2));
    calls[c].loop = static_cast<uint8_t>(in.Digits(2));
    calls[c].index = static_cast<int32_t>(SignExtend32(in.Digits(8)));
    // Skips the "aaaa" field.
    in.Digits(4);
    calls[c].script = static_cast<uint16_t>(in.Digits(4));
    // Each return script must lie in the script list, and its saved depths must fit the frame
    // arrays.
    sane = calls[c].script < scriptCount && calls[c].block < kMaxDepth && calls[c].loop < kMaxDepth;
  }
  const uint64_t loopDepth = in.Digits(2);
  sane = sane && loopDepth < kMaxDepth;
  std::array<LoopFrame, kMaxDepth> loops{};
  for (uint64_t e = 0; sane && e < loopDepth; ++e) {
    loops[e].savedBlockDepth = static_cast<uint8_t>(in.Digits(2));
    loops[e].bodyStart = static_cast<int32_t>(SignExtend32(in.Digits(8)));
    loops[e].endIndex = static_cast<int32_t>(SignExtend32(in.Digits(8)));
    loops[e].counter = SignExtend32(in.Digits(8));
    loops[e].count = SignExtend32(in.Digits(8));
  }
  const int32_t textPosition = static_cast<int32_t>(SignExtend32(in.Digits(8)));
  const int32_t pc = static_cast<int32_t>(SignExtend32(in.Digits(8)));
  const uint64_t nameLength = in.Digits(8);
  // Clamping to the text length keeps the cast within size_t. A length longer than the remaining
  // bytes makes Bytes fail the reader.
  std::string_view name = in.Bytes(static_cast<size_t>(std::min<uint64_t>(nameLength, text.size())));
  if (!sane || !in.ok()) {
    ReportErrorPlainNoArgs(engine, kErrorInternalData, Fatal::kYes);
    return -1;
  }
  // The current script is found by its name, compared without regard to ASCII case, not by a
  // number.
  const int script = ScriptByName(engine.scripts, name);
  if (script < 0) {
    ReportErrorPlain(engine, kErrorSnapshotScript, Fatal::kYes, TaskCommandName(engine), text);
    return -1;
  }
  // The position is set through JumpTo before any frame is copied, so a failed jump returns before
  // the frame depths and text position are written.
  if (!JumpTo(engine, task, script, pc)) return -1;
  task.blockDepth = static_cast<uint8_t>(blockDepth);
  std::copy_n(blocks.begin(), blockDepth, task.blocks.begin());
  task.callDepth = static_cast<uint8_t>(callDepth);
  for (uint64_t c = 0; c < callDepth; ++c) {
    CallFrame& f = task.Call(static_cast<int>(c));
    f.savedBlockDepth = calls[c].block;
    f.savedLoopDepth = calls[c].loop;
    f.returnIndex = calls[c].index;
    f.returnScript = calls[c].script;
  }
  task.loopDepth = static_cast<uint8_t>(loopDepth);
  std::copy_n(loops.begin(), loopDepth, task.loops.begin());
  task.textPosition[0] = textPosition;
  return 0;
}

// Finds the named task or uses the current node. It can reorder the task, create it, or start it
// at a label with parameters. It then sets the run flags and applies a snapshot; with the run-now
// argument it sets engine.run.rerun.
int HandleTask(Engine& engine) {
  Interpreter& interp = engine.interp;
  Evaluator& ev = engine.evaluator;
  if (FetchArguments(engine, Opcode::TASK) != 0) return -1;

  std::string path;
  TaskNode* node = interp.node;
  const std::string_view given = ev.TextOf(kTaskPath);
  if (!given.empty()) {
    // A path that completes to a group (trailing '/') is refused; TASK names only tasks.
    if (CompleteTaskPath(given, interp.taskBasePath, path) == 1) {
      ReportError(engine, kErrorTaskGroup, Fatal::kYes, TaskCommandName(engine), given);
      return -1;
    }
    node = FindTask(engine, path);
  }

  // The operator is applied to the existing node's key, or to 1 when the task does not exist yet,
  // so a new node is created with the computed key.
  const bool ordered = ev.Has(kTaskOrder);
  int32_t key = 1;
  if (ordered) {
    const ArgumentSlot& order = ev.Arg(kTaskOrder);
    const int32_t base = node ? static_cast<int32_t>(node->orderKey) : 1;
    key = ComputeOrderKey(order.assignOp, base, static_cast<int32_t>(order.value));
    if (node) TaskTree::MoveNode(node, key);
  }

  const bool hasLabel = ev.Has(kTaskLabel);
  // A missing task is created only when a label gives it a place to start; without a label it is
  // an error.
  if (!node) {
    if (!hasLabel) {
      ReportError(engine, kErrorTaskMissing, Fatal::kYes, TaskCommandName(engine), given);
      return -1;
    }
    std::string_view missing;
    node = interp.tasks.CreateNode(path, NodeKind::kLeaf, key, &missing);
    if (!node) {
      ReportError(engine, kErrorPathNotFound, Fatal::kYes, missing);
      return -1;
    }
    node->record = std::make_shared<TaskRecord>();
  }
  TaskRecord& task = *node->record;

  if (hasLabel) {
    const std::string_view labelName = ev.TextOf(kTaskLabel);
    const int32_t index = FindLabel(engine.scripts, labelName);
    if (index < 0) {
      ReportError(engine, kErrorLabelMissing, Fatal::kYes, labelName);
      return -1;
    }
    const Label& label = engine.scripts.labels[static_cast<size_t>(index)];
    if (!EnterScriptAt(engine, task, label.script, label.instruction)) return -1;
    // The parameters are cleared, then slots 1..10 are filled from whichever arguments are
    // present. Real parameters take the integer value of their argument, converted to double.
    task.ClearParameters();
    for (int k = 0; k < 10; ++k) {
      if (ev.Has(kTaskInt1 + k)) task.intParams[static_cast<size_t>(k + 1)] = ev.Int(kTaskInt1 + k);
      if (ev.Has(kTaskReal1 + k)) task.realParams[static_cast<size_t>(k + 1)] = static_cast<double>(ev.Int(kTaskReal1 + k));
    }
  }
  if (ev.Has(kTaskRunFlagA)) task.runFlagA = static_cast<uint8_t>(ev.Int(kTaskRunFlagA));
  if (ev.Has(kTaskRunFlagB)) task.runFlagB = static_cast<uint8_t>(ev.Int(kTaskRunFlagB));
  // The snapshot is read after label entry, so its position replaces the label's.
  if (ev.Has(kTaskSnapshot) && ReadTaskSnapshot(engine, task, ev.TextOf(kTaskSnapshot)) != 0) return -1;
  // With an order argument, the operator is applied a second time, now to the node's current key,
  // and the node moves again.
  if (ev.Has(kTaskRunNow)) {
    engine.run.rerun = 1;
    if (ordered) {
      const ArgumentSlot& order = ev.Arg(kTaskOrder);
      key = ComputeOrderKey(order.assignOp, static_cast<int32_t>(node->orderKey), static_cast<int32_t>(order.value));
      TaskTree::MoveNode(node, key);
    }
  }
  return 0;
}

// Ends a task, or the current one when no name is given. The SYSTEM task can never be ended.
int HandleTaskEnd(Engine& engine) {
  Interpreter& interp = engine.interp;
  Evaluator& ev = engine.evaluator;
  if (FetchArguments(engine, Opcode::TASK_END) != 0) return -1;
  const std::string_view name = CommandNameOf(engine, Opcode::TASK_END);
  const std::string_view given = ev.TextOf(kTaskEndPath);
  // Without a name, the current task retires itself and -1 is returned, as errors and a started
  // WAIT also return.
  if (given.empty()) {
    if (interp.task->isSystem) {
      ReportError(engine, kErrorEndSystemTask, Fatal::kYes, name);
      return -1;
    }
    interp.tasks.Retire(interp.node);
    return -1;
  }
  std::string path;
  CompleteTaskPath(given, interp.taskBasePath, path);
  TaskNode* node = FindTask(engine, path);
  // SYSTEM is refused both by its completed path and by node identity.
  if (path == "SYSTEM" || (node && node == interp.systemTask)) {
    ReportError(engine, kErrorEndSystemTask, Fatal::kYes, name);
    return -1;
  }
  if (!node) {
    ReportError(engine, kErrorTaskMissing, Fatal::kYes, name, given);
    return -1;
  }
  // Asked before Retire: when the current node is the named task or lies below it, -1 is returned
  // as for self-retirement; otherwise 0.
  const bool self = IsWithin(interp.node, node);
  interp.tasks.Retire(node);
  return self ? -1 : 0;
}

int HandleTaskInfo(Engine& engine) {
  Interpreter& interp = engine.interp;
  Evaluator& ev = engine.evaluator;
  if (FetchArguments(engine, Opcode::TASK_INFO) != 0) return -1;
  VariableRef out;
  // Without a destination variable it returns -1 only when the evaluator has failed, and 0
  // otherwise.
  if (!DestinationVariable(engine, kTaskInfoResult, out)) return ev.failed ? -1 : 0;
  const VarType outType = TypeOf(engine, out.number);

  TaskNode* node = interp.node;
  const bool named = !ev.TextOf(kTaskInfoPath).empty();
  if (named) {
    std::string path;
    CompleteTaskPath(ev.TextOf(kTaskInfoPath), interp.taskBasePath, path);
    node = FindTask(engine, path);
    // A missing named task is not an error. Instead 0, 0.0 or an empty text is stored, chosen by
    // the variable's type.
    if (!node) {
      switch (outType) {
        case VarType::kString: return StoreText(engine, out, "") ? 0 : -1;
        case VarType::kReal: return StoreRealNumber(engine, out, 0.0) ? 0 : -1;
        case VarType::kInteger:
        case VarType::kNone: return StoreNumber(engine, out, 0) ? 0 : -1;
      }
    }
  }
  const TaskRecord& task = *node->record;
  // For another task the line of pc - 1 is used; for the current task, the line of the instruction
  // being executed.
  const int32_t currentLine = named ? LineOf(task, task.pc - 1) : LineOf(task, interp.instruction);
  // Caller values come from the outermost call frame, calls[0]. With no calls they fall back to
  // the task's own script and line.
  const CallFrame* outer = task.callDepth > 0 ? task.calls[0].get() : nullptr;
  // Names are stored only into string variables. For any other type nothing is stored and the call
  // succeeds.
  auto storeName = [&](int script) {
    return outType == VarType::kString ? StoreText(engine, out, engine.scripts.ScriptName(script)) : true;
  };

  // Only the first selector present, in this order, is answered; any others given are ignored.
  static constexpr int kOrder[] = {kTaskInfoExists,       kTaskInfoRunFlagA,   kTaskInfoRunFlagB,
                                   kTaskInfoOrder,        kTaskInfoScriptName, kTaskInfoCallerScriptName,
                                   kTaskInfoLine,         kTaskInfoCallerLine, kTaskInfoTextPosition1,
                                   kTaskInfoTextPosition2, kTaskInfoBlockDepth, kTaskInfoCallDepth,
                                   kTaskInfoLoopDepth,    kTaskInfoScriptNumber, kTaskInfoCallerScriptNumber,
                                   kTaskInfoSnapshot};
  int chosen = -1;
  for (int p : kOrder) {
    if (ev.Has(p)) {
      chosen = p;
      break;
    }
  }
  bool ok = true;
  switch (chosen) {
    // Existence answers 1, and only to integer or real variables; any other type is reported as an
    // error.
    case kTaskInfoExists:
      if (outType == VarType::kInteger || outType == VarType::kReal) {
        ok = StoreNumber(engine, out, 1);
      } else {
        ReportErrorNoArgs(engine, kErrorVariableType, Fatal::kYes);
        ok = false;
      }
      break;
    case kTaskInfoRunFlagA: ok = StoreNumber(engine, out, task.runFlagA); break;
    case kTaskInfoRunFlagB: ok = StoreNumber(engine, out, task.runFlagB); break;
    case kTaskInfoOrder: ok = StoreNumber(engine, out, node->orderKey); break;
    case kTaskInfoScriptName: ok = storeName(task.scriptNumber); break;
    case kTaskInfoCallerScriptName: ok = storeName(outer ? outer->returnScript : task.scriptNumber); break;
    case kTaskInfoLine: ok = StoreNumber(engine, out, currentLine); break;
    case kTaskInfoCallerLine: ok = StoreNumber(engine, out, outer ? outer->callLine : currentLine); break;
    case kTaskInfoTextPosition1: ok = StoreNumber(engine, out, task.textPosition[0]); break;
    case kTaskInfoTextPosition2: ok = StoreNumber(engine, out, task.textPosition[1]); break;
    case kTaskInfoBlockDepth: ok = StoreNumber(engine, out, task.blockDepth); break;
    case kTaskInfoCallDepth: ok = StoreNumber(engine, out, task.callDepth); break;
    case kTaskInfoLoopDepth: ok = StoreNumber(engine, out, task.loopDepth); break;
    case kTaskInfoScriptNumber: ok = StoreNumber(engine, out, task.scriptNumber); break;
    case kTaskInfoCallerScriptNumber:
      ok = StoreNumber(engine, out, outer ? outer->returnScript : task.scriptNumber);
      break;
    // With no selector, nothing is stored and 0 is returned.
    default:
      break;
  }
  // The snapshot text is stored only into a string variable.
  if (ok && (chosen == kTaskInfoCallerScriptNumber || chosen == kTaskInfoSnapshot) && ev.Has(kTaskInfoSnapshot) &&
      outType == VarType::kString) {
    ok = StoreText(engine, out, WriteTaskSnapshot(engine, task));
  }
  return ok ? 0 : -1;
}

// Sets a wait on the current task. A frame count takes precedence over milliseconds, and either
// one returns -1 once set; with both at 0 the command returns 0.
int HandleWait(Engine& engine) {
  Evaluator& ev = engine.evaluator;
  if (FetchArguments(engine, Opcode::WAIT) != 0) return -1;
  TaskRecord& task = *engine.interp.task;
  if (ev.Int(kWaitFrames) != 0) {
    task.waitFrames = static_cast<int32_t>(ev.Int(kWaitFrames));
    return -1;
  }
  if (ev.Int(kWaitMilliseconds) != 0) {
    // Unsigned addition wraps modulo 2^32. For example, a clock of 0xFFFFFF00 plus 256 ms gives 0,
    // which is then stored as 1.
    uint32_t deadline = engine.platform.Milliseconds() + static_cast<uint32_t>(ev.Int(kWaitMilliseconds));
    task.deadline = deadline == 0 ? 1 : deadline;  // 0 means "no deadline"
    return -1;
  }
  return 0;
}

}  // namespace korvas
