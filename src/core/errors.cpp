#include "core/errors.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "core/byte_reader.h"
#include "core/engine.h"
#include "core/sjis.h"
#include "core/text_codec.h"
#include "tools/editor_jump.h"

namespace korvas {
namespace {

// Texts built into the engine; they win over a text of the same number in
// the title's error file. Written here in UTF-8 and held in Shift-JIS.
constexpr BuiltinErrorText kBuiltinTexts[] = {
    {100000,
     "KORVAS uses the following libraries.\n\n"
     "zlib - Copyright (C) 1995-2022 Jean-loup Gailly and Mark Adler.\n"
     "This software is provided 'as-is', without any express or implied warranty.\n\n"
     "libpng - Copyright (c) 1995-2022 The PNG Reference Library Authors.\n"
     "This software is provided 'as is', without any express or implied warranty.\n\n"
     "Ogg Vorbis (libogg, libvorbis, vorbisfile) - Copyright (c) 2002-2020 Xiph.org Foundation.\n"
     "Redistribution and use in source and binary forms, with or without modification, are permitted "
     "provided that the conditions of the BSD licence are met. THIS SOFTWARE IS PROVIDED BY THE COPYRIGHT "
     "HOLDERS AND CONTRIBUTORS \"AS IS\" AND ANY EXPRESS OR IMPLIED WARRANTIES ARE DISCLAIMED.\n\n"
     "libjpeg-turbo - This software is based in part on the work of the Independent JPEG Group.\n\n"
     "FreeType - Portions of this software are copyright (C) The FreeType Project (www.freetype.org). "
     "All rights reserved.\n\n"
     "SDL2 - Copyright (C) 1997-2023 Sam Lantinga."},
    {100010, "メモリ不足です。"},
    {104010, "[%s]ファイルを\n読み込めませんでした。"},
    {104030, "メモリ不足のため[%s]ファイルを\n読み込めませんでした。"},
    {104060, "[%s]ファイルが\n存在しません。"},
    {104100, "パックファイル中に破損ファイルが見つかりました。\n\nPacFile = %s\nFile = %s"},
    {104110, "フォルダの数が多すぎます。"},
    {104111, "フォルダの階層が深すぎます。"},
    {104120, "パックファイル仕様が現在の仕様と一致しません。\n\n[%s]"},
    {104130, "パックファイルを同時に扱えるのは %d 個までです。"},
    {104140, "パックファイル内に含まれるファイルが、合計 %d 個を超えました。"},
    {104150, "パックファイル内のファイル\n[%s]が\n重複しています。"},
    {106010, "メモリ不足により\n[%s]ファイルを展開出来ませんでした。"},
    {900040, "[内部エラー]\n\nバッファ不足により\n[%s]ファイルを展開出来ませんでした。"},
    {901040, "[内部エラー]\n\nパックファイル[%s]が\nオープンできませんでした。"},
    // The expression machine's limits (stack, string buffers, text length).
    {900080, "[内部エラー]\n\n式の評価に必要な領域が不足しました。"},
};

constexpr const char* kUnknownNumberText =
    "[内部エラー]\n\nエラー文字列の指定ミスです。\nシステム開発者までお問い合わせください。";
constexpr const char* kLocationPrefix = "[対象ファイル]\n%s\n\n[場所]\n%d 行目\n\n[内容]\n\n";
constexpr const char* kEditButton = "編集(&E)";
constexpr const char* kExitButton = "終了(&X)";

struct SjisTexts {
  std::map<int, std::string> builtins;
  std::string unknown;
  std::string prefix;
};

const SjisTexts& Texts() {
  static const SjisTexts texts = [] {
    SjisTexts t;
    for (const BuiltinErrorText& b : kBuiltinTexts) t.builtins[b.number] = Utf8ToSjis(b.utf8);
    t.unknown = Utf8ToSjis(kUnknownNumberText);
    t.prefix = Utf8ToSjis(kLocationPrefix);
    return t;
  }();
  return texts;
}

// One conversion of a printf format, rendered from a typed argument.
void FormatOne(std::string& out, std::string_view spec, char conversion, const ErrorArg* arg) {
  // Rebuild a safe C format: flags, width and precision as written, our own
  // length modifier for the argument's real type.
  std::string fmt = "%";
  for (char c : spec) {
    if (c == 'l' || c == 'h' || c == 'I' || c == 'L' || c == 'q' || c == 'j' || c == 'z' || c == 't') continue;
    if (c == '6' && !fmt.empty() && fmt.back() == 'I') continue;
    fmt += c;
  }
  char buffer[512];
  int n = 0;
  switch (conversion) {
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X':
    case 'o':
    case 'c': {
      int64_t v = 0;
      if (arg) v = arg->type() == ErrorArg::Type::kReal ? static_cast<int64_t>(arg->real()) : arg->integer();
      if (arg && arg->type() == ErrorArg::Type::kText) {
        out.append(arg->text());
        return;
      }
      if (conversion == 'c') {
        out.push_back(static_cast<char>(v));
        return;
      }
      fmt += "ll";
      fmt += conversion;
      n = std::snprintf(buffer, sizeof buffer, fmt.c_str(), static_cast<long long>(v));
      break;
    }
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G': {
      double v = 0.0;
      if (arg) v = arg->type() == ErrorArg::Type::kReal ? arg->real() : static_cast<double>(arg->integer());
      if (arg && arg->type() == ErrorArg::Type::kText) {
        out.append(arg->text());
        return;
      }
      fmt += conversion;
      n = std::snprintf(buffer, sizeof buffer, fmt.c_str(), v);
      break;
    }
    default: {  // 's' and anything unknown: the argument as text
      std::string text;
      if (arg) {
        switch (arg->type()) {
          case ErrorArg::Type::kText:
            text = arg->text();
            break;
          case ErrorArg::Type::kInteger:
            text = std::to_string(arg->integer());
            break;
          case ErrorArg::Type::kReal:
            text = std::to_string(arg->real());
            break;
        }
      }
      fmt += 's';
      n = std::snprintf(buffer, sizeof buffer, fmt.c_str(), text.c_str());
      if (n >= static_cast<int>(sizeof buffer)) {
        out += text;  // too long for the buffer: the text itself, unpadded
        return;
      }
      break;
    }
  }
  if (n > 0) out.append(buffer, static_cast<size_t>(std::min<int>(n, sizeof buffer - 1)));
}

std::string FormatLocationPrefix(const std::string& file, int line) {
  ErrorArg args[] = {ErrorArg(file), ErrorArg(line)};
  return FormatErrorText(Texts().prefix, args);
}

bool CurrentLocation(Engine& engine, ErrorLocation& location) {
  const Interpreter& interp = engine.interp;
  if (!interp.task || !engine.scripts.listLoaded) return false;
  location.file = std::string(engine.scripts.ScriptName(interp.task->scriptNumber));
  location.line = 1;
  const ScriptCode* code = interp.task->code;
  if (code && interp.instruction >= 0 && static_cast<size_t>(interp.instruction) < code->lines.size()) {
    location.line = code->lines[static_cast<size_t>(interp.instruction)];
  }
  return true;
}

void ShowErrorDialog(Engine& engine, const std::string& message) {
  ErrorReporter& r = engine.errors;
  if (r.dialogShown) return;
  r.dialogShown = true;
  engine.platform.SetCursorVisible(true);

  MessageBoxDesc box;
  box.owner = engine.windows.slots[0].handle;
  box.caption = SjisToUtf8(r.caption);
  box.text = SjisToUtf8(message);
  box.icon = MessageBoxIcon::kError;
  bool canEdit = engine.config.debug != 0 && !r.location.file.empty();
  if (canEdit) {
    box.customButtons = {kEditButton, kExitButton};
    box.defaultButton = 0;
  } else {
    box.customButtons = {kExitButton};
    box.defaultButton = 0;
  }
  for (;;) {
    MessageBoxAnswer answer = engine.platform.ShowMessageBox(box);
    if (!canEdit || answer.customChoice != 0) break;
    // The edit button opens the script in the developer's editor and
    // leaves the dialog open. Without windows nobody could press Exit.
    OpenInEditor(engine, r.location.file, r.location.line);
    if (!engine.platform.HasFeature(PlatformFeature::kWindows)) break;
  }
}

}  // namespace

