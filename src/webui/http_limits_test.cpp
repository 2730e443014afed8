// The HTTP layer against hostile clients, over raw loopback sockets: sizes refused before the
// body is read, slow clients cut off, the status answered beside many slow sockets, and the
// headers every answer carries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_listener.h"
#include "tests/support/time_scale.h"
#include "webui/http_server.h"

namespace webui {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One raw client connection.
class RawClient {
 public:
  explicit RawClient(int port) : conn_(spooler::testing::connectLoopback("127.0.0.1", port)) {}
  bool connected() const { return conn_ != nullptr; }
  bool send(std::string_view data) { return conn_ && conn_->send(data); }
  // Everything until the server closes the connection or `within` passes.
  std::string readAll(std::chrono::milliseconds within = 10s) {
    std::string out;
    const auto end = Clock::now() + within;
    while (Clock::now() < end && readSome(out)) {
    }
    return out;
  }
  // Reads until one whole answer with a Content-Length body has arrived (after any 100).
  std::string readAnswer(std::chrono::milliseconds within = 10s) {
    std::string out;
    const auto end = Clock::now() + within;
    while (Clock::now() < end) {
      const size_t head = out.find("\r\n\r\n");
      if (head != std::string::npos && out.compare(0, 12, "HTTP/1.1 100") == 0) {
        out.erase(0, head + 4);
        continue;
      }
      if (head != std::string::npos) {
        const size_t cl = out.find("Content-Length: ");
        const size_t len = cl == std::string::npos ? 0 : std::stoul(out.substr(cl + 16));
        if (out.size() >= head + 4 + len) return out;
      }
      if (!readSome(out)) break;
    }
    return out;
  }

 private:
  // Waits up to 100 ms for bytes; false once the server has closed the connection.
  bool readSome(std::string& out) {
    if (!conn_) return false;
    const auto got = conn_->recv(4096, 100ms);
    if (got.timedOut) return true;
    if (got.eof || got.failed) return false;
    out += got.data;
    return true;
  }

  std::unique_ptr<spooler::testing::PeerConn> conn_;
};

int statusOf(const std::string& answer) {
  return answer.size() > 12 && answer.compare(0, 9, "HTTP/1.1 ") == 0
             ? std::stoi(answer.substr(9, 3))
             : 0;
}

class HttpLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HttpLimits limits;
    // The limits under test, stretched with the bounds around them on a busy machine.
    limits.headerTime = testsupport::scaled(1500ms);
    limits.bodyTime = testsupport::scaled(1500ms);
    auto handler = [this](const Request& r) {
      ++handled;
      lastBodySize = r.body.size();
      Response w;
      writeJSON(w, 200, nlohmann::ordered_json{{"ok", true}, {"path", r.path}});
      addSecurityHeaders(w.headers);
      return w;
    };
    auto listening = HttpServer::listen("127.0.0.1:0", handler, limits);
    ASSERT_TRUE(listening) << listening.error().message;
    http = std::move(*listening);
    serving = std::thread([this] { EXPECT_TRUE(http->serve()); });
    host = "Host: 127.0.0.1:" + std::to_string(http->port()) + "\r\n";
  }
  void TearDown() override {
    EXPECT_TRUE(http->shutdown(testsupport::scaled(2s)));
    serving.join();
  }
  std::string post(size_t declared) {
    return "POST /api/config HTTP/1.1\r\n" + host + "Content-Type: application/json\r\n" +
           "Content-Length: " + std::to_string(declared) + "\r\n\r\n";
  }

  std::unique_ptr<HttpServer> http;
  std::thread serving;
  std::string host;
  std::atomic<int> handled{0};
  std::atomic<size_t> lastBodySize{0};
};

