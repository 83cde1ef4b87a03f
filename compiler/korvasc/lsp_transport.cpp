// The language server's framing: each message is a header of
// `Name: value` lines ending with an empty line (`Content-Length` required,
// `Content-Type` allowed), then that many bytes of JSON.
//
// Damaged input never ends the server by itself. A header without a usable
// Content-Length, a length beyond kMaxMessageBytes, or a header that runs
// on without its empty line is answered with an error, and the reader looks
// for the next `Content-Length:` in what follows (the bytes of a refused
// body are passed over the same way). A body that is no JSON is answered
// with ParseError (-32700).
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>

#include "lsp.h"

namespace korvasc::lsp {

using nlohmann::json;

namespace {

constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr size_t kMaxHeaderBytes = 8192;
constexpr std::string_view kLengthField = "content-length:";

class Channel {
 public:
  Channel(int input, int output) : input_(input), output_(output) {}

  // Reads more input into the buffer; false at its end.
  bool Fill() {
    char chunk[65536];
    for (;;) {
      const ssize_t n = read(input_, chunk, sizeof chunk);
      if (n > 0) {
        buffer_.append(chunk, static_cast<size_t>(n));
        return true;
      }
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
  }

  bool Send(const json& message) {
    const std::string body = message.dump(-1, ' ', false, json::error_handler_t::replace);
    const std::string frame = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    size_t done = 0;
    while (done < frame.size()) {
      const ssize_t n = write(output_, frame.data() + done, frame.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  std::string& buffer() { return buffer_; }

 private:
  int input_, output_;
  std::string buffer_;
};

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Drops the buffer up to the next "Content-Length:" after its first byte,
// keeping only a tail that may be the start of one still arriving.
void Resynchronise(std::string& buffer) {
  const std::string lower = Lower(buffer);
  const size_t next = lower.find(kLengthField, 1);
  if (next != std::string::npos) {
    buffer.erase(0, next);
    return;
  }
  size_t keep = std::min(kLengthField.size() - 1, buffer.size());
  while (keep > 0 && !kLengthField.starts_with(std::string_view(lower).substr(lower.size() - keep))) --keep;
  buffer.erase(0, buffer.size() - keep);
}

json ProtocolError(int code, const std::string& message) {
  return json{{"jsonrpc", "2.0"}, {"id", nullptr}, {"error", {{"code", code}, {"message", message}}}};
}

// What one header gave: the body's length, or a complaint.
struct Header {
  size_t bytes = 0;    // of the header itself, its empty line included
  size_t length = 0;   // of the body
  std::string problem;
};

// Reads a header at the start of `buffer`; false while it is incomplete.
bool ReadHeader(std::string_view buffer, Header& h) {
  size_t pos = 0;
  bool haveLength = false;
  for (;;) {
    const size_t end = buffer.find('\n', pos);
    if (end == std::string_view::npos) {
      if (buffer.size() > kMaxHeaderBytes) {
        h.bytes = 0;
        h.problem = "a message header without its end";
        return true;
      }
      return false;
    }
    std::string_view line = buffer.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = end + 1;
    if (line.empty()) {
      h.bytes = pos;
      if (!haveLength && h.problem.empty()) h.problem = "a message header without Content-Length";
      return true;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      h.problem = "a malformed message header line";
      continue;
    }
    if (Lower(line.substr(0, colon + 1)) != kLengthField) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    size_t length = 0;
    bool ok = !value.empty() && value.size() <= 19;
    for (char c : value) {
      if (c < '0' || c > '9') ok = false;
      else if (ok) length = length * 10 + static_cast<size_t>(c - '0');
    }
    if (!ok) {
      h.problem = "Content-Length is not a number";
    } else if (length > kMaxMessageBytes) {
      h.problem = "a message of " + std::to_string(length) + " bytes is beyond the limit of " +
                  std::to_string(kMaxMessageBytes) + " bytes";
    } else {
      h.length = length;
      haveLength = true;
    }
  }
}

}  // namespace

int RunLanguageServer(int input, int output) {
  // A client that goes away ends the server through a failed write, not a
  // signal.
  signal(SIGPIPE, SIG_IGN);
  Channel channel(input, output);
  Server server;
  std::string& buffer = channel.buffer();
  while (!server.exited()) {
    // Blank lines between messages are passed over.
    const size_t start = buffer.find_first_not_of("\r\n");
    buffer.erase(0, start == std::string::npos ? buffer.size() : start);
    Header h;
    if (!ReadHeader(buffer, h)) {
      if (!channel.Fill()) break;
      continue;
    }
    if (!h.problem.empty()) {
      if (!channel.Send(ProtocolError(kInvalidRequest, h.problem))) break;
      Resynchronise(buffer);
      continue;
    }
    while (buffer.size() < h.bytes + h.length) {
      if (!channel.Fill()) break;
    }
    if (buffer.size() < h.bytes + h.length) break;  // cut off by the end of the input
    const json message = json::parse(buffer.begin() + static_cast<std::ptrdiff_t>(h.bytes),
                                     buffer.begin() + static_cast<std::ptrdiff_t>(h.bytes + h.length), nullptr, false);
    buffer.erase(0, h.bytes + h.length);
    std::vector<json> out;
    if (message.is_discarded()) {
      out.push_back(ProtocolError(kParseError, "the message is not valid JSON"));
    } else {
      server.Handle(message, out);
    }
    bool sent = true;
    for (const json& m : out) sent = sent && channel.Send(m);
    if (!sent) break;
  }
  return server.exited() ? server.exitStatus() : server.endOfInputStatus();
}

}  // namespace korvasc::lsp