std::span<const BuiltinErrorText> BuiltinErrorTexts() { return kBuiltinTexts; }

std::string FormatErrorText(std::string_view format, std::span<const ErrorArg> args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      out.push_back(c);
      // A Shift-JIS trail byte may be '%': copy the pair untouched.
      if (IsSjisLeadByte(c) && i + 1 < format.size()) out.push_back(format[++i]);
      continue;
    }
    size_t start = i + 1;
    size_t j = start;
    while (j < format.size() && std::string_view("-+ #0123456789.*lhILqjzt").find(format[j]) != std::string_view::npos) {
      ++j;
    }
    if (j >= format.size()) {
      out.append(format.substr(i));
      break;
    }
    char conversion = format[j];
    if (conversion == '%') {
      out.push_back('%');
      i = j;
      continue;
    }
    std::string_view spec = format.substr(start, j - start);
    if (spec.find('*') != std::string_view::npos) spec = {};  // no widths taken from arguments
    if (conversion == 'n' || conversion == 'p') {
      i = j;  // never write through or print a pointer from a file's format
      continue;
    }
    const ErrorArg* arg = next < args.size() ? &args[next] : nullptr;
    ++next;
    FormatOne(out, spec, conversion, arg);
    i = j;
  }
  return out;
}

// zqbin\zqe.qbn, the error texts (little-endian):
//
//   offset  size  content
//   0       8     header, not examined
//   8       4     C: number of texts (i32)
//   12      4     not examined
//   16      ...   C records: i32 error number, NUL-terminated text (a
//                 printf-style format)
bool ParseErrorTexts(std::map<int32_t, std::string>& texts, std::span<const uint8_t> file) {
  texts.clear();
  ByteReader in(file, 8);
  const int32_t count = in.I32();
  in.Skip(4);
  if (!in.ok() || count < 0 || static_cast<size_t>(count) > in.remaining() / 5) return false;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t number = in.I32();
    std::string_view text = in.CString();
    if (!in.ok()) return false;
    texts.emplace(number, std::string(text));
  }
  return true;
}

