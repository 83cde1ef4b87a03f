// Layer tree, dirty marks, compose and image workers on a headless engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <string>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "core/engine.h"
#include "graphics/blend_reference.h"
#include "graphics/compositor.h"
#include "graphics/layer.h"
#include "graphics/workers.h"
#include "platform/platform.h"
#include "shell/windows.h"

namespace korvas {
namespace {

constexpr int kW = 16, kH = 8;

struct Fixture {
  std::unique_ptr<Platform> platform = CreatePlatform(Backend::kHeadless);
  Engine engine{*platform, EngineOptions{}};

  explicit Fixture(int workers = 1, int width = kW, int height = kH) {
    engine.windows.slots[0].width = width;
    engine.windows.slots[0].height = height;
    SelectBlendKernels(engine);
    InitLayerTree(engine);
    engine.process.processorCount = workers;
    StartImageWorkers(engine);
    Render();
  }
  LayerNode* W0() { return engine.windows.slots[0].layerSet; }
  LayerRecord& Canvas() { return *W0()->record; }
  // A leaf filled with one pixel value.
  LayerNode* Leaf(const char* path, int64_t key, int x, int y, int w, int h, uint32_t pixel, bool alpha = false) {
    LayerNode* n = CreateLayer(engine, path, key);
    std::vector<uint32_t> px(static_cast<size_t>(w) * h, pixel);
    AttachLayerImage(engine, n, reinterpret_cast<const uint8_t*>(px.data()), w, h, alpha);
    n->record->x = x;
    n->record->y = y;
    MarkDirty(n);
    return n;
  }
  bool Render() {
    bool end = RenderGameWindow(engine, 0);
    ClearDirtyMarks(engine);
    return end;
  }
  uint32_t At(int x, int y) { return Canvas().Pixel(x, y); }
};

TEST(Layers, TreeStartsWithW0AndPathsResolve) {
  Fixture f;
  ASSERT_NE(f.W0(), nullptr);
  EXPECT_EQ(f.W0()->name, "W0");
  EXPECT_TRUE(f.W0()->isGroup);
  EXPECT_EQ(f.Canvas().width, kW);
  EXPECT_EQ(f.Canvas().pixels.size(), LayerBufferBytes(kW, kH));
  EXPECT_EQ(LayerBufferBytes(kW, kH), static_cast<size_t>(kW * 4 * (kH + 1) + 4));
  struct Case {
    const char* name;
    const char* path;
    bool isSet;
  };
  const Case cases[] = {{"bg", "W0/bg", false}, {":W0/bg", "W0/bg", false}, {"a/../bg", "W0/bg", false},
                        {"menu/", "W0/menu", true}, {":/W1/x", "W1/x", false}, {"./a/./b", "W0/a/b", false}};
  for (const Case& c : cases) {
    std::string path;
    bool isSet = false;
    ASSERT_TRUE(ResolveLayerPath("W0", c.name, path, &isSet)) << c.name;
    EXPECT_EQ(path, c.path) << c.name;
    EXPECT_EQ(isSet, c.isSet) << c.name;
  }
  std::string path;
  EXPECT_FALSE(ResolveLayerPath("W0", "../../x", path));
}

TEST(Layers, DirtyMarksFollowTheRules) {
  Fixture f;
  LayerNode* set = CreateLayerSet(f.engine, "W0/s", 8, 4, 5);
  set->record->x = 4;
  set->record->y = 2;
  f.Render();
  LayerNode* a = f.Leaf("W0/s/a", 1, 1, 1, 2, 2, 0xFF0000FF);
  EXPECT_TRUE(set->record->dirtyValid);
  EXPECT_EQ(set->record->dirtyRect.left, 1);
  EXPECT_EQ(set->record->dirtyRect.bottom, 2);
  // The set's area in W0 is marked with the set's rectangle.
  EXPECT_EQ(f.Canvas().dirtyRect.left, 4);
  EXPECT_EQ(f.Canvas().dirtyRect.right, 11);
  EXPECT_EQ(f.Canvas().dirtyCount, 1);
  f.Render();
  EXPECT_FALSE(f.Canvas().dirtyValid);
  EXPECT_EQ(f.Canvas().updateRect.left, kEmptyRectLow);
  // Entirely left of or above the parent: nothing marked there.
  a->record->x = -2;
  MarkDirty(a);
  EXPECT_FALSE(set->record->dirtyValid);
  a->record->x = 1;
  a->record->y = -2;
  MarkDirty(a);
  EXPECT_FALSE(set->record->dirtyValid);
}

TEST(Layers, PendingVisibilityAndOpacityWaitForTheUpdate) {
  Fixture f;
  LayerNode* n = f.Leaf("W0/a", 1, 0, 0, 2, 2, 0xFF102030);
  f.Render();
  n->record->pendingOpacity = 10;
  n->record->pendingOpacitySet = 1;
  n->record->pendingOpacity = 20;  // the later value wins
  EXPECT_EQ(n->record->opacity, 256);
  UpdateLayers(f.engine);
  EXPECT_EQ(n->record->opacity, 20);
  EXPECT_TRUE(f.Canvas().dirtyValid);
  EXPECT_TRUE(f.engine.layers.layersChanged);
  n->record->pendingVisible = 0;
  n->record->pendingVisibleSet = 1;
  UpdateLayers(f.engine);
  EXPECT_EQ(n->record->visible, 0);
  EXPECT_EQ(n->record->pendingVisibleSet, 0);
}

TEST(Layers, SharedRecordsLiveUntilTheLastNode) {
  Fixture f;
  LayerNode* a = f.Leaf("W0/a", 1, 0, 0, 2, 2, 0xFF102030);
  std::weak_ptr<LayerRecord> watch = a->record;
  LayerNode* b = CreateLayerAlias(f.engine, "W0/b", 2, a->record);
  EXPECT_EQ(b->record->refCount, 2);
  DeleteLayer(f.engine, a);
  ASSERT_FALSE(watch.expired());
  EXPECT_EQ(watch.lock()->refCount, 1);
  EXPECT_TRUE(watch.lock()->HasPixels());
  DeleteLayer(f.engine, FindLayer(f.engine, "W0/b", NodeKind::kLeaf));
  EXPECT_TRUE(watch.expired());
  // Deleting a window's root set clears the window's reference.
  DeleteLayer(f.engine, f.W0());
  EXPECT_EQ(f.engine.windows.slots[0].layerSet, nullptr);
  EXPECT_FALSE(f.Render());
}

// A picture changed through one node is redrawn where an alias of it stands,
// here inside a set of its own.
TEST(Layers, ChangeThroughOneAliasShowsThroughTheOther) {
  Fixture f;
  LayerNode* a = f.Leaf("W0/a", 1, 0, 0, 2, 2, 0xFF102030);
  LayerNode* set = CreateLayerSet(f.engine, "W0/s", 4, 4, 2);
  set->record->x = 8;
  MarkSetDirty(set);
  CreateLayerAlias(f.engine, "W0/s/b", 1, a->record);
  f.Render();
  EXPECT_EQ(f.At(8, 0), 0xFF102030u);
  std::fill_n(reinterpret_cast<uint32_t*>(a->record->pixels.data()), 4, 0xFF405060u);
  MarkDirty(a);
  f.Render();
  EXPECT_EQ(f.At(0, 0), 0xFF405060u);
  EXPECT_EQ(f.At(8, 0), 0xFF405060u);
}

TEST(Layers, BufferRulesAndTransparentPixels) {
  Fixture f;
  LayerNode* n = CreateLayer(f.engine, "W0/a", 1);
  const uint32_t px[3] = {0x12345678, 0x00FF00FF, 0x01000000};
  ASSERT_EQ(AttachLayerImage(f.engine, n, reinterpret_cast<const uint8_t*>(px), 3, 1, true), 0);
  EXPECT_EQ(n->record->Pixel(0, 0), 0x12345678u);
  EXPECT_EQ(n->record->Pixel(1, 0), kTransparentPixel);
  EXPECT_EQ(n->record->Pixel(2, 0), 0x01000000u);
  EXPECT_EQ(n->record->pixels.size(), LayerBufferBytes(3, 1));
  EXPECT_TRUE(n->record->hasAlpha);
  // Too wide: error 100010 and the old buffer stays.
  EXPECT_EQ(AllocateLayerPixels(f.engine, *n->record, kMaxLayerSize + 1, 1, n->name), -1);
  EXPECT_EQ(f.engine.errors.lastNumber, 100010);
  EXPECT_EQ(n->record->width, 3);
  EXPECT_EQ(n->record->Pixel(0, 0), 0x12345678u);
}

TEST(Compose, OcclusionNeitherClearsNorDrawsUnderTheCover) {
  Fixture f;
  LayerNode* below = f.Leaf("W0/below", 1, 0, 0, kW, kH, 0xFF0000FF);
  below->record->blendMode = 1;
  LayerNode* cover = f.Leaf("W0/cover", 2, 0, 0, kW, kH, 0xFF00FF00);
  LayerNode* top = f.Leaf("W0/top", 3, 2, 2, 2, 2, 0xFFFF0000);
  top->record->blendMode = 1;  // add
  f.Render();
  EXPECT_EQ(below->record->composedFlag, 0);
  EXPECT_EQ(cover->record->composedFlag, 1);
  EXPECT_EQ(f.At(0, 0), 0xFF00FF00u);
  EXPECT_EQ(f.At(2, 2), 0xFFFFFF00u);
  // A partly covered dirty area is cleared and drawn from the bottom.
  MarkDirty(cover);
  cover->record->x = 1;
  MarkDirty(cover);
  f.Render();
  EXPECT_EQ(below->record->composedFlag, 1);
  EXPECT_EQ(f.At(0, 0), 0xFF0000FFu);
}

TEST(Compose, ChildSetBlendsAsOpaque) {
  Fixture f;
  f.Leaf("W0/bg", 1, 0, 0, kW, kH, 0xFF404040);
  LayerNode* set = CreateLayerSet(f.engine, "W0/s", 4, 4, 2);
  set->record->x = 2;
  set->record->y = 2;
  MarkSetDirty(set);
  LayerNode* child = f.Leaf("W0/s/c", 1, 0, 0, 2, 4, 0x80102030, true);
  (void)child;
  f.Render();
  EXPECT_EQ(set->record->hasAlpha, 0);
  EXPECT_EQ(f.Canvas().hasAlpha, 1);
  const uint32_t blended = set->record->Pixel(0, 0);
  EXPECT_NE(blended & 0xFF000000u, 0xFF000000u);  // the set's canvas is not opaque
  EXPECT_EQ(f.At(2, 2), blended);                   // yet it is copied as it stands
  EXPECT_EQ(f.At(4, 2), 0u);                        // and its empty part hides the background
  EXPECT_EQ(f.At(0, 0), 0xFF404040u);
}

TEST(Compose, LayersThatContributeNothing) {
  struct Case {
    const char* what;
    int opacity, visible, progress;
    bool withRule;
    uint32_t expected;
  };
  const Case cases[] = {
      {"opacity 0", 0, 1, 256, false, 0xFF404040},
      {"invisible", 256, 0, 256, false, 0xFF404040},
      {"progress 0", 256, 1, 0, true, 0xFF404040},
      {"progress 256 draws as without rule", 256, 1, 256, true, 0xFFC0C0C0},
      {"hard rule at 255 shows bright rule pixels", 256, 1, 255, true, 0xFFC0C0C0},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.Leaf("W0/bg", 1, 0, 0, kW, kH, 0xFF404040);
    LayerNode* rule = f.Leaf("W0/rule", 0, 0, 0, 4, 4, 0xFF808080);
    rule->record->visible = 0;
    LayerNode* n = f.Leaf("W0/n", 2, 0, 0, 4, 4, 0xFFC0C0C0);
    n->record->opacity = static_cast<int16_t>(c.opacity);
    n->record->visible = static_cast<uint8_t>(c.visible);
    n->record->ruleProgress = static_cast<int16_t>(c.progress);
    n->record->ruleVagueness = 256;
    if (c.withRule) n->record->ruleLayerName = "rule";
    f.Render();
    EXPECT_EQ(f.At(1, 1), c.expected) << c.what;
  }
  // Hard rule at 255: a rule pixel with blue 0 stays hidden.
  Fixture f;
  f.Leaf("W0/bg", 1, 0, 0, kW, kH, 0xFF404040);
  LayerNode* rule = f.Leaf("W0/rule", 0, 0, 0, 2, 1, 0xFF808080);
  rule->record->pixels[0] = 0;
  rule->record->visible = 0;
  LayerNode* n = f.Leaf("W0/n", 2, 0, 0, 2, 1, 0xFFC0C0C0);
  n->record->ruleLayerName = ":W0/rule";
  n->record->ruleProgress = 255;
  n->record->ruleVagueness = 256;
  f.Render();
  EXPECT_EQ(f.At(0, 0), 0xFF404040u);
  EXPECT_EQ(f.At(1, 0), 0xFFC0C0C0u);
}

TEST(Compose, SubtractWithBlackLeavesZero) {
  Fixture f;
  f.Leaf("W0/bg", 1, 0, 0, kW, kH, 0xFF8090A0);
  LayerNode* n = f.Leaf("W0/n", 2, 0, 0, 3, 3, 0xFF000000);
  n->record->blendMode = 2;
  f.Render();
  EXPECT_EQ(f.At(1, 1), 0x00000000u);  // the alpha bytes subtract too: 255 − 255
}

TEST(Compose, RuleLayerOfAnotherSizeStopsTheSet) {
  Fixture f;
  f.Leaf("W0/bg", 1, 0, 0, kW, kH, 0xFF404040);
  LayerNode* rule = f.Leaf("W0/rule", 0, 0, 0, 3, 3, 0xFF808080);
  rule->record->visible = 0;
  LayerNode* n = f.Leaf("W0/n", 2, 0, 0, 4, 4, 0xFFC0C0C0);
  n->record->ruleLayerName = "rule";
  n->record->ruleProgress = 100;
  f.Leaf("W0/above", 3, 0, 0, 2, 2, 0xFF0000FF);
  EXPECT_TRUE(f.Render());
  EXPECT_EQ(f.engine.errors.lastNumber, 100310);
  EXPECT_EQ(f.At(0, 0), 0xFF404040u);  // nothing above that layer was drawn
}

// Every mode and family composed over several rows gives the same bytes
// with one and with four workers.
TEST(Compose, SameBytesWithOneOrFourWorkers) {
  auto scene = [](Fixture& f) {
    std::mt19937 rng(7);
    f.Leaf("W0/bg", 1, 0, 0, kW, kH, 0xFF336699);
    LayerNode* rule = f.Leaf("W0/rule", 0, 0, 0, 7, 7, 0);
    for (size_t i = 0; i < rule->record->pixels.size(); ++i) rule->record->pixels[i] = static_cast<uint8_t>(rng());
    rule->record->visible = 0;
    for (int i = 0; i < 19 * 4; ++i) {
      std::string name = "W0/l" + std::to_string(i);
      LayerNode* n = f.Leaf(name.c_str(), 2 + i, static_cast<int>(rng() % 12) - 2, static_cast<int>(rng() % 6) - 1,
                            7, 7, 0, (i / 19) % 2 == 1);
      for (size_t k = 0; k < n->record->pixels.size(); ++k) n->record->pixels[k] = static_cast<uint8_t>(rng());
      n->record->blendMode = static_cast<int8_t>(i % 19);
      n->record->opacity = static_cast<int16_t>(i % 3 == 0 ? 256 : rng() % 256);
      if (i >= 38) {
        n->record->ruleLayerName = "rule";
        n->record->ruleProgress = static_cast<int16_t>(rng() % 256);
        n->record->ruleVagueness = static_cast<int16_t>(rng() % 300);
      }
    }
    f.Render();
    return f.Canvas().pixels;
  };
  Fixture one(1), four(4);
  EXPECT_EQ(four.engine.workers.count, 4);
  EXPECT_EQ(scene(one), scene(four));
}

// Layers above a cover that hide it in places: the picture is the same as
// when the background does not cover the canvas and everything is drawn
// from the bottom. Sprites mostly opaque with transparent and soft pixels,
// at odd places and widths, in normal mode at full opacity (they hide what
// lies below), with opacity or in add mode (they do not).
TEST(Compose, LayersHidingTheCoverChangeNoPixel) {
  constexpr int kWide = 67, kHigh = 9;
  auto scene = [](bool coverWhole) {
    Fixture f(2, kWide, kHigh);
    // Each row from a seed of its own; every third row of a sprite opaque
    // whole. The alpha bytes of a layer without alpha are copied as they
    // stand, so they are arbitrary too.
    auto fill = [](LayerNode* n, bool alpha) {
      LayerRecord& r = *n->record;
      for (int y = 0; y < r.height; ++y) {
        std::mt19937 rng(n->nameHash + static_cast<uint32_t>(y));
        uint8_t* px = r.Row(y);
        for (int k = 0; k < 4 * r.width; k += 4) {
          for (int c = 0; c < 3; ++c) px[k + c] = static_cast<uint8_t>(rng());
          const uint32_t roll = rng() % 10;
          const uint8_t any = static_cast<uint8_t>(rng());
          px[k + 3] = !alpha ? any : y % 3 == 0 || roll < 7 ? 255 : roll < 8 ? 0 : any;
        }
      }
    };
    fill(f.Leaf("W0/bg", 1, 0, 0, coverWhole ? kWide : kWide - 1, kHigh, 0), false);
    if (!coverWhole) f.Leaf("W0/gap", 0, kWide - 1, 0, 1, kHigh, 0xFF000000);
    LayerNode* rule = f.Leaf("W0/rule", 2, 0, 0, kWide, kHigh, 0);
    rule->record->visible = 0;
    fill(rule, false);
    LayerNode* next = f.Leaf("W0/next", 3, 0, 0, kWide, kHigh, 0);
    fill(next, false);
    next->record->ruleLayerName = "rule";
    next->record->ruleProgress = 140;
    next->record->ruleVagueness = 64;
    struct Sprite {
      int x, y, w, h, opacity, mode;
    };
    const Sprite sprites[] = {{-3, -1, 30, 7, 256, 0}, {5, 2, 41, 9, 256, 0}, {20, 1, 17, 5, 160, 0},
                              {33, 0, 40, 8, 256, 1}, {50, 3, 16, 6, 256, 0}, {1, 4, 9, 3, 256, 0},
                              {1, 0, 15, 9, 256, 0}};
    int64_t key = 4;
    for (const Sprite& s : sprites) {
      std::string name = "W0/s" + std::to_string(key);
      LayerNode* n = f.Leaf(name.c_str(), key++, s.x, s.y, s.w, s.h, 0, true);
      fill(n, true);
      n->record->opacity = static_cast<int16_t>(s.opacity);
      n->record->blendMode = static_cast<int8_t>(s.mode);
    }
    f.Render();
    std::vector<uint32_t> picture;  // all but the last column
    for (int y = 0; y < kHigh; ++y) {
      for (int x = 0; x < kWide - 1; ++x) picture.push_back(f.At(x, y));
    }
    return picture;
  };
  EXPECT_EQ(scene(true), scene(false));
}

// The compose as the plain definition has it, to hold the compositor
// against: the dirty rectangle cleared, then every child from the first
// drawn whole, row by row through the reference row, one layer after the
// other, child sets composed first. No occlusion, no batches, one thread.
int ReferenceCompose(Engine& engine, LayerNode* node, int nested) {
  LayerRecord& set = *node->record;
  set.hasAlpha = static_cast<uint8_t>(1 - nested);
  if (!set.HasPixels() || !set.dirtyValid) return 0;
  LayerRect& dirty = set.dirtyRect;
  dirty.left = std::max<int64_t>(dirty.left, 0);
  dirty.top = std::max<int64_t>(dirty.top, 0);
  dirty.right = std::min<int64_t>(dirty.right, set.width - 1);
  dirty.bottom = std::min<int64_t>(dirty.bottom, set.height - 1);
  if (dirty.left > dirty.right || dirty.top > dirty.bottom) return 0;
  for (int64_t y = dirty.top; y <= dirty.bottom; ++y) {
    std::memset(set.Row(static_cast<int>(y)) + dirty.left * 4, 0, static_cast<size_t>(dirty.right - dirty.left + 1) * 4);
  }
  for (LayerNode* c = node->firstChild; c; c = c->nextSibling) {
    if (!c->record) continue;
    if (c->isGroup && ReferenceCompose(engine, c, 1) != 0) return -1;
    const LayerRecord& child = *c->record;
    if (child.visible == 0 || child.opacity <= 0 || !child.HasPixels() || child.textureMode != 0) continue;
    if (!child.ruleLayerName.empty() && child.ruleProgress == 0) continue;
    const LayerRect clip{std::max(child.x, dirty.left), std::max(child.y, dirty.top),
                         std::min(child.x + child.width - 1, dirty.right), std::min(child.y + child.height - 1, dirty.bottom)};
    if (clip.left > clip.right || clip.top > clip.bottom) continue;
    const LayerRecord* rule = nullptr;
    std::string path;
    if (!child.ruleLayerName.empty() && child.ruleProgress < 256 &&
        ResolveLayerPath(engine.variables.layerBasePath, child.ruleLayerName, path)) {
      LayerNode* r = FindLayer(engine, path, NodeKind::kLeaf);
      if (r && r->record && r->record->HasPixels()) rule = r->record.get();
    }
    if (rule && (rule->width != child.width || rule->height != child.height)) return -1;
    const int opacity = std::clamp<int>(child.opacity, 0, 256);
    int32_t tt[256];
    if (rule) BuildTransitionWeights(child.ruleProgress, child.ruleVagueness, opacity, tt);
    const BlendFamily family = rule ? (child.hasAlpha ? BlendFamily::kRuleAlpha : BlendFamily::kRule)
                                    : (child.hasAlpha ? BlendFamily::kAlpha : BlendFamily::kOpaque);
    const int mode = child.blendMode >= 0 && child.blendMode < kBlendModeCount ? child.blendMode : 0;
    for (int64_t y = clip.top; y <= clip.bottom; ++y) {
      const int sy = static_cast<int>(y - child.y);
      const size_t sx = static_cast<size_t>(clip.left - child.x) * 4;
      ReferenceBlendRow(engine.compositor.kernels.level, mode, family, opacity,
                        set.Row(static_cast<int>(y)) + clip.left * 4, child.Row(sy) + sx,
                        rule ? rule->Row(sy) + sx : nullptr, tt, static_cast<int>(clip.right - clip.left + 1));
    }
  }
  return 0;
}

// Scenes composed by the compositor (with its vector rows or the scalar
// ones, at both result levels, on one to three workers) and by the plain
// definition give the same bytes, in the window's canvas and in every child
// set's. Two scenes are hand-made; the random ones mix every mode and
// family, opacities, rules with hard and soft edges, layers off the canvas,
// covers, sprites whose alpha comes in runs of opaque, transparent and soft
// pixels (so that layers hide each other in places), child sets, and a
// dirty rectangle of its own.
TEST(Compose, ScenesMatchThePlainDefinition) {
  struct Setup {
    int workers;
    KernelIsa isa;  // at most; the processor may have less
    BlendLevel level;
  };
  const Setup setups[] = {{1, KernelIsa::kAvx512, BlendLevel::kSse},    {2, KernelIsa::kAvx512, BlendLevel::kSse},
                          {1, KernelIsa::kAvx2, BlendLevel::kSse},      {3, KernelIsa::kScalar, BlendLevel::kSse},
                          {2, KernelIsa::kScalar, BlendLevel::kBaseline}, {1, KernelIsa::kAvx512, BlendLevel::kBaseline}};
  auto build = [](Fixture& f, uint32_t seed, int width, int height) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    auto fill = [&](LayerNode* n, bool alpha) {
      LayerRecord& r = *n->record;
      for (int y = 0; y < r.height; ++y) {
        uint8_t* px = r.Row(y);
        int runLeft = 0, kind = 0;
        for (int x = 0; x < r.width; ++x) {
          if (runLeft-- <= 0) {
            runLeft = 1 + pick(40);
            kind = pick(10);
          }
          for (int c = 0; c < 4; ++c) px[4 * x + c] = static_cast<uint8_t>(rng());
          if (alpha) px[4 * x + 3] = kind < 6 ? 255 : kind < 8 ? 0 : static_cast<uint8_t>(rng());
        }
      }
    };
    auto leaf = [&](const std::string& path, int64_t key, int w, int h, bool alpha) {
      int x = pick(width + 8) - 6;
      if (pick(3) == 0) {  // an odd width ending on the last pixel of a group of 8
        w |= 1;
        x += 7 - (((x + w - 1) % 8) + 8) % 8;
      }
      LayerNode* n = f.Leaf(path.c_str(), key, x, pick(height + 6) - 4, w, h, 0, alpha);
      fill(n, alpha);
      LayerRecord& r = *n->record;
      r.blendMode = static_cast<int8_t>(pick(3) != 0 ? 0 : pick(kBlendModeCount));
      const int opacities[] = {256, 256, 256, 128, 0, 1 + pick(255), 300};
      r.opacity = static_cast<int16_t>(opacities[pick(7)]);
      r.visible = pick(12) != 0;
      return n;
    };
    auto layers = [&](const std::string& set, int count, int w, int h) {
      for (int i = 0; i < count; ++i) {
        const std::string name = set + "/l" + std::to_string(i);
        const int roll = pick(10);
        if (roll == 0) {  // a cover of the whole set
          LayerNode* n = f.Leaf(name.c_str(), 10 + i, -pick(3), -pick(3), w + 3, h + 3, 0);
          fill(n, false);
          continue;
        }
        LayerNode* n = leaf(name, 10 + i, 1 + pick(w + 4), 1 + pick(h + 3), pick(3) != 0);
        if (roll < 4) {  // with a transition
          const std::string ruleName = set + "/r" + std::to_string(i);
          LayerNode* rule = f.Leaf(ruleName.c_str(), 0, 0, 0, n->record->width, n->record->height, 0);
          fill(rule, false);
          rule->record->visible = 0;
          n->record->ruleLayerName = ":" + ruleName;
          const int progress[] = {0, 255, 256, pick(256), pick(256)};
          n->record->ruleProgress = static_cast<int16_t>(progress[pick(5)]);
          n->record->ruleVagueness = static_cast<int16_t>(pick(3) == 0 ? 256 : pick(300));
          if (pick(3) == 0) n->record->blendMode = 0;
        }
      }
    };
    layers("W0", 3 + pick(12), width, height);
    if (pick(3) == 0) {
      const int w = 2 + pick(width), h = 1 + pick(height);
      LayerNode* set = CreateLayerSet(f.engine, "W0/s", w, h, 5 + pick(8));
      set->record->x = pick(width) - 2;
      set->record->y = pick(height) - 1;
      set->record->blendMode = static_cast<int8_t>(pick(3) == 0 ? pick(kBlendModeCount) : 0);
      MarkSetDirty(set);
      layers("W0/s", 1 + pick(4), w, h);
    }
    LayerRecord& canvas = f.Canvas();
    for (uint8_t& b : canvas.pixels) b = static_cast<uint8_t>(rng());
    const int left = pick(width), top = pick(height);
    canvas.dirtyRect = pick(3) == 0 ? LayerRect{0, 0, width - 1, height - 1}
                                    : LayerRect{left - 2, top - 1, left + pick(width), top + pick(height)};
    canvas.dirtyValid = 1;
  };
  auto check = [](const Setup& setup, int width, int height, const auto& build, const std::string& what) {
    Fixture composed(setup.workers, width, height), plain(1, width, height);
    for (Fixture* f : {&composed, &plain}) {
      SelectKernels(f->engine.compositor.kernels, setup.level,
                    std::min(setup.isa, f->engine.compositor.cpu.Top()));
      build(*f);
    }
    ASSERT_EQ(composed.Canvas().pixels, plain.Canvas().pixels) << what;
    const int result = ComposeSet(composed.engine, composed.W0(), 0);
    ASSERT_EQ(result, ReferenceCompose(plain.engine, plain.W0(), 0)) << what;
    EXPECT_EQ(composed.Canvas().pixels, plain.Canvas().pixels) << what;
    LayerNode* a = FindLayer(composed.engine, "W0/s", NodeKind::kGroup);
    LayerNode* b = FindLayer(plain.engine, "W0/s", NodeKind::kGroup);
    if (a && b) {
      EXPECT_EQ(a->record->pixels, b->record->pixels) << what;
    }
  };
  // Two scenes where a layer is drawn in pieces around what hides it.
  // The last pixel of an odd sprite keeps the canvas's alpha byte, so the
  // cover under it must still be drawn there (sprite at 1..15 over groups
  // 0..7 and 8..15); a soft sprite cut at 8..15 by an opaque layer keeps
  // its pixel pairs (pixel 7 is the first of a pair, not a last pixel).
  struct Piece {
    int x, w;
    uint32_t pixel;
    bool alpha;
  };
  const std::vector<Piece> pieces[] = {
      {{0, 16, 0xAA112233, false}, {1, 15, 0xFF445566, true}},
      {{0, 24, 0xFF102030, false}, {1, 20, 0x80405060, true}, {8, 8, 0x01020304, false}},
  };
  for (const auto& scene : pieces) {
    for (const Setup& setup : setups) {
      check(setup, 24, 2, [&](Fixture& f) {
        int64_t key = 1;
        for (const Piece& p : scene) {
          std::string name = "W0/p" + std::to_string(key);
          f.Leaf(name.c_str(), key++, p.x, 0, p.w, 2, p.pixel, p.alpha);
        }
        for (uint8_t& b : f.Canvas().pixels) b = 0x5A;
      }, "pieces");
    }
  }
  // A transition over the cover, drawn with it in one pass: the cover's
  // alpha bytes are 255 in some rows and not in others (a fully shown pixel
  // takes its alpha from the cover), the rule runs through hidden, soft and
  // fully shown pixels, and a sprite hides part of both.
  for (const Setup& setup : setups) {
    check(setup, 45, 4, [&](Fixture& f) {
      std::mt19937 rng(9);
      LayerNode* bg = f.Leaf("W0/bg", 1, 0, 0, 45, 4, 0xFF102030);
      for (int y = 1; y < 4; y += 2) {
        for (int x = 0; x < 45; ++x) bg->record->Row(y)[4 * x + 3] = static_cast<uint8_t>(rng());
      }
      LayerNode* rule = f.Leaf("W0/rule", 0, 0, 0, 44, 4, 0);
      for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 44; ++x) rule->record->Row(y)[4 * x] = static_cast<uint8_t>(x * 6 + y);
      }
      rule->record->visible = 0;
      LayerNode* next = f.Leaf("W0/next", 2, 1, 0, 44, 4, 0x00405060);
      for (uint8_t& b : next->record->pixels) b = static_cast<uint8_t>(rng());
      next->record->ruleLayerName = "rule";
      next->record->ruleProgress = 128;
      next->record->ruleVagueness = 64;
      f.Leaf("W0/sprite", 3, 20, 1, 10, 2, 0xFF708090, true);
    }, "transition over the cover");
  }
  for (uint32_t seed = 1; seed <= 120; ++seed) {
    const int width = 9 + static_cast<int>(seed * 37 % 120), height = 3 + static_cast<int>(seed * 5 % 17);
    check(setups[seed % std::size(setups)], width, height, [&](Fixture& f) { build(f, seed, width, height); },
          "seed " + std::to_string(seed));
  }
}