TEST_F(HttpLimitsTest, SizesAndFramingAreRefusedBeforeTheBodyIsRead) {
  const std::string okHead = "GET /api/status HTTP/1.1\r\n" + host;
  std::string manyHeaders;
  for (int i = 0; i < 1000; ++i) manyHeaders += "X-" + std::to_string(i) + ": v\r\n";
  std::string tooManyHeaders;
  for (int i = 0; i < 100000 && tooManyHeaders.size() <= 16 * 1024; ++i)
    tooManyHeaders += "X: v\r\n";
  struct Case {
    const char* what;
    std::string request;  // sent as is: a declared body is never sent unless it is here
    int status;
    const char* error = "";
  };
  const Case cases[] = {
      {"body of 64 KiB + 1 declared", post(64 * 1024 + 1), 413,
       "request body too large (the limit is 64 KiB)"},
      {"400 MB declared", post(400u * 1000 * 1000), 413,
       "request body too large (the limit is 64 KiB)"},
      {"body of exactly 64 KiB", post(64 * 1024) + "{}" + std::string(64 * 1024 - 2, ' '), 200},
      {"chunked body",
       "POST /api/config HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n", 411,
       "a request body must be sent with Content-Length"},
      {"two lengths",
       "POST /api/config HTTP/1.1\r\n" + host + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
       400, "invalid Content-Length"},
      {"header line of 17 KiB", okHead + "X-Big: " + std::string(17 * 1024, 'a') + "\r\n\r\n", 431,
       "request header fields too large (the limit is 16 KiB)"},
      {"headers past 16 KiB in many lines", okHead + tooManyHeaders + "\r\n", 431,
       "request header fields too large (the limit is 16 KiB)"},
      {"a thousand headers within 16 KiB", okHead + manyHeaders + "\r\n", 200},
      {"POST without any length", "POST /api/poll-now HTTP/1.1\r\n" + host + "\r\n", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient cli(http->port());
    ASSERT_TRUE(cli.connected());
    cli.send(c.request);
    const std::string answer = cli.readAnswer(testsupport::scaled(5s));
    ASSERT_EQ(statusOf(answer), c.status) << answer.substr(0, 300);
    const std::string body = answer.substr(answer.find("\r\n\r\n") + 4);
    if (c.status != 200) {
      EXPECT_EQ(nlohmann::json::parse(body, nullptr, false), nlohmann::json({{"error", c.error}}));
      EXPECT_THAT(answer, ::testing::HasSubstr("Connection: close\r\n"));
    }
    EXPECT_THAT(answer, ::testing::HasSubstr("X-Frame-Options: DENY\r\n"));
    EXPECT_THAT(answer, ::testing::HasSubstr("X-Content-Type-Options: nosniff\r\n"));
  }
  EXPECT_EQ(handled, 3);
}

TEST_F(HttpLimitsTest, ExpectContinueGetsItsBodyAndPipelinedRequestsAllAnswer) {
  RawClient cli(http->port());
  ASSERT_TRUE(cli.connected());
  cli.send("POST /api/config HTTP/1.1\r\n" + host +
           "Expect: 100-continue\r\nContent-Length: 2\r\n\r\n");
  std::string got = cli.readAll(testsupport::scaled(300ms));
  EXPECT_EQ(got, "HTTP/1.1 100 Continue\r\n\r\n");
  cli.send("{}");
  got = cli.readAnswer(testsupport::scaled(3s));
  EXPECT_EQ(statusOf(got), 200) << got;
  EXPECT_EQ(lastBodySize, 2u);

  // Three requests in one write; the last closes the connection.
  const std::string one = "GET /a HTTP/1.1\r\n" + host + "\r\n";
  cli.send(one + one + "GET /c HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
  got = cli.readAll(testsupport::scaled(3s));
  size_t answers = 0;
  for (size_t p = got.find("HTTP/1.1 200"); p != std::string::npos;
       p = got.find("HTTP/1.1 200", p + 1))
    ++answers;
  EXPECT_EQ(answers, 3u) << got;
  EXPECT_THAT(got, ::testing::HasSubstr("\"path\":\"/c\""));
}

TEST_F(HttpLimitsTest, SlowClientsAreCutOffAndHoldNoThread) {
  // A byte every 100 ms never completes its headers within the limit: 408, then closed.
  RawClient slow(http->port());
  const std::string request =
      "GET /api/status HTTP/1.1\r\n" + host + "X-Slow: " + std::string(100, 'a');
  const auto start = Clock::now();
  std::string answer;
  for (char ch : request) {
    if (!slow.send(std::string(1, ch))) break;
    answer += slow.readAll(100ms);
    if (!answer.empty()) break;
  }
  EXPECT_EQ(statusOf(answer), 408) << answer;
  EXPECT_THAT(answer, ::testing::HasSubstr("request headers did not arrive in time"));
  EXPECT_LT(Clock::now() - start, testsupport::scaled(5s));

  // A body that stops half-way is cut off the same way.
  RawClient halfBody(http->port());
  halfBody.send(post(10) + "{\"a\"");
  answer = halfBody.readAnswer(testsupport::scaled(4s));
  EXPECT_EQ(statusOf(answer), 408) << answer;

  // 200 sockets that send a byte now and then: the status is still answered beside them (a
  // starved server never answers). Generous: each new connection's owner is looked up in the
  // whole TCP table, which Wine builds slowly with 200 connections open, the more so beside
  // other tests.
  std::vector<std::unique_ptr<RawClient>> crowd;
  for (int i = 0; i < 200; ++i) {
    crowd.push_back(std::make_unique<RawClient>(http->port()));
    crowd.back()->send("GET /api/status HTTP/1.1\r\nX: ");
  }
  for (int round = 0; round < 3; ++round) {
    for (auto& c : crowd) c->send("a");
    RawClient cli(http->port());
    cli.send("GET /api/status HTTP/1.1\r\n" + host + "\r\n");
    EXPECT_EQ(statusOf(cli.readAnswer(testsupport::scaled(10s))), 200) << "round " << round;
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(handled, 3);
}

// 64 connections at once, each with a complete request (the page's burst on opening, a
// script's loop): every one is answered. Each new connection's owner is looked up; lookups that
// queue behind one another (Windows builds its whole TCP table per lookup, under Wine slowly
// and one at a time) left most of a burst unanswered for close to a minute.
TEST_F(HttpLimitsTest, EveryConnectionOfABurstIsAnswered) {
  constexpr int kBurst = 64;
  std::vector<std::unique_ptr<RawClient>> burst;
  for (int i = 0; i < kBurst; ++i) {
    burst.push_back(std::make_unique<RawClient>(http->port()));
    ASSERT_TRUE(burst.back()->connected()) << "connection " << i;
  }
  for (auto& c : burst) ASSERT_TRUE(c->send("GET /api/status HTTP/1.1\r\n" + host + "\r\n"));
  // Generous: the whole burst is answered in about a second even under Wine.
  const auto end = Clock::now() + testsupport::scaled(30s);
  std::vector<int> unanswered;
  std::string example;
  for (int i = 0; i < kBurst; ++i) {
    // Past the deadline an answer already there is still read.
    const auto left =
        std::max(100ms, std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
    const std::string answer = burst[i]->readAnswer(left);
    if (statusOf(answer) == 200) continue;
    unanswered.push_back(i);
    if (example.empty()) example = "connection " + std::to_string(i) + ": \"" + answer + "\"";
  }
  EXPECT_TRUE(unanswered.empty()) << unanswered.size() << " of " << kBurst
                                  << " connections got no 200 within 30 s; " << example;
  EXPECT_EQ(handled, kBurst);
}

}  // namespace
}  // namespace webui