int LoadErrorTexts(Engine& engine) {
  constexpr const char* kName = "zqbin\\zqe.qbn";
  std::vector<uint8_t> data;
  if (ReadNamedFile(engine, kName, data) != 0) return -1;
  if (!ParseErrorTexts(engine.errors.texts, data)) {
    engine.errors.texts.clear();
    ReportErrorPlain(engine, 104010, Fatal::kYes, kName);
    return -1;
  }
  return 0;
}

std::string_view ErrorText(const ErrorReporter& reporter, int number) {
  const SjisTexts& texts = Texts();
  if (auto it = texts.builtins.find(number); it != texts.builtins.end()) return it->second;
  if (auto it = reporter.texts.find(number); it != reporter.texts.end()) return it->second;
  return texts.unknown;
}

void ReportErrorWith(Engine& engine, int number, Fatal fatal, Located located, bool formatArgs,
                     std::span<const ErrorArg> args) {
  ErrorReporter& r = engine.errors;
  std::string message;
  if (located == Located::kYes && CurrentLocation(engine, r.location)) {
    message = FormatLocationPrefix(r.location.file, r.location.line);
  } else {
    r.location = ErrorLocation{};
  }
  message += FormatErrorText(ErrorText(r, number), formatArgs ? args : std::span<const ErrorArg>());

  r.lastMessage = message;
  r.lastNumber = number;
  ++r.reportCount;
  r.fatalReported = fatal == Fatal::kYes;
  engine.quit = fatal == Fatal::kYes;
  Trace(engine, "error %d%s", number, fatal == Fatal::kYes ? " (fatal)" : "");
  ShowErrorDialog(engine, message);
}

}  // namespace korvas
