// The engine's own menus and dialogs: what a change costs the frame.
//
// An open pop-up menu of twelve items with a submenu open beside it, and the
// input dialog, over a 1920 × 1080 picture: one redraw puts the picture back
// under the widgets' boxes and draws them again with the highlight moved (the
// glyphs come from the cache after the first draw, as in a running menu).
// Reference: under 1 ms per redraw; nothing is drawn while nothing changes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "base/text_codec.h"
#include "core/engine.h"
#include "shell/menus.h"
#include "shell/widgets.h"

namespace korvas {
namespace {

constexpr int kWidth = 1920, kHeight = 1080;

struct Scene {
  std::unique_ptr<Platform> platform = CreatePlatform(Backend::kHeadless);
  Engine engine{*platform, EngineOptions{}};
  std::vector<uint8_t> base = std::vector<uint8_t>(static_cast<size_t>(kWidth) * kHeight * 4, 0x40);
  std::vector<uint8_t> work = base;
  MenuSet set;

  Scene() {
    const char* captions[] = {"セーブ(&S)\tCtrl+S", "ロード(&L)\tCtrl+L", "", "設定(&O)", "バックログ(&B)", "スキップ(&K)",
                              "オート(&A)", "", "フルスクリーン(&F)\tAlt+Enter", "ウィンドウ(&W)", "", "終了(&Q)"};
    BuiltMenu top, sub;
    for (int i = 0; i < 12; ++i) {
      BuiltItem item;
      item.text = Utf8ToSjis(captions[i]);
      item.separator = item.text.empty();
      item.commandId = static_cast<uint16_t>(100 + i);
      item.checked = i == 8;
      item.enabled = i != 6;
      if (i == 3) item.submenu = 1;
      top.items.push_back(item);
      if (i < 6) sub.items.push_back(item);
    }
    sub.items[3].submenu = -1;
    set.menus = {top, sub};
  }

  void Restore(Rect r) {
    for (int y = std::max(r.y, 0); y < std::min(r.y + r.height, kHeight); ++y) {
      const size_t at = (static_cast<size_t>(y) * kWidth + r.x) * 4;
      std::memcpy(work.data() + at, base.data() + at, static_cast<size_t>(std::min(r.width, kWidth - r.x)) * 4);
    }
  }
};

void BM_OpenMenuRedraw(benchmark::State& state) {
  Scene scene;
  Engine& e = scene.engine;
  Canvas canvas{scene.work.data(), kWidth, kHeight, kWidth * 4};
  const Rect top = PopupRect(e, scene.set.menus[0], 800, 300, kWidth, kHeight);
  const Rect sub = PopupRect(e, scene.set.menus[1], top.x + top.width, top.y + 80, kWidth, kHeight);
  int hot = 0;
  for (auto _ : state) {
    scene.Restore(top);
    scene.Restore(sub);
    DrawPopupMenu(e, canvas, scene.set.menus[0], top, hot);
    DrawPopupMenu(e, canvas, scene.set.menus[1], sub, hot % 6);
    hot = (hot + 1) % 12;
    benchmark::DoNotOptimize(scene.work.data());
  }
  state.counters["reference_ms"] = 1.0;
}
BENCHMARK(BM_OpenMenuRedraw)->Unit(benchmark::kMicrosecond);

void BM_InputDialogRedraw(benchmark::State& state) {
  Scene scene;
  Engine& e = scene.engine;
  Canvas canvas{scene.work.data(), kWidth, kHeight, kWidth * 4};
  DialogModel dialog;
  dialog.caption = "KORVAS デモ";
  dialog.message = "お名前を入力してください。";
  SetEditText(dialog.edit, "アオイ");
  const Rect box = DialogRect(e, dialog, kWidth, kHeight);
  for (auto _ : state) {
    scene.Restore(box);
    DrawDialog(e, canvas, dialog);
    benchmark::DoNotOptimize(scene.work.data());
  }
  state.counters["reference_ms"] = 1.0;
}
BENCHMARK(BM_InputDialogRedraw)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvas

BENCHMARK_MAIN();
