/*
 * Supplies the error texts the compiler writes out. These are the engine's numbered texts, a way
 * to replace or add one by number, and a fixed list of 37 run-time library texts indexed by errno.
 * Texts are held as UTF-8 and converted to Shift-JIS with Utf8ToSjis when handed out.
 */
#include "error_texts.h"

#include <algorithm>

#include "base/error_numbers.h"
#include "base/text_codec.h"

namespace korvasc {
namespace {

// Indexed by errno value. The static_assert pins the count at 37, so that indexes 0 to 36 line up
// with the numbers the header names.
constexpr const char* kErrno[] = {
    "エラーはありません",
    "操作は許可されていません",
    "そのようなファイルやディレクトリはありません",
    "そのようなプロセスはありません",
    "割り込みが発生しました",
    "入出力エラーです",
    "そのようなデバイスやアドレスはありません",
    "引数リストが長すぎます",
    "実行形式のエラーです",
    "ファイル記述子が不正です",
    "子プロセスがありません",
    "リソースが一時的に利用できません",
    "メモリが足りません",
    "アクセスが拒否されました",
    "アドレスが不正です",
    "ブロックデバイスが必要です",
    "デバイスまたはリソースが使用中です",
    "ファイルが存在します",
    "デバイスをまたぐリンクです",
    "そのようなデバイスはありません",
    "ディレクトリではありません",
    "ディレクトリです",
    "引数が不正です",
    "システム全体で開いているファイルが多すぎます",
    "開いているファイルが多すぎます",
    "デバイスに対する不適切な制御です",
    "テキストファイルが使用中です",
    "ファイルが大きすぎます",
    "デバイスに空き領域がありません",
    "不正なシークです",
    "読み込み専用のファイルシステムです",
    "リンクが多すぎます",
    "パイプが壊れています",
    "数値引数が領域外です",
    "結果が大きすぎます",
    "リソースのデッドロックを回避しました",
    "ファイル名が長すぎます",
};
static_assert(std::size(kErrno) == 37);

}  // namespace

std::vector<std::pair<int32_t, std::string>> DefaultErrorTexts() {
  std::vector<std::pair<int32_t, std::string>> out;
  // Every number goes into the file, the engine's built-in texts too (word
  // for word), so a title's file lists every number it may see.
  for (const korvas::ErrorTextEntry& e : korvas::ErrorTextTable()) {
    // The entries come out in the order ErrorTextTable gives them, each converted to Shift-JIS.
    out.emplace_back(e.number, korvas::Utf8ToSjis(e.title));
  }
  return out;
}

// An existing number is overwritten in place, keeping its position, and the list is not re-sorted.
// A new number is appended and the whole list is sorted by number again. Because a match is
// replaced first, this function never adds a second entry for the same number.
void SetErrorText(std::vector<std::pair<int32_t, std::string>>& texts, int32_t number, std::string sjis) {
  for (auto& [n, text] : texts) {
    if (n == number) {
      text = std::move(sjis);
      return;
    }
  }
  texts.emplace_back(number, std::move(sjis));
  std::sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

std::vector<std::string> ErrnoTexts() {
  std::vector<std::string> out;
  // Conversion happens on each call, so the result follows kErrno's order and count exactly.
  for (const char* t : kErrno) out.push_back(korvas::Utf8ToSjis(t));
  return out;
}

}  // namespace korvasc
