// The front end's entry: the folder walk that finds a title's files (its
// settings, error texts and every script at any depth, numbered by sorted
// path), and the run over several scripts in two passes. The first pass
// gathers every label and every variable name of every script, so a name
// may be used above its declaration and a label in another script; the
// second lowers each script to instructions (lowering.cpp).
#include "compiler.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "error_texts.h"
#include "front_end.h"
#include "title_files.h"

namespace korvasc {

namespace fs = std::filesystem;

bool TitleCompiler::Run(std::vector<SourceFile> sources, const SourceFile& title, const SourceFile* errorTexts,
                        const std::string& titleFolder) {
  ReadTitleConfig(title);
  // The default error texts are installed before the optional error text file is read.
  program_.errorTexts = DefaultErrorTexts();
  if (errorTexts) ReadErrorTexts(*errorTexts);
  if (sources.empty()) diag_.Error(title.displayName, "no scripts (*.kvs) in the source folder");
  // Neither check returns early, so the passes still run and further errors are reported in the
  // same run.
  if (sources.size() > 0xFFFF) diag_.Error(title.displayName, "more than 65535 scripts");
  for (auto& s : sources) {
    auto st = std::make_unique<ScriptState>();
    st->source = std::move(s);
    scripts_.push_back(std::move(st));
  }
  // Every script's first pass finishes before any second pass. This is why a label or variable
  // declared in a later script is already known when an earlier script is lowered.
  for (size_t i = 0; i < scripts_.size(); ++i) FirstPass(static_cast<int>(i));
  NumberLocals();
  DefineSystemVariables();
  for (size_t i = 0; i < scripts_.size(); ++i) SecondPass(static_cast<int>(i));
  // The check is skipped when there are no scripts, since the error is filed against scripts_[0].
  if (!labelSites_.count(kStartLabel) && !scripts_.empty()) {
    diag_.Error(scripts_[0]->source.displayName, std::string("no *") + kStartLabel +
                                                     " label: the engine starts the title there");
  }
  // This is one below the next free variable number, which is the last number handed out.
  program_.highestVariable = nextNumber_ - 1;
  // An empty titleFolder, as CompileSources may pass from memory, skips the resource check.
  if (!titleFolder.empty()) LookForResources(titleFolder);
  return diag_.errorCount() == 0;
}

// Warns of each picture, sound and movie named by a constant that the title
// folder holds neither loose nor in a pack.
void TitleCompiler::LookForResources(const std::string& titleFolder) {
  TitleFiles files(titleFolder);
  std::vector<std::string> tried;
  for (const ResourceName& r : resources_) {
    // Find fills `tried` with the names it looked for; those names are listed in the warning when
    // the resource is missing.
    if (files.Find(r.name, r.kind, program_.config, tried)) continue;
    // Any kind that is neither picture nor sound is reported as a movie.
    const char* what = r.kind == ResourceKind::kPicture ? "picture" : r.kind == ResourceKind::kSound ? "sound" : "movie";
    std::string message = std::string(what) + " '" + r.name + "' is not in the title folder";
    message += r.kind == ResourceKind::kMovie ? " (movies are not read from packs)" : " nor in its packs";
    if (!tried.empty()) {
      message += " (tried";
      for (const std::string& e : tried) message += " " + e;
      message += ")";
    }
    // This is a warning, so Run's result, which counts only errors, is not affected.
    diag_.Warning(scripts_[static_cast<size_t>(r.script)]->source, r.line, r.column, message);
  }
}

void TitleCompiler::FirstPass(int script) {
  // cur_ and line_ give Error its position. cur_ is reset to null once the script is done.
  cur_ = scripts_[static_cast<size_t>(script)].get();
  const auto& lines = cur_->source.lines;
  for (size_t n = 0; n < lines.size(); ++n) {
    line_ = static_cast<int>(n + 1);
    const std::string& text = lines[n];
    LineKind kind = Classify(text);
    if (kind == LineKind::kLabel) {
      // The name starts after the indentation and the one-character label marker, and runs while
      // IsIdentChar holds.
      size_t i = Indent(text) + 1;
      size_t j = i;
      while (j < text.size() && IsIdentChar(text[j])) ++j;
      std::string name = text.substr(i, j - i);
      if (name.empty()) continue;  // reported in the second pass
      // emplace keeps the first site. A repeat reports an error that points back to it, for
      // example "label *x is already defined at a.kvs:12".
      auto [it, fresh] = labelSites_.emplace(name, LabelSite{script, line_});
      if (!fresh) {
        const LabelSite& first = it->second;
        Error(i - 1, "label *" + name + " is already defined at " +
                         scripts_[static_cast<size_t>(first.script)]->source.displayName + ":" +
                         std::to_string(first.line));
      }
    } else if (kind == LineKind::kStatement) {
      std::vector<Token> tokens = LexLine(text);
      // Lines that do not start with an identifier declare nothing, so they are left for the
      // second pass.
      if (tokens.empty() || tokens[0].kind != TokenKind::kIdent) continue;
      if (tokens[0].text == "GLOBAL") {
        DeclareGlobals(tokens);
      } else if (tokens[0].text == "INT" || tokens[0].text == "FLT" || tokens[0].text == "STR") {
        // Names are collected from token 1 onward, after the INT, FLT or STR keyword.
        CollectLocalNames(tokens, 1);
      }
    }
  }
  cur_ = nullptr;
}

namespace {

bool ReadFile(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  // ReadFile returns false when the file cannot be opened or the read sets badbit. It reads the
  // whole file in binary.
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

bool CompileSources(const SourceSet& sources, Program& program, Diagnostics& diag) {
  std::vector<SourceFile> files;
  // Scripts keep the order of sources.scripts, which CompileFolder sorts by path.
  for (const auto& [name, bytes] : sources.scripts) files.push_back(SourceFromBytes(bytes, name));
  SourceFile title = SourceFromBytes(sources.titleConfig, kTitleFile);
  SourceFile errors = SourceFromBytes(sources.errorTexts, kErrorTextFile);
  TitleCompiler c(program, diag);
  // When the error text bytes are empty, null is passed, so only the defaults apply.
  return c.Run(std::move(files), title, sources.errorTexts.empty() ? nullptr : &errors, sources.titleFolder);
}

bool CompileFolder(const std::string& sourceFolder, Program& program, Diagnostics& diag) {
  fs::path root(sourceFolder);
  std::error_code ec;
  // The error_code overloads do not throw, so a path that cannot be examined is reported as "not a
  // folder".
  if (!fs::is_directory(root, ec)) {
    diag.Error(sourceFolder, "not a folder");
    return false;
  }
  SourceSet set;
  set.titleFolder = sourceFolder;
  if (!ReadFile(root / kTitleFile, set.titleConfig)) {
    diag.Error((root / kTitleFile).string(), "the title configuration is missing");
    return false;
  }
  // The title configuration is required, but the error text file is optional, so this read's
  // result is ignored.
  ReadFile(root / kErrorTextFile, set.errorTexts);
  std::vector<std::string> names;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->path().extension() != kScriptExtension) continue;
    // The relative path uses forward slashes, so names and their sorted order are the same on each
    // platform. For example, "main.kvs" sorts before "sub/a.kvs".
    names.push_back(fs::relative(it->path(), root, ec).generic_string());
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string bytes;
    // An unreadable script is reported and skipped, so the remaining scripts are still compiled.
    if (!ReadFile(root / name, bytes)) {
      diag.Error(name, "cannot be read");
      continue;
    }
    set.scripts.emplace_back(name, std::move(bytes));
  }
  // diag.errorCount() is checked here too, so a script that could not be read makes the result
  // false.
  return CompileSources(set, program, diag) && diag.errorCount() == 0;
}

}  // namespace korvasc

