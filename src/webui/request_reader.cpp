/*
 * Cuts the byte stream of a connection into single requests. feed() appends to buf_ and runs
 * examine(), which finds the end of the header section, lets parseHeaders() fix the body length
 * and then waits for that many bytes. Complete and Refused both stop further reading;
 * takeRequest() leaves Complete by resetting the reader and feeding it the bytes left over, while
 * nothing here leads out of Refused.
 */
#include "webui/request_reader.h"

#include <charconv>

#include "core/text.h"

namespace webui {

namespace {

// The result is a view into the argument and lives no longer than its bytes.
std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Rounds down: 65536 gives "64 KiB", and a limit below 1024 reads as "0 KiB".
std::string kib(size_t n) {
  return std::to_string(n / 1024) + " KiB";
}

}  // namespace

RequestReader::State RequestReader::feed(std::string_view bytes) {
  // Bytes fed after Complete or Refused are not stored, so a finished request has to be taken
  // before more is fed.
  if (state_ != State::NeedMore) return state_;
  buf_.append(bytes);
  examine();
  return state_;
}

void RequestReader::refuse(int status, std::string message) {
  state_ = State::Refused;
  refusalStatus_ = status;
  refusalMessage_ = std::move(message);
}

void RequestReader::examine() {
  if (!headersDone()) {
    for (;;) {
      const size_t nl = buf_.find('\n', scanPos_);
      if (nl == std::string::npos) {
        // Only new bytes are searched next time, but lineStart_ stays, so a blank line split
        // between "\r" and "\n" is still recognized.
        scanPos_ = buf_.size();
        break;
      }
      // While lineStart_ is 0 the line is the request line, which cannot end the headers even when
      // it is blank.
      const bool blank = lineStart_ != 0 && nl == lineStart_ + 1 && buf_[lineStart_] == '\r';
      lineStart_ = scanPos_ = nl + 1;
      if (blank) {
        headerEnd_ = nl + 1;
        break;
      }
      if (lineStart_ > limits_.maxHeaderBytes) break;
    }
    // Once the end is found only the header section counts, not body bytes that came along; before
    // that everything buffered is header. A section of exactly the limit passes.
    if ((headersDone() ? headerEnd_ : buf_.size()) > limits_.maxHeaderBytes) {
      refuse(431,
             "request header fields too large (the limit is " + kib(limits_.maxHeaderBytes) + ")");
      return;
    }
    if (!headersDone() || !parseHeaders()) return;
  }
  // More bytes than needed are fine: they belong to the next request and wait in buf_.
  if (buf_.size() >= headerEnd_ + bodyLen_) state_ = State::Complete;
}

// Reads the framing headers the way the parser behind will: lines ending in CRLF, the name
// up to the colon, the value without surrounding blanks.
bool RequestReader::parseHeaders() {
  std::string_view head(buf_.data(), headerEnd_);
  head.remove_prefix(std::min(head.size(), head.find('\n') + 1));  // the request line
  int lengths = 0;
  std::string_view length;
  bool transferEncoding = false;
  while (!head.empty()) {
    const size_t nl = head.find('\n');
    std::string_view line = head.substr(0, nl);
    // headerEnd_ lies just after a line feed, so each remaining line has one and nl is a real
    // position.
    head.remove_prefix(nl + 1);
    if (line.empty() || line.back() != '\r') continue;
    line.remove_suffix(1);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trimBlanks(line.substr(colon + 1));
    if (core::equalFoldAscii(name, "Content-Length")) {
      ++lengths;
      length = value;
    } else if (core::equalFoldAscii(name, "Transfer-Encoding")) {
      transferEncoding = true;
    } else if (core::equalFoldAscii(name, "Expect") &&
               core::equalFoldAscii(value, "100-continue")) {
      expectContinue_ = true;
    }
  }
  // A body without a declared length can only be bounded by reading it: refused.
  if (transferEncoding) {
    refuse(411, "a request body must be sent with Content-Length");
    return false;
  }
  // Two lengths are refused even when they are equal.
  if (lengths > 1) {
    refuse(400, "invalid Content-Length");
    return false;
  }
  if (lengths == 1) {
    unsigned long long n = 0;
    auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), n);
    // "-1" is an invalid argument for an unsigned type and "1x" stops before the x, so both get
    // 400. A number too big for the type is still consumed to its last digit, passes this check
    // and gets 413 below.
    if (length.empty() || ec == std::errc::invalid_argument ||
        end != length.data() + length.size()) {
      refuse(400, "invalid Content-Length");
      return false;
    }
    if (ec == std::errc::result_out_of_range || n > limits_.maxBodyBytes) {
      refuse(413, "request body too large (the limit is " + kib(limits_.maxBodyBytes) + ")");
      return false;
    }
    bodyLen_ = static_cast<size_t>(n);
  }
  if (bodyLen_ == 0) expectContinue_ = false;
  return true;
}

bool RequestReader::takeContinue() {
  // If the whole body came with the headers, the state is already Complete and no 100 is due.
  if (!expectContinue_ || continueSent_ || state_ != State::NeedMore || !headersDone())
    return false;
  continueSent_ = true;
  return true;
}

std::string RequestReader::takeRequest() {
  if (state_ != State::Complete) return {};
  const size_t total = headerEnd_ + bodyLen_;
  std::string request = buf_.substr(0, total);
  if (expectContinue_) {
    // Answered here already; the parser behind would answer it a second time.
    for (size_t pos = request.find('\n') + 1; pos < headerEnd_;) {
      const size_t nl = request.find('\n', pos);
      std::string_view line(request.data() + pos, nl - pos);
      const size_t colon = line.find(':');
      if (colon != std::string_view::npos &&
          core::equalFoldAscii(line.substr(0, colon), "Expect")) {
        request.erase(pos, nl + 1 - pos);
        break;
      }
      pos = nl + 1;
    }
  }
  // The rest must be copied out before the assignment below replaces buf_. Feeding it may make the
  // reader Complete again at once, so the caller should look at the state after each take.
  std::string rest = buf_.substr(total);
  *this = RequestReader(limits_);
  if (!rest.empty()) feed(rest);
  return request;
}

}  // namespace webui
