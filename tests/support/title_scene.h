// The scene of the interpreter-driven graphics tests: a hand-built title
// whose SYSTEM task runs the instructions a test adds and then waits, run
// on a headless engine in the test's process. A test area derives its own
// scene from it, with the pictures and variables its commands read.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "core/engine.h"
#include "graphics/layer.h"
#include "support/qbn_builder.h"

namespace korvas::testing {

struct TitleScene {
  TitleBuilder title;
  ScriptBuilder& s = title.Script(0, "main.txt");
  TempGame game;
  std::unique_ptr<TitleRun> run;

  TitleScene(int width, int height) {
    title.config.width = width;
    title.config.height = height;
    title.AddLabel("SYSTEM_START", 0, 0);
  }
  // Ends the script with a long wait, writes the title and runs `frames`
  // frame steps; the run stays for inspection.
  TitleRun& Run(int frames = 2) {
    s.Add(Opcode::WAIT, {Arg::Int(kWaitFrames, 1000)});
    title.WriteTo(game.path());
    run = std::make_unique<TitleRun>(game.path());
    EXPECT_EQ(run->initResult, 0);
    run->Frames(frames);
    return *run;
  }
  LayerNode* Find(const char* path, NodeKind kind = NodeKind::kLeaf) { return FindLayer(run->engine(), path, kind); }
};

}  // namespace korvas::testing
