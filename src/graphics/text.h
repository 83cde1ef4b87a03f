// Text rendering: message text typed out into layers.
#pragma once

namespace korvas {

struct Engine;
struct TaskRecord;

// Not yet built: the per-visit text step of a task (advances its text output
// and clears `textBusy` when done).
void TextStep(Engine& engine, TaskRecord& task);

}  // namespace korvas
