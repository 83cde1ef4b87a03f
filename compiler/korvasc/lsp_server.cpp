// The language server's answers: documents and titles, diagnostics, and
// the requests on a position. The framing of the messages is in
// lsp_transport.cpp.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "front_end.h"
#include "lsp.h"
#include "lsp_index.h"
#include "lsp_reference.h"
#include "lsp_text.h"

namespace korvasc::lsp {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// JSON-RPC and protocol error codes.
constexpr int kInvalidRequest = -32600;
// These are the standard JSON-RPC codes, plus the protocol's own code for a request sent before
// initialize.
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kServerNotInitialized = -32002;

// Protocol kinds.
constexpr int kSeverityError = 1;
// Values of the protocol's DiagnosticSeverity, CompletionItemKind, SymbolKind and
// TextDocumentSyncKind enums.
constexpr int kSeverityWarning = 2;
constexpr int kCompletionFunction = 3;
constexpr int kCompletionVariable = 6;
constexpr int kCompletionProperty = 10;
constexpr int kCompletionKeyword = 14;
constexpr int kCompletionReference = 18;
constexpr int kSymbolFunction = 12;
constexpr int kSymbolVariable = 13;
constexpr int kSyncIncremental = 2;

json Response(const json& id, json result) { return json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}}; }

json ErrorResponse(const json& id, int code, const std::string& message) {
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

// Gives -1 for any byte that is not a hex digit, which makes PathOfUri keep a `%` that is not
// followed by two hex digits.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// file:///a%20b/c.kvs -> /a b/c.kvs; "" for another scheme.
std::string PathOfUri(const std::string& uri) {
  if (uri.rfind("file://", 0) != 0) return "";
  std::string path;
  for (size_t i = 7; i < uri.size(); ++i) {
    if (uri[i] == '%' && i + 2 < uri.size() && HexValue(uri[i + 1]) >= 0 && HexValue(uri[i + 2]) >= 0) {
      path += static_cast<char>(HexValue(uri[i + 1]) * 16 + HexValue(uri[i + 2]));
      i += 2;
    } else {
      path += uri[i];
    }
  }
  return fs::path(path).lexically_normal().string();
}

// Used for paths with no open document. Every byte outside letters, digits and `/-_.~` becomes an
// uppercase %XX escape, so a space becomes %20.
std::string UriOfPath(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : path) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

// Reads the whole file as bytes. Returns false when the file cannot be opened or a read error
// occurs; an empty file succeeds with an empty `out`.
bool ReadBytes(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// A position parameter as numbers, negative ones as 0.
size_t Number(const json& value) {
  if (value.is_number_unsigned()) return value.get<size_t>();
  if (value.is_number_integer()) return static_cast<size_t>(std::max<int64_t>(0, value.get<int64_t>()));
  return 0;
}

// The end of the word or text that starts at byte `column` (one character
// when it is neither).
size_t TokenEnd(std::string_view line, size_t column) {
  // Gives the end of the span a diagnostic underlines. An identifier runs to its last identifier
  // byte; a string runs to its closing quote inclusive, skipping escaped bytes, or to the line's
  // end when it is unclosed; any other byte spans one UTF-8 sequence. A column past the end gives
  // an empty range at the line's end.
  if (column >= line.size()) return line.size();
  size_t end = column;
  if (IsIdentChar(line[column])) {
    while (end < line.size() && IsIdentChar(line[end])) ++end;
    return end;
  }
  if (line[column] == '"') {
    for (end = column + 1; end < line.size() && line[end] != '"'; ++end) {
      if (line[end] == '\\') ++end;
    }
    return std::min(end + 1, line.size());
  }
  return column + Utf8SequenceLength(static_cast<unsigned char>(line[column]));
}

// The byte where a comment starts in a statement or label line, or npos.
size_t CommentStart(std::string_view line) {
  // Quotes are tracked so that a `;` or `//` inside a string is not taken as a comment; inside a
  // string a backslash skips the next byte.
  bool inText = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (inText) {
      if (c == '\\') ++i;
      else if (c == '"') inText = false;
    } else if (c == '"') {
      inText = true;
    } else if (c == ';' || (c == '/' && i + 1 < line.size() && line[i + 1] == '/')) {
      return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace

// An editor buffer. `starts` holds the byte offset of each line in `text` and has to be recomputed
// with LineStarts after every edit.
struct OpenDocument {
  std::string uri;
  std::string path;
  std::string text;
  std::vector<size_t> starts;
};

// A title: its folder and what its last compilation saw.
struct TitleState {
  std::string folder;
  // False for a folder without title.cfg: only its own scripts belong to
  // it then (never the scripts of every folder below a home folder).
  bool configured = true;
  // Set on every change to any file of the title. Compile clears it and only recompiles while it
  // is set.
  bool dirty = true;
  std::vector<std::string> names;  // the scripts' display names, in the compiler's order
  std::vector<SourceFile> sources;
  SourceFile titleConfig, errorTexts;
  std::vector<DiagnosticRecord> records;
  TitleIndex index;
  // Cleared by each compilation; Locate rebuilds the index on the first position request after
  // that.
  bool indexed = false;
  std::set<std::string> published;  // paths whose diagnostics were last sent non-empty
  // Files on disk as last read, by path: unchanged ones are not read again.
  struct DiskFile {
    // The modification time in nanoseconds and the size at the last read. Both must match for the
    // cached source to be reused.
    int64_t modified = 0;
    int64_t size = -1;
    SourceFile source;
  };
  std::map<std::string, DiskFile> disk;
};

Server::Server() = default;
Server::~Server() = default;

// ---- messages ---------------------------------------------------------------

void Server::Handle(const json& message, std::vector<json>& out) {
  // Anything without a string `method` is either a client response or an invalid message.
  if (!message.is_object() || !message.contains("method") || !message["method"].is_string()) {
    // A response from the client (to nothing it was asked) is ignored.
    if (message.is_object() && message.contains("id") && (message.contains("result") || message.contains("error"))) {
      return;
    }
    // The error echoes the message's id when there is one, else null.
    const json id = message.is_object() && message.contains("id") ? message["id"] : json();
    out.push_back(ErrorResponse(id, kInvalidRequest, "not a JSON-RPC request or notification"));
    return;
  }
  const std::string method = message["method"].get<std::string>();
  const json params = message.contains("params") ? message["params"] : json::object();
  if (message.contains("id")) {
    const json& id = message["id"];
    // An id of any other type cannot be echoed, so the error goes out with a null id.
    if (!id.is_number_integer() && !id.is_string()) {
      out.push_back(ErrorResponse(json(), kInvalidRequest, "a request's id is a number or a text"));
      return;
    }
    // JSON errors from missing or mistyped parameters become InvalidParams for that id instead of
    // ending the server.
    try {
      Request(method, id, params, out);
    } catch (const json::exception& e) {
      out.push_back(ErrorResponse(id, kInvalidParams, std::string("bad parameters: ") + e.what()));
    }
  } else {
    try {
      Notification(method, params, out);
    } catch (const json::exception&) {
      // A notification is never answered, not even when it is malformed.
    }
  }
}

// Checks run in this order: initialize is accepted only once; before it every other request gets
// ServerNotInitialized; after shutdown every request, a second shutdown included, is refused.
void Server::Request(const std::string& method, const json& id, const json& params, std::vector<json>& out) {
  if (method == "initialize") {
    if (initialized_) {
      out.push_back(ErrorResponse(id, kInvalidRequest, "initialize was already received"));
      return;
    }
    initialized_ = true;
    out.push_back(Response(id, Initialize(params)));
    return;
  }
  if (!initialized_) {
    out.push_back(ErrorResponse(id, kServerNotInitialized, "initialize first"));
    return;
  }
  if (shutdown_) {
    out.push_back(ErrorResponse(id, kInvalidRequest, "the server is shutting down"));
    return;
  }
  if (method == "shutdown") {
    shutdown_ = true;
    out.push_back(Response(id, nullptr));
  } else if (method == "textDocument/definition") {
    out.push_back(Response(id, Definition(params)));
  } else if (method == "textDocument/references") {
    out.push_back(Response(id, References(params)));
  } else if (method == "textDocument/hover") {
    out.push_back(Response(id, Hover(params)));
  } else if (method == "textDocument/completion") {
    out.push_back(Response(id, Completion(params)));
  } else if (method == "textDocument/documentSymbol") {
    out.push_back(Response(id, DocumentSymbols(params)));
  } else {
    out.push_back(ErrorResponse(id, kMethodNotFound, "unknown method " + method));
  }
}

void Server::Notification(const std::string& method, const json& params, std::vector<json>& out) {
  // exit is honoured in any state. Other notifications are dropped before initialize and after
  // shutdown.
  if (method == "exit") {
    exited_ = true;
    return;
  }
  if (!initialized_ || shutdown_) return;
  if (method == "textDocument/didOpen") {
    const json& item = params.at("textDocument");
    const std::string uri = item.at("uri").get<std::string>();
    const std::string path = PathOfUri(uri);
    // Non-file URIs are ignored, so such a buffer never joins a title.
    if (path.empty()) return;
    auto doc = std::make_unique<OpenDocument>();
    doc->uri = uri;
    doc->path = path;
    doc->text = item.at("text").get<std::string>();
    doc->starts = LineStarts(doc->text);
    // Opening a path again replaces its earlier buffer.
    documents_[path] = std::move(doc);
    Changed(path, out);
  } else if (method == "textDocument/didChange") {
    OpenDocument* doc = Document(params.at("textDocument").at("uri").get<std::string>());
    if (!doc) return;
    // Ranges arrive in the encoding agreed at initialize.
    const PositionEncoding encoding = utf8Positions_ ? PositionEncoding::kUtf8 : PositionEncoding::kUtf16;
    // Changes apply in order, each against the text the previous one left. That is why line starts
    // are recomputed after each change rather than once at the end.
    for (const json& change : params.at("contentChanges")) {
      const std::string text = change.at("text").get<std::string>();
      // A change with no range replaces the whole buffer.
      if (!change.contains("range")) {
        doc->text = text;
      } else {
        const json& range = change["range"];
        size_t a = TextOffset(doc->text, doc->starts, Number(range.at("start").at("line")),
                              Number(range.at("start").at("character")), encoding);
        size_t b = TextOffset(doc->text, doc->starts, Number(range.at("end").at("line")),
                              Number(range.at("end").at("character")), encoding);
        // A reversed range is swapped rather than rejected.
        if (b < a) std::swap(a, b);
        doc->text.replace(a, b - a, text);
      }
      doc->starts = LineStarts(doc->text);
    }
    Changed(doc->path, out);
  } else if (method == "textDocument/didClose") {
    OpenDocument* doc = Document(params.at("textDocument").at("uri").get<std::string>());
    if (!doc) return;
    const std::string path = doc->path;
    // Once the buffer is gone, the recompile that follows reads this file from disk.
    documents_.erase(path);
    Changed(path, out);
  } else if (method == "textDocument/didSave") {
    OpenDocument* doc = Document(params.at("textDocument").at("uri").get<std::string>());
    // Save carries no text; the recompile reads this file from its open buffer, not from the disk.
    if (doc) Changed(doc->path, out);
  }
  // Every other notification ($/cancelRequest, initialized, settings...)
  // asks for nothing.
}

json Server::Initialize(const json& params) {
  // The client lists the encodings it can take, the one it prefers first;
  // UTF-16 is the protocol's own and the default.
  if (params.is_object() && params.contains("capabilities")) {
    const json& caps = params["capabilities"];
    if (caps.contains("general") && caps["general"].contains("positionEncodings")) {
      const json& encodings = caps["general"]["positionEncodings"];
      // UTF-8 is chosen only when the client lists it first; in every other case positions stay
      // UTF-16.
      utf8Positions_ = encodings.is_array() && !encodings.empty() && encodings[0] == "utf-8";
    }
  }
  // Incremental sync matches the range handling in didChange. The trigger characters open
  // completion after `*` for labels, after a space or `,` for parameters, and after `{` for
  // variables in message lines.
  json capabilities = {
      {"positionEncoding", utf8Positions_ ? "utf-8" : "utf-16"},
      {"textDocumentSync", {{"openClose", true}, {"change", kSyncIncremental}, {"save", {{"includeText", false}}}}},
      {"definitionProvider", true},
      {"referencesProvider", true},
      {"hoverProvider", true},
      {"documentSymbolProvider", true},
      {"completionProvider", {{"triggerCharacters", {"*", " ", "{", ","}}}},
  };
  return json{{"capabilities", capabilities}, {"serverInfo", {{"name", "korvasc"}, {"version", KORVAS_VERSION}}}};
}

// ---- documents and titles ---------------------------------------------------

OpenDocument* Server::Document(const std::string& uri) {
  // Lookup is by the normalised path, so two URIs that decode to the same path share one document.
  auto it = documents_.find(PathOfUri(uri));
  return it == documents_.end() ? nullptr : it->second.get();
}

TitleState& Server::TitleOf(const std::string& path) {
  // Walks up from the file's folder and takes the nearest folder that holds the title file. With
  // none found, the file's own folder becomes an unconfigured title. For example, /g/a/b/x.kvs
  // with the title file in /g/a maps to /g/a.
  const fs::path file(path);
  fs::path folder = file.parent_path();
  std::error_code ec;
  for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
    if (fs::exists(p / kTitleFile, ec)) {
      folder = p;
      break;
    }
    // The root is its own parent, so the walk stops there; the empty check ends it for relative
    // paths.
    if (p == p.parent_path()) break;
  }
  // A title is created once per folder and kept, and `configured` is fixed when it is created.
  auto& title = titles_[folder.string()];
  if (!title) {
    title = std::make_unique<TitleState>();
    title->folder = folder.string();
    title->configured = fs::exists(folder / kTitleFile, ec);
  }
  return *title;
}

void Server::Changed(const std::string& path, std::vector<json>& out) {
  // Every change recompiles the whole title at once and republishes its diagnostics.
  TitleState& title = TitleOf(path);
  title.dirty = true;
  Compile(title);
  Publish(title, path, out);
}

// Compiles the title as `korvasc check` does, with the open documents in
// place of their files.
void Server::Compile(TitleState& title) {
  if (!title.dirty) return;
  title.dirty = false;
  // A recompilation makes the index stale.
  title.indexed = false;
  const fs::path root(title.folder);
  std::error_code ec;
  // The set keeps names unique and sorted, and that order fixes each script's file index.
  std::set<std::string> names;
  auto take = [&](const fs::directory_entry& entry) {
    if (entry.is_regular_file(ec) && entry.path().extension() == kScriptExtension) {
      names.insert(entry.path().lexically_relative(root).generic_string());
    }
  };
  // A configured title takes every script below its folder, skipping folders it may not read; an
  // unconfigured one takes only the scripts directly in it. A directory error ends the listing
  // with what was found so far.
  if (title.configured) {
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      take(*it);
    }
  } else {
    for (auto it = fs::directory_iterator(root, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) take(*it);
  }
  // Open buffers join too, so an unsaved new script counts. A buffer outside the folder, whose
  // relative path starts with `..`, is left out, as is one in a subfolder of an unconfigured
  // title.
  for (const auto& [path, doc] : documents_) {
    const fs::path p(path);
    if (p.extension() != kScriptExtension) continue;
    const fs::path relative = p.lexically_relative(root);
    if (relative.empty() || *relative.begin() == ".." || (!title.configured && relative.has_parent_path())) continue;
    names.insert(relative.generic_string());
  }
  // A file's text: its open document, else the disk (read again only when
  // it changed).
  std::map<std::string, TitleState::DiskFile> disk;
  auto source = [&](const std::string& name, bool& found) -> SourceFile {
    const std::string path = (root / name).lexically_normal().string();
    found = true;
    // An open buffer always wins over the disk and is never cached.
    if (auto it = documents_.find(path); it != documents_.end()) return SourceFromBytes(it->second->text, name);
    struct stat st {};
    // A missing file gives an empty source and clears `found`.
    if (stat(path.c_str(), &st) != 0) {
      found = false;
      return SourceFile{name, {}};
    }
    auto cached = title.disk.find(path);
    const int64_t modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (cached != title.disk.end() && cached->second.modified == modified && cached->second.size == st.st_size) {
      disk[path] = cached->second;
      return cached->second.source;
    }
    std::string bytes;
    if (!ReadBytes(path, bytes)) {
      found = false;
      return SourceFile{name, {}};
    }
    TitleState::DiskFile entry{modified, static_cast<int64_t>(st.st_size), SourceFromBytes(bytes, name)};
    disk[path] = entry;
    return entry.source;
  };
  // Each call overwrites `found`, so haveErrors reflects only the error text file; without that
  // file the compiler gets null instead of an empty source.
  bool found = false;
  title.titleConfig = source(kTitleFile, found);
  title.errorTexts = source(kErrorTextFile, found);
  const bool haveErrors = found;
  title.names.assign(names.begin(), names.end());
  title.sources.clear();
  for (const std::string& name : title.names) title.sources.push_back(source(name, found));
  title.disk = std::move(disk);

  // The program is thrown away; only the diagnostic records are kept from this run.
  Program program;
  Diagnostics diag(nullptr);
  TitleCompiler compiler(program, diag);
  compiler.Run(title.sources, title.titleConfig, haveErrors ? &title.errorTexts : nullptr, title.folder);
  title.records = diag.records();
}

void Server::Publish(TitleState& title, const std::string& changed, std::vector<json>& out) {
  const PositionEncoding encoding = utf8Positions_ ? PositionEncoding::kUtf8 : PositionEncoding::kUtf16;
  std::map<std::string, json> byPath;
  const fs::path root(title.folder);
  for (const DiagnosticRecord& r : title.records) {
    // A line-less error names a file (a script, title.cfg) or the folder:
    // it is shown at the top of that file, else of the title's first script.
    std::string name = r.file;
    auto known = std::find(title.names.begin(), title.names.end(), name);
    // A record naming a file that is neither a known script nor one of the two configuration files
    // is moved to the first script. With no scripts it is dropped.
    if (known == title.names.end() && name != kTitleFile && name != kErrorTextFile) {
      if (title.names.empty()) continue;
      name = title.names[0];
      known = title.names.begin();
    }
    std::string_view line;
    const SourceFile* f = known != title.names.end() ? &title.sources[static_cast<size_t>(known - title.names.begin())]
                          : name == kTitleFile                  ? &title.titleConfig
                                                                : &title.errorTexts;
    if (r.line >= 1 && static_cast<size_t>(r.line) <= f->lines.size()) line = f->lines[static_cast<size_t>(r.line - 1)];
    const int lineNumber = std::max(0, r.line - 1);
    // Columns are bytes: UnitsBefore converts them to the agreed encoding, and the end is where
    // the token at the column ends. For example, a record at byte 6 of `GOTO *start` spans bytes 6
    // to 11, the whole name.
    const size_t start = UnitsBefore(line, r.column, encoding);
    const size_t end = UnitsBefore(line, TokenEnd(line, r.column), encoding);
    const std::string path = (root / name).lexically_normal().string();
    byPath[path].push_back(json{
        {"range", {{"start", {{"line", lineNumber}, {"character", start}}}, {"end", {{"line", lineNumber}, {"character", end}}}}},
        {"severity", r.warning ? kSeverityWarning : kSeverityError},
        {"source", "korvasc"},
        {"message", r.message},
    });
  }
  // The changed file always hears (an empty list says it is clean), and so
  // does every file that had diagnostics before.
  if (!byPath.count(changed)) byPath[changed] = json::array();
  std::set<std::string> published;
  for (const std::string& path : title.published) {
    // Files that had diagnostics last time get an empty list unless they still have some, which
    // clears stale entries in the editor.
    if (!byPath.count(path)) byPath[path] = json::array();
  }
  for (auto& [path, diagnostics] : byPath) {
    auto doc = documents_.find(path);
    // For open files the client's own URI string is reused, so it matches what the editor sent.
    const std::string uri = doc != documents_.end() ? doc->second->uri : UriOfPath(path);
    if (!diagnostics.empty()) published.insert(path);
    out.push_back(json{{"jsonrpc", "2.0"},
                       {"method", "textDocument/publishDiagnostics"},
                       {"params", {{"uri", uri}, {"diagnostics", std::move(diagnostics)}}}});
  }
  // Only paths sent with a non-empty list are remembered for the next publication.
  title.published = std::move(published);
}

// ---- requests on a position -------------------------------------------------

struct Place {
  // Filled by Locate. `text` views a line of the title's stored source, so it stays valid only
  // until that title recompiles.
  TitleState* title = nullptr;
  int file = -1;
  int line = 0;
  std::string_view text;  // the line
  size_t column = 0;      // byte offset in it
  PositionEncoding encoding = PositionEncoding::kUtf16;
};

namespace {

// Converts byte offsets within one line into a protocol range in the agreed encoding.
json Range(std::string_view line, int lineNumber, size_t from, size_t to, PositionEncoding encoding) {
  return json{{"start", {{"line", lineNumber}, {"character", UnitsBefore(line, from, encoding)}}},
              {"end", {{"line", lineNumber}, {"character", UnitsBefore(line, to, encoding)}}}};
}

std::string_view LineText(const SourceFile& f, int line) {
  // A line outside the file gives an empty view, which Locate relies on for the line just past the
  // end.
  return line >= 0 && static_cast<size_t>(line) < f.lines.size() ? std::string_view(f.lines[static_cast<size_t>(line)])
                                                                  : std::string_view();
}

json Markdown(const std::string& text) { return json{{"kind", "markdown"}, {"value", text}}; }

json Item(const std::string& label, int kind, const std::string& detail, const std::string& insert = "") {
  // Empty detail and insertText are left out, so clients show the label and insert it as it
  // stands.
  json item{{"label", label}, {"kind", kind}};
  if (!detail.empty()) item["detail"] = detail;
  if (!insert.empty()) item["insertText"] = insert;
  return item;
}

}  // namespace

// Recompiles the title when it is dirty and builds the index when it is stale, then maps the
// request's position to a script, a line and a byte column.
bool Server::Locate(const json& params, Place& place) {
  const std::string path = PathOfUri(params.at("textDocument").at("uri").get<std::string>());
  if (path.empty()) return false;
  TitleState& title = TitleOf(path);
  Compile(title);
  if (!title.indexed) {
    std::vector<const SourceFile*> files;
    for (const SourceFile& f : title.sources) files.push_back(&f);
    title.index.Build(files);
    title.indexed = true;
  }
  // The file must be one of the title's scripts by relative path, so the title file or a file that
  // was not listed gives false.
  const std::string name = fs::path(path).lexically_relative(title.folder).generic_string();
  auto known = std::find(title.names.begin(), title.names.end(), name);
  if (known == title.names.end()) return false;
  place.title = &title;
  place.file = static_cast<int>(known - title.names.begin());
  place.encoding = utf8Positions_ ? PositionEncoding::kUtf8 : PositionEncoding::kUtf16;
  const SourceFile& source = title.sources[static_cast<size_t>(place.file)];
  const json& position = params.at("position");
  // A line past the end stands for the empty line after the last one.
  const size_t line = std::min(Number(position.at("line")), source.lines.size());
  place.line = static_cast<int>(line);
  place.text = LineText(source, place.line);
  // The character offset is converted from encoding units into a byte offset in the line.
  place.column = OffsetOfUnits(place.text, Number(position.at("character")), place.encoding);
  return true;
}

std::string Server::UriOf(const TitleState& title, int file) const {
  const std::string path =
      (fs::path(title.folder) / title.names[static_cast<size_t>(file)]).lexically_normal().string();
  auto doc = documents_.find(path);
  return doc != documents_.end() ? doc->second->uri : UriOfPath(path);
}

// Null when the cursor is on no indexed name. Otherwise it points at the symbol's first definition
// and spans its name.
json Server::Definition(const json& params) {
  Place place;
  if (!Locate(params, place)) return nullptr;
  const TitleIndex& index = place.title->index;
  const Occurrence* o = index.At(place.file, place.line, place.column);
  if (!o) return nullptr;
  const Symbol& s = index.symbols()[static_cast<size_t>(o->symbol)];
  const SourceFile& target = place.title->sources[static_cast<size_t>(s.file)];
  return json{{"uri", UriOf(*place.title, s.file)},
              {"range", Range(LineText(target, s.line), s.line, s.column, s.column + s.name.size(), place.encoding)}};
}

// The occurrence under the cursor picks the symbol, and the occurrences of every file are then
// scanned in index order. When the client omits includeDeclaration it defaults to true; when it is
// false, every defining occurrence is skipped, repeated label lines included.
json Server::References(const json& params) {
  Place place;
  if (!Locate(params, place)) return nullptr;
  const TitleIndex& index = place.title->index;
  const Occurrence* at = index.At(place.file, place.line, place.column);
  if (!at) return json::array();
  const int symbol = at->symbol;
  bool withDeclaration = true;
  if (params.contains("context") && params["context"].contains("includeDeclaration")) {
    withDeclaration = params["context"]["includeDeclaration"].get<bool>();
  }
  json locations = json::array();
  for (size_t f = 0; f < index.fileCount(); ++f) {
    const SourceFile& source = place.title->sources[f];
    for (const Occurrence& o : index.occurrences(static_cast<int>(f))) {
      if (o.symbol != symbol || (o.definition && !withDeclaration)) continue;
      locations.push_back(json{{"uri", UriOf(*place.title, static_cast<int>(f))},
                               {"range", Range(LineText(source, o.line), o.line, o.column, o.column + o.length,
                                               place.encoding)}});
    }
  }
  return locations;
}

json Server::Hover(const json& params) {
  Place place;
  if (!Locate(params, place)) return nullptr;
  const TitleIndex& index = place.title->index;
  if (const Occurrence* o = index.At(place.file, place.line, place.column)) {
    const Symbol& s = index.symbols()[static_cast<size_t>(o->symbol)];
    // Lines are shown 1-based.
    const std::string where = place.title->names[static_cast<size_t>(s.file)] + ":" + std::to_string(s.line + 1);
    std::string text;
    if (s.kind == SymbolKind::kVariable) {
      text = "```kvs\n" + s.declaration + "\n```\n" + (s.scope < 0 ? "GLOBAL variable" : "variable of this script") +
             ", declared at " + where;
    } else {
      text = "label `*" + s.name + "`, defined at " + where;
    }
    return json{{"contents", Markdown(text)},
                {"range", Range(place.text, place.line, o->column, o->column + o->length, place.encoding)}};
  }
  // For unindexed words the hover falls back to commands, parameters and system variables.
  const std::string_view line = place.text;
  const LineKind kind = Classify(line);
  if (kind != LineKind::kStatement && kind != LineKind::kText) return nullptr;
  // A cursor inside a statement's comment shows nothing; npos means the line has no comment.
  if (kind == LineKind::kStatement && place.column > CommentStart(line)) return nullptr;
  // The word grows both ways from the cursor over identifier bytes. With the cursor at byte 3 of
  // `WAIT time=5`, from is 0 and to is 4, giving `WAIT`.
  size_t from = std::min(place.column, line.size()), to = from;
  while (from > 0 && IsIdentChar(line[from - 1])) --from;
  while (to < line.size() && IsIdentChar(line[to])) ++to;
  if (from == to) return nullptr;
  const std::string word(line.substr(from, to - from));
  std::string text;
  if (kind == LineKind::kStatement) {
    const std::vector<Token> t = LexLine(line);
    const korvas::CommandDef* def = t[0].kind == TokenKind::kIdent ? korvas::FindCommandDef(t[0].text) : nullptr;
    // Only the first token can be the command, and its hover is given when the word starts there.
    if (def && t[0].column == from) {
      text = CommandHover(*def);
    } else if (def) {
      // A parameter hover needs the word to be a token followed by `=`, with its name in the
      // command's parameter list.
      for (size_t i = 1; i + 1 < t.size(); ++i) {
        if (t[i].column != from || t[i].kind != TokenKind::kIdent || !IsOp(t[i + 1], "=")) continue;
        for (const korvas::ParamDef& p : def->params) {
          if (p.name == word) text = ParameterHover(*def, p);
        }
      }
    }
  }
  if (text.empty()) {
    // Any other word falls back to system variables, in statements and message lines alike.
    if (const korvas::SystemVariable* v = korvas::FindSystemVariable(word)) text = SystemVariableHover(*v);
  }
  if (text.empty()) return nullptr;
  return json{{"contents", Markdown(text)}, {"range", Range(line, place.line, from, to, place.encoding)}};
}

json Server::Completion(const json& params) {
  Place place;
  if (!Locate(params, place)) return nullptr;
  const std::string_view line = place.text;
  const size_t column = std::min(place.column, line.size());
  // wordStart is where the partial word before the cursor begins. Everything before it is
  // `prefix`, which decides what is offered.
  size_t wordStart = column;
  while (wordStart > 0 && IsIdentChar(line[wordStart - 1])) --wordStart;
  json items = json::array();
  const TitleIndex& index = place.title->index;
  auto labels = [&] {
    for (const Symbol& s : index.symbols()) {
      if (s.kind == SymbolKind::kLabel) {
        items.push_back(Item(s.name, kCompletionReference, place.title->names[static_cast<size_t>(s.file)] + ":" +
                                                                std::to_string(s.line + 1)));
      }
    }
  };
  auto variables = [&] {
    for (const Symbol& s : index.symbols()) {
      if (s.kind == SymbolKind::kVariable && (s.scope < 0 || s.scope == place.file)) {
        items.push_back(Item(s.name, kCompletionVariable, s.declaration));
      }
    }
    for (const korvas::SystemVariable& v : korvas::SystemVariables()) {
      items.push_back(Item(v.name, kCompletionVariable, SystemVariableSummary(v)));
    }
  };
  const std::string_view prefix = line.substr(0, wordStart);
  const LineKind kind = Classify(line);
  // A label after '*' at a line's start or after GOTO and GOSUB (elsewhere
  // '*' multiplies).
  bool labelStar = false;
  // With the cursor after `st` in `GOTO *st`, the byte before wordStart is `*` and the trimmed
  // text before it is GOTO, so labels are offered.
  if (wordStart > 0 && line[wordStart - 1] == '*') {
    const std::string before = Trim(line.substr(0, wordStart - 1));
    labelStar = before.empty() || before == "GOTO" || before == "GOSUB";
  }
  if (labelStar) {
    labels();
  } else if (kind == LineKind::kText) {
    // Inside the braces of a message line.
    int open = 0;
    // Counts the unescaped braces before the cursor; variables are offered only while one is still
    // open.
    for (size_t i = 0; i < prefix.size(); ++i) {
      if (prefix[i] == '\\') ++i;
      else if (prefix[i] == '{') ++open;
      else if (prefix[i] == '}' && open > 0) --open;
    }
    if (open > 0) variables();
  } else if (kind == LineKind::kBlank || kind == LineKind::kStatement) {
    // After `label="` only labels are offered, whatever the command is.
    if (prefix.ends_with("label=\"")) {
      labels();
      return json{{"isIncomplete", false}, {"items", items}};
    }
    // Inside a comment an empty list is returned.
    if (CommentStart(prefix) != std::string_view::npos) return json{{"isIncomplete", false}, {"items", items}};
    const std::vector<Token> t = LexLine(prefix);
    // Only blanks before the word means a statement starts here. Commands not starting with `_`,
    // keywords starting with an upper-case letter, and this script's variables are offered, but
    // not system variables.
    if (t[0].kind == TokenKind::kEnd) {
      for (const korvas::CommandDef& def : korvas::kCommandDefs) {
        if (def.name.empty() || def.name.front() == '_') continue;
        items.push_back(Item(std::string(def.name), kCompletionFunction, CommandSummary(def.name)));
      }
      for (std::string_view word : Keywords()) {
        if (word.front() >= 'A' && word.front() <= 'Z') items.push_back(Item(std::string(word), kCompletionKeyword, ""));
      }
      for (const Symbol& s : index.symbols()) {
        if (s.kind == SymbolKind::kVariable && (s.scope < 0 || s.scope == place.file)) {
          items.push_back(Item(s.name, kCompletionVariable, s.declaration));
        }
      }
    } else {
      const korvas::CommandDef* def = t[0].kind == TokenKind::kIdent ? korvas::FindCommandDef(t[0].text) : nullptr;
      // After `name=` a value comes; elsewhere on a command's line its
      // parameters not given yet.
      const bool afterEquals = t.size() >= 2 && IsOp(t[t.size() - 2], "=");
      if (def && !afterEquals) {
        std::set<std::string> given;
        // Parameters already written as `name=` are not offered again.
        for (size_t i = 1; i + 1 < t.size(); ++i) {
          if (t[i].kind == TokenKind::kIdent && IsOp(t[i + 1], "=")) given.insert(t[i].text);
        }
        for (const korvas::ParamDef& p : def->params) {
          if (p.name.empty() || given.count(std::string(p.name))) continue;
          // Inserting a parameter also writes its `=`.
          items.push_back(Item(std::string(p.name), kCompletionProperty, ParameterSummary(p), std::string(p.name) + "="));
        }
      }
      variables();
    }
  }
  return json{{"isIncomplete", false}, {"items", items}};
}

json Server::DocumentSymbols(const json& params) {
  // Locate runs with a fixed position of 0,0 only to find the title and the script. The outline is
  // this file's defining occurrences in text order: labels as functions with a `*` prefix,
  // variables with their declaring line as detail.
  const std::string path = PathOfUri(params.at("textDocument").at("uri").get<std::string>());
  if (path.empty()) return json::array();
  json position{{"line", 0}, {"character", 0}};
  json located = params;
  located["position"] = position;
  Place place;
  if (!Locate(located, place)) return json::array();
  const TitleIndex& index = place.title->index;
  const SourceFile& source = place.title->sources[static_cast<size_t>(place.file)];
  json symbols = json::array();
  for (const Occurrence& o : index.occurrences(place.file)) {
    if (!o.definition) continue;
    const Symbol& s = index.symbols()[static_cast<size_t>(o.symbol)];
    const std::string_view line = LineText(source, o.line);
    const bool label = s.kind == SymbolKind::kLabel;
    // Each entry's range covers its whole line, and its selection range covers just the name.
    symbols.push_back(json{{"name", label ? "*" + s.name : s.name},
                           {"kind", label ? kSymbolFunction : kSymbolVariable},
                           {"detail", label ? "label" : Trim(line)},
                           {"range", Range(line, o.line, 0, line.size(), place.encoding)},
                           {"selectionRange", Range(line, o.line, o.column, o.column + o.length, place.encoding)}});
  }
  return symbols;
}

}  // namespace korvasc::lsp