// What the compositor keeps from frame to frame (the facts of a sprite's
// pixels, the steps of a batch) follows a sprite whose pixels change where
// it stands or as it moves, and a sprite deleted and made anew in its place.
TEST(Compose, KeptFactsAndStepsFollowChangedPixels) {
  constexpr int kWide = 40, kHigh = 4;
  auto scene = [](Fixture& f) {
    f.Leaf("W0/bg", 1, 0, 0, kWide, kHigh, 0xFF203040);
    LayerNode* s = f.Leaf("W0/s", 2, 3, 0, 29, kHigh, 0xFF405060, true);
    for (int y = 0; y < kHigh; ++y) {
      uint8_t* px = s->record->Row(y);
      for (int x = 0; x < 4; ++x) px[4 * x + 3] = 0x40;  // a soft left edge
    }
  };
  // A hole in the sprite, where the background shows again.
  auto punch = [](LayerNode* s) {
    for (int y = 0; y < kHigh; ++y) {
      uint8_t* px = s->record->Row(y);
      for (int x = 0; x < 4; ++x) px[4 * x + 3] = 0xFF;
      for (int x = 8; x < 24; ++x) px[4 * x + 3] = 0;
    }
    MarkDirty(s);
  };
  struct Change {
    const char* what;
    void (*apply)(Fixture& f, LayerNode* s);
  };
  const Change changes[] = {
      {"moved", [](Fixture&, LayerNode* s) { s->record->x = 6; }},
      {"in place", [](Fixture&, LayerNode*) {}},
      {"made anew", [](Fixture& f, LayerNode* s) {
         // Another sprite, likely at the freed one's address.
         DeleteLayer(f.engine, s);
         LayerNode* t = f.Leaf("W0/t", 2, 3, 0, 29, kHigh, 0xFF405060, true);
         for (int y = 0; y < kHigh; ++y) t->record->Row(y)[4 * 3 + 3] = 0;
         MarkDirty(t);
       }},
  };
  for (const Change& change : changes) {
    Fixture composed(2, kWide, kHigh), plain(1, kWide, kHigh);
    scene(composed);
    MarkSetDirty(composed.W0());
    composed.Render();
    LayerNode* s = FindLayer(composed.engine, "W0/s", NodeKind::kLeaf);
    punch(s);
    change.apply(composed, s);
    MarkSetDirty(composed.W0());
    ASSERT_EQ(ComposeSet(composed.engine, composed.W0(), 0), 0) << change.what;

    scene(plain);
    s = FindLayer(plain.engine, "W0/s", NodeKind::kLeaf);
    punch(s);
    change.apply(plain, s);
    MarkSetDirty(plain.W0());
    ASSERT_EQ(ReferenceCompose(plain.engine, plain.W0(), 0), 0) << change.what;
    EXPECT_EQ(composed.Canvas().pixels, plain.Canvas().pixels) << change.what;
  }
}

