// Collects one request from the bytes of a connection and enforces the size limits before
// anything is handed to a request thread: the header section (request line included) and the
// body, whose size comes from Content-Length and is refused before a byte of it is read.
// It finds the end of the header section exactly as the HTTP parser behind it does (the
// first line that is only CRLF after the request line), so both agree on where a body starts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace webui {

struct RequestLimits {
  size_t maxHeaderBytes = 16 * 1024;
  size_t maxBodyBytes = 64 * 1024;
};

class RequestReader {
 public:
  enum class State { NeedMore, Complete, Refused };

  explicit RequestReader(RequestLimits limits = {}) : limits_(limits) {}

  // Adds bytes that arrived; returns the state after them.
  State feed(std::string_view bytes);
  State state() const { return state_; }
  // The header section is complete (the body may still be outstanding).
  bool headersDone() const { return headerEnd_ != std::string::npos; }
  // True once, when the client waits for "100 Continue" before sending its body.
  bool takeContinue();
  // No byte of a request has arrived yet.
  bool empty() const { return buf_.empty(); }

  // The refusal when state() is Refused: an HTTP status and a message.
  int refusalStatus() const { return refusalStatus_; }
  const std::string& refusalMessage() const { return refusalMessage_; }

  // When Complete: the request's bytes, without an Expect header (already answered). The
  // bytes after it (a pipelined next request) stay and are examined at once.
  std::string takeRequest();

 private:
  void examine();
  void refuse(int status, std::string message);
  bool parseHeaders();

  RequestLimits limits_;
  std::string buf_;
  State state_ = State::NeedMore;
  size_t scanPos_ = 0;    // where the search for the end of the headers goes on
  size_t lineStart_ = 0;  // start of the line being scanned
  size_t headerEnd_ = std::string::npos;
  size_t bodyLen_ = 0;
  bool expectContinue_ = false;
  bool continueSent_ = false;
  int refusalStatus_ = 0;
  std::string refusalMessage_;
};

}  // namespace webui
