/*
 * Turns a negative sound failure code into message-box text. It scans a fixed table in which
 * several codes can share one format string, and fills the chosen format with the code made
 * positive. The chained-Ogg code gets a fixed text with no number. Any code found in no row,
 * including every WAV code, falls back to the internal-error text.
 */
#include "audio/sound_failures.h"

#include <array>
#include <climits>
#include <cstdio>
#include <initializer_list>

namespace korvas {
namespace {

struct FailureText {
  std::initializer_list<int32_t> codes;
  const char* text;  // "%d": the positive code
};

// The loop does not stop at a match, so a code listed in two rows would take the later row's text.
const std::array<FailureText, 16> kTexts = {{
    {{kOggHole, kOggBadLink}, "エラー番号：%d\n\noggデコードエラーです。"},
    {{kSoundBufferUnlock}, "エラー番号：%d\n\nサウンドバッファをアンロックできませんでした。"},
    {{kSoundBufferLock}, "エラー番号：%d\n\nサウンドバッファをロックできませんでした。"},
    {{kSoundBufferWrite}, "エラー番号：%d\n\nサウンドバッファに書き込みできませんでした。"},
    {{kSoundRefillSeek, kSoundSeek}, "エラー番号：%d\n\noggファイルをシークできませんでした。"},
    {{kSoundRefillOpen, kSoundSeekOpen}, "エラー番号：%d\n\noggファイルを正しく開けませんでした。"},
    {{kSoundBufferCreate}, "エラー番号：%d\n\nDirectSoundバッファ作成エラーです。"},
    {{kSoundStagingMemory, kSoundCarryMemory}, "エラー番号：%d\n\nDirectSoundバッファが確保できませんでした。"},
    {{kSoundStagingPresent, kSoundCarryPresent}, "エラー番号：%d\n\nDirectSoundバッファエラーです。"},
    {{kSoundOggNoInfo}, "エラー番号：%d\n\noggファイルの詳細を取得できませんでした。"},
    {{kSoundOggNotSeekable}, "エラー番号：%d\n\nシークできないoggファイルでした。"},
    {{kSoundOggNotRecognised}, "エラー番号：%d\n\noggファイルとして正しく認識できませんでした。"},
    {{kSoundFileOpen}, "エラー番号：%d\n\nファイルが開けませんでした。"},
    {{kSoundDataPresent, kSoundResumeNoBuffer, kSoundPauseNoBuffer, kSoundRefillNoBuffer, kSoundTrackNoBuffer,
      kSoundNoBuffer},
     "エラー番号：%d\n\nサウンドバッファがありませんでした。"},
    {{kSoundResumePlay, kSoundStartFromLoaded, kSoundStartFromIdle}, "エラー番号：%d\n\nサウンド再生エラーです。"},
    {{kSoundPauseCursor, kSoundRefillCursor, kSoundTrackCursor}, "エラー番号：%d\n\nサウンド再生位置取得エラーです。"},
}};

constexpr const char* kChainedText = "複数曲連結OGGには対応していません。";
constexpr const char* kInternalText =
    "エラー番号：%d\n\nサウンド関係で内部エラーが発生しました。処理を停止します。\n\n"
    "このエラーが発生した場合、宜しければエラー番号と一緒に\nシステム制作者までご報告いただけますと非常に助かります。";

}  // namespace

std::string SoundFailureMessage(int32_t code) {
  if (code == kSoundOggChained) return kChainedText;
  const char* format = kInternalText;
  for (const FailureText& row : kTexts) {
    for (int32_t c : row.codes) {
      if (c == code) format = row.text;
    }
  }
  char text[1024];
  // INT32_MIN has no positive int32_t, so it is shown as INT32_MAX. Otherwise kSoundSeek (-2020)
  // prints 2020, kWavNoData (-10080) prints 10080 under the internal-error text, and a positive
  // code would print negative. snprintf truncates at 1023 bytes.
  std::snprintf(text, sizeof text, format, code == INT32_MIN ? INT32_MAX : -code);
  return text;
}

}  // namespace korvas