TEST(Workers, RowsAreSplitAsSpecified) {
  Fixture f(4);
  std::vector<std::pair<int, int>> bands(4, {-1, -1});
  RunImageJob(f.engine, ImageJobCode::kBlendOpaque, 3, [&](int worker, int first, int end) {
    bands[static_cast<size_t>(worker)] = {first, end};
  });
  EXPECT_EQ(bands[0], std::make_pair(-1, -1));  // 0..0: no rows, not called
  EXPECT_EQ(bands[1], std::make_pair(0, 1));
  EXPECT_EQ(bands[2], std::make_pair(1, 2));
  EXPECT_EQ(bands[3], std::make_pair(2, 3));
  // The first two workers only (the .qcg streams).
  std::array<std::atomic<int>, 4> calls{};
  RunImageJobOn(f.engine, ImageJobCode::kQcgUnpack, 2, 2, [&](int worker, int, int) { ++calls[static_cast<size_t>(worker)]; });
  EXPECT_EQ(calls[0], 1);
  EXPECT_EQ(calls[1], 1);
  EXPECT_EQ(calls[2] + calls[3], 0);
  // One worker when the settings say so.
  f.engine.workers.allowSeveral = false;
  StartImageWorkers(f.engine);
  EXPECT_EQ(f.engine.workers.count, 1);
  StopImageWorkers(f.engine);
  int rows = 0;
  RunImageJob(f.engine, ImageJobCode::kBlendOpaque, 5, [&](int, int first, int end) { rows += end - first; });
  EXPECT_EQ(rows, 5);  // a stopped pool runs the job on the caller
}

}  // namespace
}  // namespace korvas
