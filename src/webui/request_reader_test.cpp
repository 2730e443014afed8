/*
 * Feeds the reader whole and split requests and checks state, refusal status and returned bytes.
 * The first test is a table run under tiny limits, the others use the default limits and follow
 * one reader through several calls, where each step depends on the bytes and flags the earlier
 * ones left.
 */
#include "webui/request_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace webui {
namespace {

using State = RequestReader::State;

// extra must consist of whole lines ending in CRLF, because the blank line that ends the headers
// follows it directly.
std::string get(const std::string& extra = "") {
  return "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:1\r\n" + extra + "\r\n";
}

TEST(RequestReader, LimitsAndFramingBeforeAnyBodyIsRead) {
  // 100 header bytes and 10 body bytes, small enough to reach each limit exactly and pass it by
  // one.
  const RequestLimits limits{100, 10};
  struct Case {
    const char* what;
    std::vector<std::string> chunks;
    State state;
    // Zero stands for no refusal expected, and the status is then not compared.
    int status = 0;
  };
  // Left without its blank line, so each row adds its own framing header and closes the section.
  const std::string post = "POST /api/config HTTP/1.1\r\nHost: h\r\n";
  // In the rows at the header limit, the request line with its CRLF takes 16 bytes, "X: " 3 and
  // the two closing CRLFs 4, together 23. So 77 letters make exactly 100 bytes and 78 make 101.
  const Case cases[] = {
      {"whole request in pieces",
       {"GET / HT", "TP/1.1\r\nHo", "st: h\r", "\n\r\n"},
       State::Complete},
      {"headers not ended", {"GET / HTTP/1.1\r\nHost: h\r\n"}, State::NeedMore},
      {"body outstanding", {post + "Content-Length: 5\r\n\r\nab"}, State::NeedMore},
      {"body complete", {post + "Content-Length: 5\r\n\r\n", "abcde"}, State::Complete},
      {"body at the limit", {post + "Content-Length: 10\r\n\r\n0123456789"}, State::Complete},
      {"body over the limit, refused on its length alone",
       {post + "Content-Length: 11\r\n\r\n"},
       State::Refused,
       413},
      {"absurd length",
       {post + "Content-Length: 99999999999999999999999\r\n\r\n"},
       State::Refused,
       413},
      {"two lengths",
       {post + "Content-Length: 1\r\ncontent-length: 2\r\n\r\n"},
       State::Refused,
       400},
      {"length not a number", {post + "Content-Length: 1x\r\n\r\n"}, State::Refused, 400},
      {"negative length", {post + "Content-Length: -1\r\n\r\n"}, State::Refused, 400},
      {"chunked body", {post + "Transfer-Encoding: chunked\r\n\r\n"}, State::Refused, 411},
      {"header section over the limit, unfinished",
       {"GET / HTTP/1.1\r\nX: " + std::string(100, 'a')},
       State::Refused,
       431},
      {"header section over the limit, no line break",
       {std::string(101, 'a')},
       State::Refused,
       431},
      {"header section exactly at the limit",
       {"GET / HTTP/1.1\r\nX: " + std::string(100 - 23, 'a') + "\r\n\r\n"},
       State::Complete},
      {"header section one over",
       {"GET / HTTP/1.1\r\nX: " + std::string(101 - 23, 'a') + "\r\n\r\n"},
       State::Refused,
       431},
      {"many short headers",
       {"GET / HTTP/1.1\r\n", "a:\r\nb:\r\nc:\r\nd:\r\n", "e:\r\n\r\n"},
       State::Complete},
      // The parser behind skips lines without CR and ends at the first bare CRLF line.
      {"bare LF line then CRLF ends the headers",
       {"GET / HTTP/1.1\r\nA: b\n\r\n"},
       State::Complete},
  };
  for (const Case& c : cases) {
    RequestReader r(limits);
    State s = State::NeedMore;
    // Only the state after the last piece is kept, so the earlier pieces may leave any state.
    for (const std::string& chunk : c.chunks) s = r.feed(chunk);
    EXPECT_EQ(s, c.state) << c.what;
    if (c.status) {
      EXPECT_EQ(r.refusalStatus(), c.status) << c.what;
    }
  }
}

TEST(RequestReader, PipelinedRequestsComeOutOneByOne) {
  RequestReader r;
  const std::string body = "POST /api/pair HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}";
  // One feed brings two whole requests and the start of a third. The reader reports the first and
  // holds the rest back.
  ASSERT_EQ(r.feed(get() + body + "GET /ne"), State::Complete);
  EXPECT_EQ(r.takeRequest(), get());
  // takeRequest() has already examined the leftover bytes, so the second request is Complete
  // without another feed.
  EXPECT_EQ(r.state(), State::Complete);
  EXPECT_EQ(r.takeRequest(), body);
  EXPECT_EQ(r.state(), State::NeedMore);
  // "GET /ne" is still buffered, which is why the reader is not empty although it needs more.
  EXPECT_FALSE(r.empty());
  EXPECT_EQ(r.feed("xt HTTP/1.1\r\n\r\n"), State::Complete);
  EXPECT_EQ(r.takeRequest(), "GET /next HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(r.empty());
}

TEST(RequestReader, ExpectContinueIsAnsweredOnceAndRemoved) {
  RequestReader r;
  const std::string head =
      "POST /api/config HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n";
  // Before any header has been read there is nothing to answer.
  EXPECT_FALSE(r.takeContinue());
  ASSERT_EQ(r.feed(head), State::NeedMore);
  EXPECT_TRUE(r.takeContinue());
  // The second call must stay false although the body is still outstanding.
  EXPECT_FALSE(r.takeContinue());
  ASSERT_EQ(r.feed("{}"), State::Complete);
  // The Expect line is gone while the other header and the body are unchanged, so the body still
  // starts right after the blank line.
  EXPECT_EQ(r.takeRequest(), "POST /api/config HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}");

  // Refused on its length: no 100, the client never sends the body.
  RequestReader big;
  // 70000 is above the default body limit of 64 * 1024 = 65536.
  EXPECT_EQ(big.feed("POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 70000\r\n\r\n"),
            State::Refused);
  EXPECT_FALSE(big.takeContinue());
  EXPECT_EQ(big.refusalStatus(), 413);
}

}  // namespace
}  // namespace webui
