// `korvasc lsp`: the language server of the script language, for any editor
// that speaks the Language Server Protocol (JSON-RPC 2.0 over standard input
// and output, each message after a `Content-Length:` header).
//
// What it gives: the compiler's diagnostics while a file is typed (the whole
// title compiled, open buffers in place of the files on disk: the same
// messages as `korvasc check`), going to the definition of a label or a
// variable and finding its references, hover (a command's description and
// parameters from the command table, a variable's declaration, a system
// variable's meaning), completion (commands and keywords at the start of a
// statement, a command's parameter names, labels after `*`, variables) and
// the outline of a file (labels and declarations).
//
// A title is the folder that holds `title.cfg` above the opened file, or
// the file's own folder when there is none (then compiled with an empty
// title configuration).
//
// The server is a value that answers one message at a time
// (`Server::Handle`); `RunLanguageServer` reads and writes the framed
// messages around it and survives damaged input: bad JSON is answered with
// ParseError, a header without a usable Content-Length (or one beyond
// kMaxMessageBytes) with an error, after which the reader looks for the next
// header.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvasc::lsp {

inline constexpr size_t kMaxMessageBytes = size_t{64} << 20;

struct TitleState;
struct OpenDocument;
struct Place;

class Server {
 public:
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Answers one message: the responses and notifications to send, in order.
  void Handle(const nlohmann::json& message, std::vector<nlohmann::json>& out);

  // After the `exit` notification: the process's exit status (0 when a
  // shutdown request came first, else 1).
  bool exited() const { return exited_; }
  int exitStatus() const { return shutdown_ ? 0 : 1; }
  // What the process ends with when its input ends without `exit`.
  int endOfInputStatus() const { return shutdown_ ? 0 : 1; }

 private:
  void Request(const std::string& method, const nlohmann::json& id, const nlohmann::json& params,
               std::vector<nlohmann::json>& out);
  void Notification(const std::string& method, const nlohmann::json& params, std::vector<nlohmann::json>& out);
  nlohmann::json Initialize(const nlohmann::json& params);

  // Documents and titles.
  OpenDocument* Document(const std::string& uri);
  TitleState& TitleOf(const std::string& path);
  void Compile(TitleState& title);
  void Publish(TitleState& title, const std::string& changed, std::vector<nlohmann::json>& out);
  void Changed(const std::string& path, std::vector<nlohmann::json>& out);

  // Requests on a position: Locate finds the title, script, line and byte
  // a request's textDocument and position point at (false when the file
  // is no script of a title).
  bool Locate(const nlohmann::json& params, Place& place);
  std::string UriOf(const TitleState& title, int file) const;
  nlohmann::json Definition(const nlohmann::json& params);
  nlohmann::json References(const nlohmann::json& params);
  nlohmann::json Hover(const nlohmann::json& params);
  nlohmann::json Completion(const nlohmann::json& params);
  nlohmann::json DocumentSymbols(const nlohmann::json& params);

  bool initialized_ = false;
  bool shutdown_ = false;
  bool exited_ = false;
  bool utf8Positions_ = false;
  std::map<std::string, std::unique_ptr<OpenDocument>> documents_;  // by path
  std::map<std::string, std::unique_ptr<TitleState>> titles_;       // by folder
};

// Serves the protocol on two file descriptors until `exit` or the end of
// the input; the process's exit status.
int RunLanguageServer(int input, int output);

}  // namespace korvasc::lsp
