// `korvasc lsp` driven as an editor drives it: the program started as a
// child with its standard input and output on pipes, framed JSON-RPC
// messages written and read, every answer checked.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text_codec.h"
#include "support/child_process.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Bounds each wait in Next and in Finish, so a server that hangs or stays silent fails the test
// instead of blocking it.
constexpr auto kLimit = std::chrono::seconds(20);

// A title folder of its own, removed at the end.
struct TempTitle {
  fs::path dir;
  // The pid and the test name keep folders apart. Leftovers from an earlier run are removed first.
  // Every title gets a minimal title.cfg.
  explicit TempTitle(const std::string& name) {
    dir = fs::temp_directory_path() / ("korvasc_lsp_" + std::to_string(::getpid()) + "_" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    Write("title.cfg", "title = test\n");
  }
  ~TempTitle() { fs::remove_all(dir); }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir / name, std::ios::binary) << bytes;
  }
  // The same string is sent in requests and compared with the uri fields of the server's answers.
  std::string Uri(const std::string& name) const { return "file://" + (dir / name).string(); }
};

// The editor's side of the pipes.
class Client {
 public:
  // SIGPIPE is ignored so that writing to a server that has exited returns an error, which SendRaw
  // reports, instead of killing the test process.
  Client() {
    signal(SIGPIPE, SIG_IGN);
    int toServer[2], fromServer[2];
    // O_CLOEXEC closes the child's copies on exec. The dup2 copies on 0 and 1 do not carry the
    // flag, so the server keeps only those, and stderr is inherited.
    EXPECT_EQ(pipe2(toServer, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(fromServer, O_CLOEXEC), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(toServer[0], 0);
      dup2(fromServer[1], 1);
      execl(KORVASC_BINARY, KORVASC_BINARY, "lsp", static_cast<char*>(nullptr));
      // Reached only if exec fails. _exit leaves the child without running the parent's
      // destructors or gtest handlers.
      _exit(127);
    }
    // With the child's ends closed here, read returns end of file once the server exits, and the
    // server sees end of input when out_ is closed.
    close(toServer[0]);
    close(fromServer[1]);
    out_ = toServer[1];
    in_ = fromServer[0];
  }
  // If Finish did not reap the server, pid_ is still set and the child is killed and waited for,
  // so no process is left behind.
  ~Client() {
    if (out_ >= 0) close(out_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(in_);
  }

  // write may accept only part of the bytes, so it loops until all are sent. A failing ASSERT
  // returns only from SendRaw.
  void SendRaw(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(out_, bytes.data() + done, bytes.size() - done);
      ASSERT_GT(n, 0) << "the server stopped reading";
      done += static_cast<size_t>(n);
    }
  }
  // Framing as in the language server protocol: Content-Length counts the bytes of the body, then
  // a blank line, then the body. size() counts UTF-8 bytes, not characters.
  void Send(const json& message) {
    const std::string body = message.dump();
    SendRaw("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  // Ids start at 1, which leaves 0 free for Answer to mean "error without an id".
  int Request(const std::string& method, const json& params) {
    const int id = nextId_++;
    Send(json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
    return id;
  }
  void Notify(const std::string& method, const json& params) {
    Send(json{{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
  }

  // The next message from the server (null after the time limit or the end
  // of its output).
  json Next() {
    // One deadline for the whole call: however many partial reads are needed, the total wait stays
    // within kLimit.
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    for (;;) {
      const size_t headerEnd = buffer_.find("\r\n\r\n");
      // A complete message already in buffer_ is returned without reading, so several messages
      // from one read come out one per call.
      if (headerEnd != std::string::npos) {
        // Takes the number after the first ':' in the buffer; "Content-Length: 42" gives 42,
        // because stoul skips the space.
        const size_t length = std::stoul(buffer_.substr(buffer_.find(':') + 1));
        // Reads again until the whole body has arrived.
        if (buffer_.size() >= headerEnd + 4 + length) {
          json m = json::parse(buffer_.substr(headerEnd + 4, length));
          buffer_.erase(0, headerEnd + 4 + length);
          return m;
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return nullptr;
      pollfd p{in_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return nullptr;
      char chunk[65536];
      const ssize_t n = read(in_, chunk, sizeof chunk);
      // 0 means the server closed its output.
      if (n <= 0) return nullptr;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
  // The answer to request `id` (or the error response without an id when
  // `id` is 0); notifications met on the way are kept for Diagnostics.
  json Answer(int id) {
    // Messages without an id are notifications. They are queued in notes_ so that Diagnostics can
    // find those that arrived before this answer.
    for (;;) {
      json m = Next();
      if (m.is_null()) return nullptr;
      if (!m.contains("id")) {
        notes_.push_back(m);
        continue;
      }
      // Id 0 matches responses whose id is null, which the server sends for input it could not
      // read. Any other id fails the test and is skipped.
      if ((id == 0 && m["id"].is_null()) || m["id"] == id) return m;
      ADD_FAILURE() << "unexpected answer " << m.dump();
    }
  }
  // The next diagnostics published for `uri`.
  json Diagnostics(const std::string& uri) {
    // Saved notifications are taken first, in arrival order, then new messages. Anything that is
    // not diagnostics for this uri is dropped, answers included.
    for (;;) {
      json m;
      if (!notes_.empty()) {
        m = notes_.front();
        notes_.pop_front();
      } else {
        m = Next();
      }
      if (m.is_null()) return nullptr;
      if (m.value("method", "") == "textDocument/publishDiagnostics" && m["params"]["uri"] == uri) {
        return m["params"]["diagnostics"];
      }
    }
  }
  // Closes the server's input and waits for it: its exit status.
  int Finish() {
    // Closing out_ ends the server's input. The status is polled every 10 ms until kLimit. On
    // timeout pid_ stays set, so the destructor kills the server.
    close(out_);
    out_ = -1;
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return -1;
      usleep(10000);
    }
    pid_ = -1;
    // A server ended by a signal reports 128 + the signal number, like a shell; -1 means it did
    // not end in time.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  // Descriptors are -1 once closed or before they exist. buffer_ holds bytes read but not yet
  // returned as messages.
  pid_t pid_ = -1;
  int out_ = -1, in_ = -1;
  int nextId_ = 1;
  std::string buffer_;
  std::deque<json> notes_;
};

// Zero-based line and character, as the protocol counts; the command line counts from 1.
json Position(int line, int character) { return json{{"line", line}, {"character", character}}; }
json At(const std::string& uri, int line, int character) {
  return json{{"textDocument", {{"uri", uri}}}, {"position", Position(line, character)}};
}
// A range within one line, from character `from` up to but not including `to`.
json RangeOf(int line, int from, int to) {
  return json{{"start", Position(line, from)}, {"end", Position(line, to)}};
}

using Site = std::tuple<std::string, int, int, int>;  // uri, line, start, end

// A set, so the order of the server's locations does not matter. Only the start line is kept,
// which suits ranges on a single line.
std::set<Site> Sites(const json& locations) {
  std::set<Site> sites;
  for (const json& l : locations) {
    sites.emplace(l["uri"], l["range"]["start"]["line"], l["range"]["start"]["character"], l["range"]["end"]["character"]);
  }
  return sites;
}

// Keeps the server's order; the label completions below compare against an ordered list.
std::vector<std::string> Labels(const json& completion) {
  std::vector<std::string> labels;
  for (const json& item : completion["result"]["items"]) labels.push_back(item["label"]);
  return labels;
}

bool Has(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Zero-based lines: 2 is the GOSUB, 3 is "score += count", 4 is TEXT_STYLE, and 5 is the message
// line, with {score} after two Japanese characters.
constexpr const char* kMain =
    "*SYSTEM_START\n"
    "INT count = 3\n"
    "GOSUB *helper count\n"
    "score += count\n"
    "TEXT_STYLE colour=0\n"
    "残り{score}点\n"
    "END\n";
constexpr const char* kSub =
    "GLOBAL INT score = 0\n"
    "*helper\n"
    "score += ARG_INT[1]\n"
    "RETURN\n";

TEST(LanguageServer, AnswersAWholeEditingSession) {
  TempTitle title("session");
  title.Write("main.kvs", kMain);
  title.Write("sub.kvs", kSub);
  const std::string main = title.Uri("main.kvs"), sub = title.Uri("sub.kvs");
  Client client;

  // A null processId is allowed in initialize.
  json init = client.Answer(client.Request("initialize", {{"processId", nullptr}, {"capabilities", json::object()}}));
  ASSERT_TRUE(init.contains("result")) << init.dump();
  // With no encodings offered by the client, positions count UTF-16 units; the last test offers
  // UTF-8.
  EXPECT_EQ(init["result"]["capabilities"]["positionEncoding"], "utf-16");
  // Sync kind 2 is incremental, which is why every change below sends a range and the replacement
  // text.
  EXPECT_EQ(init["result"]["capabilities"]["textDocumentSync"]["change"], 2);
  client.Notify("initialized", json::object());

  client.Notify("textDocument/didOpen",
                {{"textDocument", {{"uri", main}, {"languageId", "korvas"}, {"version", 1}, {"text", kMain}}}});
  // An empty list shows that main.kvs resolves score and *helper through sub.kvs on disk.
  EXPECT_EQ(client.Diagnostics(main), json::array());

  // A typo (line 4 "score += count" -> "score += cuont"), sent as an edit:
  // the error the compiler gives for the same text, at the same place.
  client.Notify("textDocument/didChange", {{"textDocument", {{"uri", main}, {"version", 2}}},
                                           {"contentChanges", {{{"range", RangeOf(3, 10, 12)}, {"text", "uo"}}}}});
  // Characters 10..12 of "score += count" are "ou", and the edit turns the word into "cuont". The
  // error covers the whole word, characters 9..14.
  const json errors = client.Diagnostics(main);
  ASSERT_EQ(errors.size(), 1u) << errors.dump();
  EXPECT_EQ(errors[0]["range"], RangeOf(3, 9, 14));
  EXPECT_EQ(errors[0]["severity"], 1);
  {
    TempTitle copy("session_check");
    std::string text = kMain;
    text.replace(text.find("+= count"), 8, "+= cuont");
    copy.Write("main.kvs", text);
    copy.Write("sub.kvs", kSub);
    const auto check = korvas::testing::RunProcess({KORVASC_BINARY, "check", copy.dir.string()});
    EXPECT_EQ(check.status, 1);
    const std::string shown = "main.kvs:4:10: error: " + errors[0]["message"].get<std::string>() + "\n";
    EXPECT_EQ(check.errors.substr(0, shown.size()), shown) << check.errors;
  }
  // Swapping the letters back restores "count", and the diagnostics clear.
  client.Notify("textDocument/didChange", {{"textDocument", {{"uri", main}, {"version", 3}}},
                                           {"contentChanges", {{{"range", RangeOf(3, 10, 12)}, {"text", "ou"}}}}});
  EXPECT_EQ(client.Diagnostics(main), json::array());

  // The label GOSUB names, defined in the other script.
  json definition = client.Answer(client.Request("textDocument/definition", At(main, 2, 9)));
  EXPECT_EQ(definition["result"], (json{{"uri", sub}, {"range", RangeOf(1, 1, 7)}})) << definition.dump();

  // Every place the GLOBAL stands, its declaration and a message line's
  // braces (after two Japanese characters) included.
  json params = At(main, 3, 1);
  params["context"] = {{"includeDeclaration", true}};
  json references = client.Answer(client.Request("textDocument/references", params));
  EXPECT_EQ(Sites(references["result"]),
            (std::set<Site>{{sub, 0, 11, 16}, {sub, 2, 0, 5}, {main, 3, 0, 5}, {main, 5, 3, 8}}))
      << references.dump();
  params["context"]["includeDeclaration"] = false;
  // Without the declaration, only the three uses remain.
  EXPECT_EQ(Sites(client.Answer(client.Request("textDocument/references", params))["result"]).size(), 3u);

  // A command: its line of the command table, its parameters with kinds and
  // ranges, its notes.
  json hover = client.Answer(client.Request("textDocument/hover", At(main, 4, 3)));
  const std::string text = hover["result"]["contents"]["value"];
  EXPECT_NE(text.find("**TEXT_STYLE** — edit a text style"), std::string::npos) << text;
  EXPECT_NE(text.find("| `colour` | integer | a colour 0..0xFFFFFF |"), std::string::npos) << text;
  EXPECT_NE(text.find("| `blend` | integer | 0..1 |"), std::string::npos) << text;
  EXPECT_NE(text.find("changes one of eight style slots"), std::string::npos) << text;
  EXPECT_EQ(hover["result"]["range"], RangeOf(4, 0, 10));
  // A variable: its declaration; a system variable: its meaning.
  hover = client.Answer(client.Request("textDocument/hover", At(main, 3, 12)));
  EXPECT_NE(hover["result"]["contents"]["value"].get<std::string>().find("INT count = 3"), std::string::npos);
  hover = client.Answer(client.Request("textDocument/hover", At(sub, 2, 12)));
  EXPECT_NE(hover["result"]["contents"]["value"].get<std::string>().find("**ARG_INT**"), std::string::npos)
      << hover.dump();

  // Completion: the parameters not given yet after a command, commands and
  // keywords at a statement's start, labels after '*'.
  client.Notify("textDocument/didChange", {{"textDocument", {{"uri", main}, {"version", 4}}},
                                           {"contentChanges", {{{"range", RangeOf(6, 0, 0)},
                                                                 {"text", "TEXT_WINDOW mode=1 \nTASK path=\"t\" label=\"helper\"\n"}}}}});
  EXPECT_EQ(client.Diagnostics(main), json::array());
  // Character 19 is just after "TEXT_WINDOW mode=1 ", so mode, which is already given, must not be
  // offered.
  json completion = client.Answer(client.Request("textDocument/completion", At(main, 6, 19)));
  std::vector<std::string> labels = Labels(completion);
  EXPECT_TRUE(Has(labels, "layer") && Has(labels, "advance_key1") && !Has(labels, "mode")) << completion.dump();
  for (const json& item : completion["result"]["items"]) {
    if (item["label"] == "layer") {
      // The insert text ends in '=', so typing continues with the value.
      EXPECT_EQ(item["insertText"], "layer=");
    }
  }
  // Character 0 of the END line is a statement start: commands, keywords and the local variable
  // count are offered.
  labels = Labels(client.Answer(client.Request("textDocument/completion", At(main, 8, 0))));
  EXPECT_TRUE(Has(labels, "TEXT_WINDOW") && Has(labels, "GOSUB") && Has(labels, "count"));
  const std::vector<std::string> allLabels{"SYSTEM_START", "helper"};
  EXPECT_EQ(Labels(client.Answer(client.Request("textDocument/completion", At(main, 2, 7)))), allLabels);
  EXPECT_EQ(Labels(client.Answer(client.Request("textDocument/completion", At(main, 7, 22)))), allLabels);
  // The label of TASK's label="..." is a reference too.
  json taskLabel = client.Answer(client.Request("textDocument/definition", At(main, 7, 24)));
  EXPECT_EQ(taskLabel["result"], (json{{"uri", sub}, {"range", RangeOf(1, 1, 7)}})) << taskLabel.dump();

  // The protocol's kind 13 is Variable and 12 is Function; symbols come in the order they stand in
  // the file.
  json symbols = client.Answer(client.Request("textDocument/documentSymbol", {{"textDocument", {{"uri", sub}}}}));
  ASSERT_EQ(symbols["result"].size(), 2u) << symbols.dump();
  EXPECT_EQ(symbols["result"][0]["name"], "score");
  EXPECT_EQ(symbols["result"][0]["kind"], 13);
  EXPECT_EQ(symbols["result"][0]["selectionRange"], RangeOf(0, 11, 16));
  EXPECT_EQ(symbols["result"][1]["name"], "*helper");
  EXPECT_EQ(symbols["result"][1]["kind"], 12);

  // shutdown answers with a null result. exit after it must end the server with status 0.
  json shutdown = client.Answer(client.Request("shutdown", nullptr));
  EXPECT_TRUE(shutdown.contains("result") && shutdown["result"].is_null()) << shutdown.dump();
  client.Notify("exit", nullptr);
  EXPECT_EQ(client.Finish(), 0);
}

TEST(LanguageServer, SurvivesDamagedMessagesAndCountsUtf16) {
  TempTitle title("hostile");
  // 𠮷 lies outside the Basic Multilingual Plane: two UTF-16 units and four UTF-8 bytes.
  title.Write("main.kvs", "*SYSTEM_START\n𠮷{score}\nEND\n");
  // Written to disk in Shift-JIS and never opened, so the server must read and convert the file
  // itself.
  title.Write("sjis.kvs", korvas::Utf8ToSjis("GLOBAL INT score = 0\n「テスト」{score}です\n「テスト」{missing}\n"
                                              "LAYER name=\"bg\" file=\"nothing\"\n"));
  const std::string main = title.Uri("main.kvs"), sjis = title.Uri("sjis.kvs");
  Client client;
  // Nothing but initialize before initialize.
  EXPECT_EQ(client.Answer(client.Request("textDocument/hover", At(main, 0, 0)))["error"]["code"], -32002);
  // initialize without a processId is still answered with a result.
  ASSERT_TRUE(client.Answer(client.Request("initialize", {{"capabilities", json::object()}}))["result"].is_object());

  // A body that is no JSON, a batch, a request without parameters it needs,
  // an unknown method (request: an error; notification: nothing).
  client.SendRaw("Content-Length: 7\r\n\r\n{bad: }");
  // Each unreadable body gets a null-id error: -32700 for text that is not JSON, -32600 for a
  // batch, -32602 for a hover without its parameters.
  EXPECT_EQ(client.Answer(0)["error"]["code"], -32700);
  client.SendRaw("Content-Length: 5\r\n\r\n[1,2]");
  EXPECT_EQ(client.Answer(0)["error"]["code"], -32600);
  EXPECT_EQ(client.Answer(client.Request("textDocument/hover", json::object()))["error"]["code"], -32602);
  // An unknown notification gets no answer: any reply would arrive before the next answer, and
  // Answer would report it as unexpected.
  client.Notify("korvas/unknownNotification", json::object());
  const int unknown = client.Request("korvas/unknownRequest", json::object());
  json answer = client.Answer(unknown);
  EXPECT_EQ(answer["error"]["code"], -32601) << answer.dump();

  // Headers the reader cannot use: each is answered with an error and the
  // message after it is read as usual.
  for (const std::string damaged : {"Content-Length: 99999999999\r\n\r\n",
                                    "Content-Type: application/json\r\n\r\n{}",
                                    "Content-Length: many\r\n\r\n{}",
                                    "no header at all\r\n\r\n"}) {
    // Each damaged header gets a -32600 error. The request after it must still get its own answer,
    // which shows that reading carries on with the next message.
    client.SendRaw(damaged);
    EXPECT_EQ(client.Answer(0)["error"]["code"], -32600) << damaged;
    const int id = client.Request("korvas/stillThere", json::object());
    EXPECT_EQ(client.Answer(id)["error"]["code"], -32601) << damaged;
  }

  // The Shift-JIS script on disk is compiled with the opened one; its error
  // stands after five Japanese characters and a brace: UTF-16 unit 6.
  client.Notify("textDocument/didOpen", {{"textDocument",
                                          {{"uri", main}, {"languageId", "korvas"}, {"version", 1},
                                           {"text", "*SYSTEM_START\n𠮷{score}\nEND\n"}}}});
  // A missing picture is a warning.
  json errors = client.Diagnostics(sjis);
  ASSERT_EQ(errors.size(), 2u) << errors.dump();
  EXPECT_EQ(errors[0]["range"], RangeOf(2, 6, 13));
  EXPECT_EQ(errors[0]["message"], "undefined variable 'missing'");
  EXPECT_EQ(errors[0]["severity"], 1);
  EXPECT_EQ(errors[1]["range"]["start"]["line"], 3);
  EXPECT_EQ(errors[1]["message"].get<std::string>().rfind("picture 'nothing' is not in the title folder", 0), 0u)
      << errors.dump();
  EXPECT_EQ(errors[1]["severity"], 2);
  // 𠮷 is two UTF-16 units.
  json references = client.Answer(client.Request("textDocument/references", At(main, 1, 3)));
  EXPECT_EQ(Sites(references["result"]), (std::set<Site>{{sjis, 0, 11, 16}, {sjis, 1, 6, 11}, {main, 1, 3, 8}}))
      << references.dump();

  // Positions past the end are clamped: past a line's end is its end (the
  // label's name ends there), past the last line is the empty line after it.
  json definition = client.Answer(client.Request("textDocument/definition", At(main, 0, 9999)));
  EXPECT_EQ(definition["result"], (json{{"uri", main}, {"range", RangeOf(0, 1, 13)}})) << definition.dump();
  json hover = client.Answer(client.Request("textDocument/hover", At(main, 5000, 5000)));
  EXPECT_TRUE(hover.contains("result") && hover["result"].is_null()) << hover.dump();
  EXPECT_TRUE(Has(Labels(client.Answer(client.Request("textDocument/completion", At(main, 5000, 3)))), "GOSUB"));
  // A range wholly past the end is clamped to the end of the document, so "INT late" is appended.
  // The file then has two symbols, the start label and late.
  client.Notify("textDocument/didChange", {{"textDocument", {{"uri", main}, {"version", 2}}},
                                           {"contentChanges", {{{"range", {{"start", Position(40, 2)}, {"end", Position(90, 7)}}},
                                                                {"text", "INT late\n"}}}}});
  EXPECT_EQ(client.Diagnostics(main), json::array());
  json symbols = client.Answer(client.Request("textDocument/documentSymbol", {{"textDocument", {{"uri", main}}}}));
  ASSERT_EQ(symbols["result"].size(), 2u) << symbols.dump();
  EXPECT_EQ(symbols["result"][1]["name"], "late");

  // exit without shutdown: status 1, as the protocol asks.
  client.Notify("exit", nullptr);
  EXPECT_EQ(client.Finish(), 1);
}

TEST(LanguageServer, CountsUtf8BytesWhenTheClientPrefersThem) {
  TempTitle title("utf8");
  const std::string text = "GLOBAL INT score = 0\n*SYSTEM_START\n𠮷{score}\n";
  title.Write("main.kvs", text);
  const std::string main = title.Uri("main.kvs");
  Client client;
  json init = client.Answer(client.Request(
      "initialize", {{"capabilities", {{"general", {{"positionEncodings", {"utf-8", "utf-16"}}}}}}}));
  EXPECT_EQ(init["result"]["capabilities"]["positionEncoding"], "utf-8");
  client.Notify("textDocument/didOpen",
                {{"textDocument", {{"uri", main}, {"languageId", "korvas"}, {"version", 1}, {"text", text}}}});
  // Counted in UTF-8 bytes, 𠮷 takes 0..3 and '{' is byte 4, so score is 5..10, and character 6 is
  // inside it.
  json references = client.Answer(client.Request("textDocument/references", At(main, 2, 6)));
  EXPECT_EQ(Sites(references["result"]), (std::set<Site>{{main, 0, 11, 16}, {main, 2, 5, 10}})) << references.dump();
  client.Answer(client.Request("shutdown", nullptr));
  client.Notify("exit", nullptr);
  EXPECT_EQ(client.Finish(), 0);
}

}  // namespace
