/*
 * Carries a running title over to newly compiled scripts while keeping its state. LiveReloadStep
 * collects changed .kvs paths from the watcher and calls ReloadTitle once no change has arrived
 * for kQuietMilliseconds. ReloadTitle runs the compiler link and checks every handed-over file
 * into a fresh ScriptImage. It then marks each old script as changed or not by comparing its old
 * and new compiled bytes. Finally it swaps in the scripts, compiled files and variables and walks
 * the task tree with MoveTasks. The old image survives in OldCode only during that walk, because
 * ResumeLabel reads the old labels by instruction position.
 */
#include "devmode/live_reload.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <span>
#include <string_view>

#include "base/byte_reader.h"
#include "base/format_version.h"
#include "base/sjis.h"
#include "base/text_codec.h"
#include "core/engine.h"
#include "devmode/compiler_link.h"
#include "devmode/symbol_map.h"
#include "storage/file_sources.h"

namespace korvas {
namespace {

constexpr std::string_view kSourceSuffix = ".kvs";
constexpr std::string_view kStartLabel = "SYSTEM_START";

// A path shorter than the suffix is rejected before substr; the match ignores case, so "A.KVS"
// counts.
bool IsSource(std::string_view path) {
  if (path.size() < kSourceSuffix.size()) return false;
  return SjisEqualsNoCase(path.substr(path.size() - kSourceSuffix.size()), kSourceSuffix);
}

// A handed-over file by the name the file sources use (case and the two
// slashes alike); null when the compiler did not hand it over.
const std::vector<uint8_t>* FindHanded(const std::vector<CompilerFile>& files, std::string_view name) {
  // Lengths must match first; the comparison then folds only ASCII A–Z and treats '/' and '\\'
  // alike. For example "ZQBIN/Zqt.qbn" matches "zqbin\\zqt.qbn".
  auto same = [&](const std::string& candidate) {
    if (candidate.size() != name.size()) return false;
    for (size_t k = 0; k < name.size(); ++k) {
      char a = candidate[k], b = name[k];
      if (a == '/') a = '\\';
      if (b == '/') b = '\\';
      if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
      if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
      if (a != b) return false;
    }
    return true;
  };
  // The first file with a matching name wins.
  for (const CompilerFile& file : files) {
    if (same(file.name)) return &file.data;
  }
  return nullptr;
}

// Parses and checks every compiled file the reload needs, before any of the
// run changes. Empty on success, else what is wrong.
std::string CheckHandover(Engine& engine, const std::vector<CompilerFile>& files, ScriptImage& image,
                          std::vector<uint8_t>& definitions) {
  const std::vector<uint8_t>* header = FindHanded(files, "zqbin\\zqt.qbn");
  if (!header) return "the compiler handed over no zqt.qbn";
  // After the first 4 bytes, three 32-bit fields are read in order: the format version, the
  // highest variable number and a header value.
  ByteReader in(*header, 4);
  const int32_t version = in.I32();
  const int32_t highest = in.I32();
  const int32_t value = in.I32();
  if (!in.ok() || highest < 0 || version != kFormatVersion) return "zqt.qbn is damaged";
  image.highestVariable = highest;
  image.headerValue = value;

  const std::vector<uint8_t>* list = FindHanded(files, "zqbin\\zqt_list.qbn");
  if (!list || ParseScriptList(image, *list) != ScriptListStatus::kOk) return "zqt_list.qbn is damaged or missing";
  image.listLoaded = true;
  const std::vector<uint8_t>* labels = FindHanded(files, "zqbin\\zql.qbn");
  if (!labels || !ParseLabels(image, *labels)) return "zql.qbn is damaged or missing";
  const std::vector<uint8_t>* variables = FindHanded(files, "zqbin\\zqv.qbn");
  if (!variables || !ValidateDefinitions(*variables)) return "zqv.qbn is damaged or missing";
  // The definitions are only copied here; CarryVariables moves them into the engine after the
  // switch.
  definitions = *variables;
  // Each script is parsed into a throwaway ScriptCode only to prove that it parses. The real load
  // happens after the switch, through LoadScript.
  for (int n = 0; n < image.ScriptCount(); ++n) {
    const std::vector<uint8_t>* bytes = FindHanded(files, ScriptFileName(n));
    ScriptCode code;
    if (!bytes || !ParseScriptCode(code, engine.commands, *bytes, KORVAS_SCRIPT_KEY)) {
      return ScriptFileName(n) + " is damaged or missing";
    }
  }
  // This is checked now because MoveTask uses the SYSTEM_START label's index without checking it
  // when it restarts the system task.
  if (FindLabel(image, kStartLabel) < 0) return "the scripts have no label SYSTEM_START";
  return {};
}

// What the reload knows of the old code while it moves the run over.
struct OldCode {
  ScriptImage image;
  std::vector<int> newNumber;  // per old script number; -1 when the script is gone
  std::vector<uint8_t> changed;  // per old script number
};

// The variables by name: a variable of the old table moves to the number
// its name has in the new one (system records stay where they are); the
// definitions then give new and retyped variables their initial values.
int CarryVariables(Engine& engine, const std::map<int, std::string>& oldNames,
                   const std::map<int, std::string>& newNames, std::vector<uint8_t> definitions) {
  // The old table is moved out before AllocateVariableTable sizes a new one for the new highest
  // variable number.
  std::vector<Variable> old = std::move(engine.variables.table);
  AllocateVariableTable(engine, engine.scripts.highestVariable);
  std::vector<Variable>& table = engine.variables.table;
  // Records below kFirstUserVariable stay at their index, clipped to the size of both tables. For
  // example, old 40 entries and new 30 move at most min(30, kFirstUserVariable) records.
  const size_t system = std::min<size_t>({old.size(), table.size(), static_cast<size_t>(kFirstUserVariable)});
  for (size_t k = 0; k < system; ++k) table[k] = std::move(old[k]);
  // With no symbol map on either side names cannot be matched, so user variables keep their
  // numbers up to the shorter table.
  if (oldNames.empty() && newNames.empty()) {
    for (size_t k = system; k < std::min(old.size(), table.size()); ++k) table[k] = std::move(old[k]);
  } else {
    std::map<std::string, int> newByName;
    for (const auto& [number, name] : newNames) newByName.emplace(name, number);
    // Old entries are skipped when they are in the system range, lie out of either table, or have
    // a name the new map lacks; their new slot stays as allocated. If the new map lists a name
    // twice, emplace kept its lowest number.
    for (const auto& [number, name] : oldNames) {
      auto to = newByName.find(name);
      if (number < kFirstUserVariable || static_cast<size_t>(number) >= old.size() || to == newByName.end() ||
          to->second < kFirstUserVariable || static_cast<size_t>(to->second) >= table.size()) {
        continue;
      }
      table[static_cast<size_t>(to->second)] = std::move(old[static_cast<size_t>(number)]);
    }
  }
  engine.variables.definitions = std::move(definitions);
  // Any nonzero result makes ReloadTitle return false.
  return ApplyStartupDefinitions(engine, Redefinition::kKeepMatching);
}

// Where a task goes on after a reload, level by level: level k < callDepth
// is the code that made call k (its position the GOSUB), level callDepth the
// code the task runs now.
struct Level {
  int script;
  int32_t at;
};

Level LevelOf(TaskRecord& task, int k) {
  if (k < task.callDepth) {
    const CallFrame& frame = task.Call(k);
    // The stored return index points just after the GOSUB, so one is subtracted to get the GOSUB
    // itself; returnIndex 15 gives 14.
    return {frame.returnScript, frame.returnIndex - 1};
  }
  return {task.scriptNumber, task.pc};
}

// The label the task passed last at `level` in the old code that the new
// code still has by name in the same script, outside every condition block
// and loop (their frames would be the old code's); -1 when there is none.
int32_t ResumeLabel(Engine& engine, const OldCode& old, Level level) {
  // An old script number out of range, or one with no new counterpart, gives -1.
  if (level.script < 0 || static_cast<size_t>(level.script) >= old.newNumber.size()) return -1;
  const int newScript = old.newNumber[static_cast<size_t>(level.script)];
  if (newScript < 0) return -1;
  std::vector<const Label*> passed;
  for (const Label& label : old.image.labels) {
    if (label.script == level.script && label.instruction <= level.at) passed.push_back(&label);
  }
  // Candidates are that script's old labels at or before the position. They are sorted nearest
  // first, and the sort is stable, so labels at the same instruction keep their table order.
  std::stable_sort(passed.begin(), passed.end(),
                   [](const Label* a, const Label* b) { return a->instruction > b->instruction; });
  for (const Label* label : passed) {
    // Each candidate is looked up by name in the new image. One that now lies in another script,
    // or inside a block or loop, is passed over for the next older label.
    const int32_t found = FindLabel(engine.scripts, label->name);
    if (found < 0) continue;
    const Label& now = engine.scripts.labels[static_cast<size_t>(found)];
    if (now.script == newScript && now.blockDepth == 0 && now.loopDepth == 0) return found;
  }
  return -1;
}

enum class TaskFate : uint8_t { kMoved, kEnded };

// Moves one task into the new code; kEnded when it has nowhere to go.
TaskFate MoveTask(Engine& engine, const OldCode& old, TaskNode& node) {
  TaskRecord& task = *node.record;
  const int depth = task.callDepth;
  // Any script number outside the old tables counts as changed.
  auto isChanged = [&](int script) {
    return script < 0 || static_cast<size_t>(script) >= old.changed.size() || old.changed[static_cast<size_t>(script)];
  };
  // lowest is the outermost level, with 0 being the task's first caller, whose script changed.
  // Every level beneath it keeps its position.
  int lowest = -1;
  for (int k = 0; k <= depth; ++k) {
    if (isChanged(LevelOf(task, k).script)) {
      lowest = k;
      break;
    }
  }
  auto renumber = [&](int k) {
    CallFrame& frame = task.Call(k);
    frame.returnScript = static_cast<uint16_t>(old.newNumber[frame.returnScript]);
  };
  // No level changed, so every position stays valid and only script numbers are remapped. An
  // unchanged script always has a new number, because being unchanged required its new file to be
  // found.
  if (lowest < 0) {
    for (int k = 0; k < depth; ++k) renumber(k);
    const int32_t pc = task.pc;
    if (!EnterScriptAt(engine, task, old.newNumber[task.scriptNumber], pc)) return TaskFate::kEnded;
    return TaskFate::kMoved;
  }

  // Only the unchanged frames beneath lowest are renumbered; the frames from lowest up are dropped
  // through callDepth below.
  for (int k = 0; k < lowest; ++k) renumber(k);
  const Level level = LevelOf(task, lowest);
  const int32_t found = ResumeLabel(engine, old, level);
  // These are the block and loop depths saved by the call into the changed level, or 0 at the
  // outermost level.
  const uint8_t baseBlock = lowest > 0 ? task.Call(lowest - 1).savedBlockDepth : 0;
  const uint8_t baseLoop = lowest > 0 ? task.Call(lowest - 1).savedLoopDepth : 0;
  const std::string where = SjisToUtf8(old.image.ScriptName(level.script));
  if (found >= 0) {
    const Label& label = engine.scripts.labels[static_cast<size_t>(found)];
    task.callDepth = static_cast<uint8_t>(lowest);
    task.blockDepth = baseBlock;
    task.loopDepth = baseLoop;
    Trace(engine, "live reload: task %s continues at *%s in %s", SjisToUtf8(node.name).c_str(),
          SjisToUtf8(label.name).c_str(), where.c_str());
    return EnterScriptAt(engine, task, label.script, label.instruction) ? TaskFate::kMoved : TaskFate::kEnded;
  }
  if (lowest > 0) {
    // The call has no label to go on at: it is given up as if it had
    // returned without values, into the unchanged code that made it.
    CallFrame& frame = task.Call(lowest - 1);
    frame.returnCount = 0;
    frame.returnGiven.fill(0);
    task.callDepth = static_cast<uint8_t>(lowest - 1);
    task.blockDepth = frame.savedBlockDepth;
    task.loopDepth = frame.savedLoopDepth;
    Trace(engine, "live reload: task %s has no label to go on at in %s; its call returns", SjisToUtf8(node.name).c_str(),
          where.c_str());
    // This frame lies below lowest, so it was renumbered above; entering at returnIndex resumes
    // just after the GOSUB.
    return EnterScriptAt(engine, task, frame.returnScript, frame.returnIndex) ? TaskFate::kMoved : TaskFate::kEnded;
  }
  // The system task is never dropped. Without a label it restarts at SYSTEM_START, which
  // CheckHandover made sure exists.
  if (task.isSystem) {
    const Label& start = engine.scripts.labels[static_cast<size_t>(FindLabel(engine.scripts, kStartLabel))];
    task.callDepth = 0;
    task.blockDepth = start.blockDepth;
    task.loopDepth = start.loopDepth;
    Trace(engine, "live reload: task SYSTEM has no label to go on at in %s; it starts again at *SYSTEM_START",
          where.c_str());
    return EnterScriptAt(engine, task, start.script, start.instruction) ? TaskFate::kMoved : TaskFate::kEnded;
  }
  Trace(engine, "live reload: task %s has no label to go on at in %s; it ends", SjisToUtf8(node.name).c_str(), where.c_str());
  return TaskFate::kEnded;
}

void MoveTasks(Engine& engine, const OldCode& old, TaskNode* group, std::vector<TaskNode*>& ended) {
  // Depth-first walk. Groups without a record or code are only descended into, and the children of
  // a task that ended are not visited.
  for (TaskNode* node = group->firstChild; node; node = node->nextSibling) {
    if (node->record && node->record->code && MoveTask(engine, old, *node) == TaskFate::kEnded) {
      ended.push_back(node);
      continue;
    }
    MoveTasks(engine, old, node, ended);
  }
}

// This is called only before anything of the run has been replaced.
void TellFailure(Engine& engine, const std::string& why) {
  ++engine.compilerLink.reload.failures;
  std::fprintf(stderr, "korvas: live reload: %s; the old code keeps running\n", why.c_str());
  Trace(engine, "live reload: %s; the old code keeps running", why.c_str());
}

}  // namespace

void StartLiveReload(Engine& engine) {
  LiveReload& reload = engine.compilerLink.reload;
  if (!engine.compilerLink.linked) return;
  if (!reload.enabled) {
    Trace(engine, "live reload: off");
    return;
  }
  // If the watcher cannot be created or cannot watch the game folder recursively, it is dropped,
  // and LiveReloadStep then returns at once.
  reload.watcher = engine.platform.CreateFileWatcher();
  if (!reload.watcher || !reload.watcher->Watch(engine.process.gameFolder, WatchDepth::kRecursive)) {
    reload.watcher.reset();
    Trace(engine, "live reload: the game folder cannot be watched; live reload is off");
    return;
  }
  Trace(engine, "live reload: watching %s", engine.process.gameFolder.c_str());
}

void LiveReloadStep(Engine& engine) {
  LiveReload& reload = engine.compilerLink.reload;
  if (!reload.watcher) return;
  // Any news restarts the quiet period. With 100 ms, changes at 1000 and 1050 reload at the first
  // step at or after 1150. The unsigned subtraction still works when the clock wraps.
  const uint32_t now = engine.platform.Milliseconds();
  bool news = false;
  for (std::string& path : reload.watcher->Poll()) {
    if (!IsSource(path)) continue;
    news = true;
    // A source saved several times is listed once.
    if (std::find(reload.pending.begin(), reload.pending.end(), path) == reload.pending.end()) {
      reload.pending.push_back(std::move(path));
    }
  }
  if (news) {
    reload.lastChange = now;
    return;
  }
  if (reload.pending.empty() || now - reload.lastChange < kQuietMilliseconds) return;
  std::string names;
  for (const std::string& path : reload.pending) {
    std::string_view shown = path;
    // Paths are shown relative to the game folder, for the trace only.
    if (shown.substr(0, engine.process.gameFolder.size()) == engine.process.gameFolder) {
      shown.remove_prefix(engine.process.gameFolder.size());
    }
    names += names.empty() ? "" : ", ";
    names += shown;
  }
  // The pending list is cleared before compiling, so a refused reload waits for the next change of
  // a source.
  reload.pending.clear();
  Trace(engine, "live reload: %s changed; compiling", names.c_str());
  ReloadTitle(engine);
}

bool ReloadTitle(Engine& engine) {
  LinkHandover handover;
  switch (RunCompilerLink(engine, LinkUse::kReload, handover)) {
    case LinkOutcome::kLinked:
      break;
    case LinkOutcome::kEndQuietly:
      TellFailure(engine, "the scripts did not compile (the compiler's messages are above)");
      return false;
    case LinkOutcome::kFailed:
      TellFailure(engine, "the compiler link failed");
      return false;
  }
  ScriptImage image;
  std::vector<uint8_t> definitions;
  if (std::string problem = CheckHandover(engine, handover.files, image, definitions); !problem.empty()) {
    TellFailure(engine, "the compiled files cannot be used: " + problem);
    return false;
  }

  OldCode old;
  const int oldCount = engine.scripts.ScriptCount();
  // Every old script starts as gone and changed. It counts as unchanged only when both its old and
  // new compiled bytes exist and are equal, even under a new number.
  old.newNumber.assign(static_cast<size_t>(oldCount), -1);
  old.changed.assign(static_cast<size_t>(oldCount), 1);
  std::vector<std::string> changedNames;
  for (int n = 0; n < oldCount; ++n) {
    const int to = ScriptByName(image, engine.scripts.ScriptName(n));
    old.newNumber[static_cast<size_t>(n)] = to;
    const std::vector<uint8_t>* before = FindHanded(engine.files.compilerFiles, ScriptFileName(n));
    const std::vector<uint8_t>* after = to >= 0 ? FindHanded(handover.files, ScriptFileName(to)) : nullptr;
    const bool same = before && after && *before == *after;
    old.changed[static_cast<size_t>(n)] = same ? 0 : 1;
    if (!same) changedNames.push_back(SjisToUtf8(engine.scripts.ScriptName(n)));
  }

  // From here on the new code is put in place.
  const std::map<int, std::string> oldNames = LoadVariableNames(engine);
  // The old names were read while the old compiled files were still the engine's file source; the
  // new names are read after the switch.
  old.image = std::move(engine.scripts);
  engine.scripts = std::move(image);
  engine.files.compilerFiles = std::move(handover.files);
  engine.compilerLink.fileCount = handover.announced;
  const std::map<int, std::string> newNames = LoadVariableNames(engine);
  if (CarryVariables(engine, oldNames, newNames, std::move(definitions)) != 0) return false;
  // Scripts the run had loaded are loaded again at once, keeping their own
  // variables; the others load when first entered, as always.
  for (int n = 0; n < oldCount; ++n) {
    const int to = old.newNumber[static_cast<size_t>(n)];
    // The old code is indexed by the old number and loaded by the new one.
    if (to >= 0 && old.image.code[static_cast<size_t>(n)] && !LoadScript(engine, to, Redefinition::kKeepMatching)) {
      return false;
    }
  }
  std::vector<TaskNode*> ended;
  MoveTasks(engine, old, engine.interp.tasks.root(), ended);
  // Ended tasks are retired only after the whole walk, so the sibling links the walk follows stay
  // intact while it runs.
  for (TaskNode* node : ended) engine.interp.tasks.Retire(node);
  engine.interp.tasks.FreeRetired();

  ++engine.compilerLink.reload.reloads;
  std::string names;
  for (const std::string& name : changedNames) names += (names.empty() ? "" : ", ") + name;
  Trace(engine, "live reload %d: the new code runs (changed: %s)", engine.compilerLink.reload.reloads,
        names.empty() ? "no script" : names.c_str());
  return true;
}

}  // namespace korvas
