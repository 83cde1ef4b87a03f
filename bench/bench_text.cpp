// The text writer beside FreeType.
//
// A block of 400 Japanese characters typed into a 1200 × 250 layer with
// anti-aliasing (size 24: every glyph drawn at 96 pixels, monochrome, and
// reduced 4 × 4), the whole block at once, beside FreeType rendering the
// same 400 glyphs at the same size from the same font file with nothing
// else. `x_freetype` is the ratio of the two best times (target: at most
// 2). The typed block starts with an empty glyph cache, so a character
// that comes again within the block is drawn from the cache, as in a
// running title's first page; the warm figure keeps the cache across
// blocks, as on every later page.
#include <benchmark/benchmark.h>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "base/text_codec.h"
#include "core/engine.h"
#include "graphics/glyphs.h"
#include "graphics/layer.h"
#include "graphics/text.h"
#include "platform/platform.h"
#include "shell/windows.h"

namespace korvas {
namespace {

constexpr int kSize = 24;
constexpr size_t kCharacters = 400;

const char* const kPassage =
    "春の終わりの夕暮れ、駅前の古い喫茶店で、私は彼女が来るのを待っていた。窓の外では、帰りを急ぐ人々が足早に通り過ぎていく。"
    "約束の時間はとうに過ぎていたが、不思議と腹は立たなかった。「遅れてごめんなさい。」扉の鈴が鳴り、息を切らした彼女が現れた。"
    "手には小さな紙袋を抱えている。「これ、覚えてる？」差し出されたのは、子供の頃に二人で埋めた缶の中にあった、色あせた写真だった。"
    "写っているのは、夏祭りの夜に撮った私たちの姿だ。浴衣を着た彼女は、今と少しも変わらない笑顔を浮かべている。"
    "「どうして、これを今になって？」私が尋ねると、彼女は少しだけ目を伏せて答えた。「引っ越すの。来週には、この町を出ることになったから。」"
    "言葉が見つからなかった。珈琲はすっかり冷めていて、店の奥では時計の針が静かに時を刻んでいる。"
    "「だから、最後にもう一度だけ、あの場所へ行きたいの。一緒に来てくれる？」私は黙ってうなずき、冷めた珈琲を飲み干した。";

// The passage's first 400 characters, all double-byte, in Shift-JIS.
std::string Block() { return Utf8ToSjis(kPassage).substr(0, 2 * kCharacters); }

struct Writer {
  std::unique_ptr<Platform> platform = CreatePlatform(Backend::kHeadless);
  Engine engine{*platform, EngineOptions{}};
  std::string block = Block();

  Writer() {
    engine.windows.slots[0].width = 1280;
    engine.windows.slots[0].height = 720;
    InitLayerTree(engine);
    InitText(engine);
    LayerNode* page = CreateLayer(engine, "W0/page", 1);
    AllocateLayerPixels(engine, *page->record, 1200, 250, "page");
    SetTextTarget(engine, page);
    TextStyle& s = engine.text.state.active;
    s.size = s.glyphHeight = kSize;
    s.antiAlias = 1;
  }
  // Types the block at once; true when all 400 characters were drawn.
  bool Type() {
    TextState& state = engine.text.state;
    ClearTextBuffers(state);
    state.penX = state.penY = 0;
    AppendText(engine, block, TextSource::kLiteral);
    state.instant = true;
    RunPrinter(engine);
    return state.readCode == kCharacters && state.penY > 0;
  }
};

// FreeType alone: the same glyphs from the file the engine's face comes from.
struct FreeTypeAlone {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  std::u32string text;

  explicit FreeTypeAlone(const std::string& family) {
    FcConfig* config = FcInitLoadConfigAndFonts();
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family.c_str()));
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    FcChar8* file = nullptr;
    int index = 0;
    FcPatternGetString(match, FC_FILE, 0, &file);
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    FT_Init_FreeType(&library);
    FT_New_Face(library, reinterpret_cast<const char*>(file), index, &face);
    FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    FcConfigDestroy(config);
    FT_Size_RequestRec size{};
    size.type = FT_SIZE_REQUEST_TYPE_REAL_DIM;
    size.height = 4 * kSize * 64;
    FT_Request_Size(face, &size);
    const std::string sjis = Block();
    for (size_t i = 0; i + 1 < sjis.size(); i += 2) {
      text.push_back(SjisCharToCodepoint(
          static_cast<SjisChar>(static_cast<uint8_t>(sjis[i]) << 8 | static_cast<uint8_t>(sjis[i + 1]))));
    }
  }
  ~FreeTypeAlone() {
    FT_Done_Face(face);
    FT_Done_FreeType(library);
  }
  int Render() {
    int ink = 0;
    for (char32_t c : text) {
      FT_Load_Glyph(face, FT_Get_Char_Index(face, c), FT_LOAD_TARGET_MONO);
      FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO);
      ink += static_cast<int>(face->glyph->bitmap.rows);
    }
    return ink;
  }
};

double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double FreeTypeBest(const std::string& family, int64_t runs) {
  FreeTypeAlone alone(family);
  double best = 1e9;
  for (int64_t i = 0; i < std::max<int64_t>(runs, 5); ++i) {
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(alone.Render());
    best = std::min(best, Seconds(t0));
  }
  return best;
}

std::string FamilyOf(Engine& engine) {
  return SjisToUtf8(engine.text.glyphs.faces.at(static_cast<size_t>(engine.text.state.active.face)).name);
}

void BM_FreeType_BlockGlyphs(benchmark::State& state) {
  Writer writer;
  FreeTypeAlone alone(FamilyOf(writer.engine));
  for (auto _ : state) benchmark::DoNotOptimize(alone.Render());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kCharacters));
}

void TypeBlock(benchmark::State& state, bool coldCache) {
  Writer writer;
  if (!writer.Type()) state.SkipWithError("the block was not typed whole");
  double best = 1e9;
  for (auto _ : state) {
    if (coldCache) ClearGlyphCache(writer.engine);
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(writer.Type());
    best = std::min(best, Seconds(t0));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kCharacters));
  state.counters["x_freetype"] = best / FreeTypeBest(FamilyOf(writer.engine), static_cast<int64_t>(state.iterations()));
}

void BM_Korvas_TypeBlock(benchmark::State& state) { TypeBlock(state, true); }
void BM_Korvas_TypeBlockWarm(benchmark::State& state) { TypeBlock(state, false); }

BENCHMARK(BM_FreeType_BlockGlyphs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Korvas_TypeBlock)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Korvas_TypeBlockWarm)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvas

BENCHMARK_MAIN();
