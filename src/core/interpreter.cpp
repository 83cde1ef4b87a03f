/*
 * Runs script tasks. RunTaskTree walks a group's children from last to first and recurses into
 * groups. It skips a task whose two run flags share no set bit, a task that has already run this
 * pass, a task busy with text and a task that is waiting; every other task goes to RunTask.
 * RunTask calls one table entry per instruction until a handler returns nonzero or the run quits,
 * and it records the task, node and instruction in the interpreter for handlers to read.
 * InitTaskTree must build the root, the "" group and SYSTEM before any pass.
 */
#include "core/interpreter.h"

#include "base/text_codec.h"
#include "core/engine.h"
#include "graphics/text.h"
#include "shell/frame_pacer.h"
#include "shell/windows.h"

namespace korvas {
namespace {

constexpr const char* kDebugEscapeText =
    "マウスによる画面四隅への移動を検出しました。\n\n強制的に終了します。よろしいですか？";
constexpr const char* kDebugEscapeCaption = "[デバッグ機能]";

std::shared_ptr<TaskRecord> NewTaskRecord() { return std::make_shared<TaskRecord>(); }

// Every 1024 instructions the pointer's screen corner joins a sticky mask;
// once all four corners were visited the developer may end the run.
void DebugEscapeCheck(Engine& engine) {
  Interpreter& interp = engine.interp;
  // The counter only moves while debug is on, so the corner check runs on the 1024th, 2048th and
  // later such instructions. A corner is the 9-pixel band at each edge: on a 1920-wide desktop, x
  // >= 1911 counts as the right edge.
  if (++interp.debugInstructions % 1024 != 0) return;
  int x = 0, y = 0;
  engine.platform.CursorPosition(x, y);
  int w = engine.windows.desktopWidth, h = engine.windows.desktopHeight;
  if (x <= 8 && y <= 8) {
    interp.cornerMask |= 1;
  } else if (x <= 8 && y >= h - 9) {
    interp.cornerMask |= 2;
  } else if (x >= w - 9 && y <= 8) {
    interp.cornerMask |= 4;
  } else if (x >= w - 9 && y >= h - 9) {
    interp.cornerMask |= 8;
  }
  // Bits stay set across checks and are cleared before the box opens, so after answering No all
  // four corners must be visited again.
  if (interp.cornerMask != 15) return;
  interp.cornerMask = 0;
  MessageBoxDesc box;
  box.owner = engine.windows.slots[0].handle;
  box.caption = kDebugEscapeCaption;
  box.text = kDebugEscapeText;
  box.buttons = MessageBoxButtons::kYesNo;
  box.icon = MessageBoxIcon::kInformation;
  // Only the quit flag is set here; RunTask sees it once this instruction's handler returns and
  // ends the turn.
  if (engine.platform.ShowMessageBox(box).result == MessageBoxResult::kYes) engine.run.quit = true;
}

// A task whose program counter left its script (a damaged file): it ends
// like a task that returned at call depth 0; SYSTEM ends the run.
int RanPastEnd(Engine& engine) {
  Interpreter& interp = engine.interp;
  Trace(engine, "task %s ran past the end of its script", SjisToUtf8(interp.node->name).c_str());
  if (interp.task->isSystem) {
    EndRunWithFailure(engine, "the SYSTEM task ran past the end of its script");
  } else {
    interp.tasks.Retire(interp.node);
  }
  return -1;
}

void RunTask(Engine& engine, TaskRecord& task) {
  Interpreter& interp = engine.interp;
  const ScriptCode* code = task.code;
  interp.lastResult = 0;
  if (engine.run.quit || !code) return;
  const bool debug = engine.config.debug != 0;
  for (;;) {
    int32_t i = task.pc;
    if (i < 0 || i >= code->instructionCount) {
      interp.lastResult = RanPastEnd(engine);
      return;
    }
    task.pc = i + 1;
    interp.instruction = i;
    const size_t choice = (engine.pacer.backgroundRun || !engine.pacer.paused) ? 1 : 0;
    // Only the low byte of the result counts: 256 becomes 0 and the task goes on, while -1 becomes
    // 255 and ends the turn.
    int result = code->tables[choice][static_cast<size_t>(i)](engine) & 0xFF;
    interp.lastResult = result;
    if (debug) DebugEscapeCheck(engine);
    if (engine.run.quit || result != 0) return;
    // Re-read after every instruction, so the next pc is looked up in the script the handler left
    // the task in.
    code = task.code;  // a jump or call may have switched scripts
  }
}

}  // namespace

void InitTaskTree(Engine& engine) {
  Interpreter& interp = engine.interp;
  TaskNode* root = interp.tasks.root();
  root->record = std::make_shared<TaskRecord>();
  // With both flags 0, A & B is 0, the value that RunTaskTree treats as not runnable.
  root->record->runFlagA = root->record->runFlagB = 0;

  interp.userGroup = interp.tasks.CreateChild(root, "", NodeKind::kGroup, 100);
  interp.userGroup->record = NewTaskRecord();

  interp.systemTask = interp.tasks.CreateChild(root, "SYSTEM", NodeKind::kLeaf, 100);
  interp.systemTask->record = NewTaskRecord();
  interp.systemTask->record->isSystem = true;
}

void RunTaskTree(Engine& engine, TaskNode* group) {
  Interpreter& interp = engine.interp;
  // Children are addressed 1..childCount, and counting down gives the last child the first turn.
  for (int32_t k = group->childCount; k >= 1; --k) {
    TaskNode* child = TaskTree::NthChild(group, k);
    if (!child || !child->record) continue;
    TaskRecord& task = *child->record;
    // A=1 and B=2 skip the task. For a group, this test gates its whole subtree.
    if ((task.runFlagA & task.runFlagB) == 0) continue;
    if (child->isGroup) {
      RunTaskTree(engine, child);
      continue;
    }
    interp.task = &task;
    interp.node = child;
    // Even if a task is reached twice in one pass, it runs at most once for each value of
    // passCounter.
    if (task.passStamp == engine.run.passCounter) continue;
    task.passStamp = engine.run.passCounter;

    TextStep(engine, task);
    // A busy text step skips the wait bookkeeping too, so a frame wait is not used up during such
    // visits.
    if (task.textBusy) continue;

    // A wait of n frames skips the next n visits; a deadline holds the task
    // until the clock reaches it (compared so that the clock may wrap).
    bool waiting = false;
    if (task.waitFrames > 0) {
      --task.waitFrames;
      waiting = true;
    }
    if (task.deadline != 0) {
      // The signed difference survives wrap-around: deadline 0xFFFFFFF0 and clock 0x10 give +0x20,
      // so the deadline has passed.
      if (static_cast<int32_t>(engine.platform.Milliseconds() - task.deadline) >= 0) {
        task.deadline = 0;
      } else {
        waiting = true;
      }
    }
    if (waiting) continue;

    RunTask(engine, task);
  }
}

void EnterScript(TaskRecord& task, const ScriptCode& code) {
  task.code = &code;
  task.scriptNumber = code.number;
}

int PausePreStep(Engine& engine) {
  // While paused, this entry pumps window events and sleeps 10 ms per round. If the run stops or
  // quits, it returns 1 and ends the turn without running the instruction. Otherwise it then runs
  // the real handler for the same instruction, because RunTask has already advanced pc.
  while (engine.pacer.paused) {
    UpdatePauseState(engine);
    PlatformEvent event;
    while (engine.platform.PollEvent(event)) HandleWindowEvent(engine, event);
    if (!engine.run.running || engine.run.quit) return 1;
    if (!engine.pacer.paused) break;
    engine.platform.Sleep(10);
  }
  Interpreter& interp = engine.interp;
  return interp.task->code->tables[1][static_cast<size_t>(interp.instruction)](engine);
}

}  // namespace korvas
