/*
 * Builds the command that opens a script at a given line in the developer's editor. OpenInEditor
 * turns the Shift-JIS script name into a path under the game folder and asks the platform which
 * program is associated with that path. It then starts that program detached, passing the argument
 * words that EditorArguments builds. EditorArguments picks a template by the program's file name
 * and expands it into separate words, so no shell ever parses the result.
 */
#include "devmode/editor_jump.h"

#include <array>

#include "core/engine.h"
#include "base/sjis.h"
#include "base/text_codec.h"
#include "devmode/trace.h"

namespace korvas {
namespace {

// How each editor is told the file and the line: a command line in which
// %c is a double quote, %s the path and %d the line. Words are split at
// blanks outside quotes before the path goes in, so a path with blanks
// stays one argument.
struct EditorForm {
  std::string_view program;
  std::string_view arguments;
};

// Looked up by the program's file name without regard to case. The loop keeps the last match, so a
// name listed twice would take its later form.
constexpr std::array kEditorForms = {
    EditorForm{"apsaly.exe", " /j%d %s"},
    EditorForm{"EmEditor.exe", " %c%s%c /l %d"},
    EditorForm{"Ginnie.exe", " %c%s%c /r%d"},
    EditorForm{"GinnieFE.exe", " %c%s%c /r%d"},
    EditorForm{"Jcref.exe", " %c%s%c /r%d"},
    EditorForm{"JmEdit2.exe", " %c%s%c/%d"},
    EditorForm{"K2Editor.exe", " %s /j%d"},
    EditorForm{"MIW.exe", " %c%s+%d%c"},
    EditorForm{"oseditor2.exe", " /j%d %s"},
    EditorForm{"otbedit.exe", " %s /r%d"},
    EditorForm{"QXW32.exe", " -J%d %c%s%c"},
    EditorForm{"tepa.exe", " /j%d %c%s%c"},
    EditorForm{"TeraPad.exe", " /jl=%d %s"},
    EditorForm{"whinny.exe", " %c%s/%d%c"},
    EditorForm{"WZEDITOR.exe", " %s /j%d"},
    EditorForm{"sakura.exe", " %c%s%c -Y=%d"},
    EditorForm{"hidemaru.exe", " /j%d %c%s%c"},
    // Editors of this system.
    EditorForm{"gedit", " +%d %s"},
    EditorForm{"pluma", " +%d %s"},
    EditorForm{"xed", " +%d %s"},
    EditorForm{"emacs", " +%d %s"},
    EditorForm{"vim", " +%d %s"},
    EditorForm{"gvim", " +%d %s"},
    EditorForm{"nvim", " +%d %s"},
    EditorForm{"nano", " +%d %s"},
    EditorForm{"kate", " -l %d %s"},
    EditorForm{"kwrite", " -l %d %s"},
    EditorForm{"code", " --goto %s:%d"},
    EditorForm{"codium", " --goto %s:%d"},
};
// An editor missing from the table gets the path alone as a single argument.
constexpr std::string_view kPathOnly = " %s";

}  // namespace

std::vector<std::string> EditorArguments(std::string_view program, const std::string& path, int line) {
  // find_last_of gives npos when there is no slash, and npos + 1 wraps to 0, so a bare name is
  // taken whole; "/usr/bin/vim" gives "vim".
  const std::string_view name = program.substr(program.find_last_of("/\\") + 1);
  std::string_view form = kPathOnly;
  for (const EditorForm& f : kEditorForms) {
    if (SjisEqualsNoCase(f.program, name)) form = f.arguments;
  }
  std::vector<std::string> words;
  bool inWord = false, quoted = false;
  for (size_t i = 0; i < form.size(); ++i) {
    const char c = form[i];
    if (c == ' ' && !quoted) {
      inWord = false;
      continue;
    }
    // A %c also opens a word, so "%c%s%c" yields a word even when the path is empty.
    if (!inWord) {
      words.emplace_back();
      inWord = true;
    }
    // A '%' that is the form's last character is kept as plain text.
    if (c != '%' || i + 1 >= form.size()) {
      words.back() += c;
      continue;
    }
    switch (form[++i]) {
      case 'c':
        quoted = !quoted;  // the quotes only hold the word together
        break;
      case 's':
        words.back() += path;
        break;
      case 'd':
        words.back() += std::to_string(line);
        break;
      // Any other letter after '%', '%%' included, is copied as that letter.
      default:
        words.back() += form[i];
        break;
    }
  }
  return words;
}

bool OpenInEditor(Engine& engine, std::string_view fileSjis, int line) {
  // The game folder is joined without adding a separator, so it has to end in one.
  std::string name = SjisToUtf8(fileSjis);
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  const std::string path = engine.process.gameFolder + name;
  // Trailing blanks are trimmed from the association; otherwise the file-name match in
  // EditorArguments would fail and the editor would get only the path.
  std::string program = engine.platform.AssociatedProgram(path);
  while (!program.empty() && program.back() == ' ') program.pop_back();
  if (program.empty()) {
    Trace(engine, "editor: no program is associated with %s", path.c_str());
    return false;
  }
  ProcessOptions options;
  options.detached = true;
  if (!engine.platform.StartProcess(program, EditorArguments(program, path, line), options)) {
    Trace(engine, "editor: %s could not be started", program.c_str());
    return false;
  }
  Trace(engine, "editor: %s opens %s at line %d", program.c_str(), path.c_str(), line);
  return true;
}

}  // namespace korvas
