#include "spooler/lan/tcp9100.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "spooler/lan/socket.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/requirement.h"

namespace spooler {
namespace {

using ::testing::EndsWith;
using testing::LoopbackListener;
using ::testing::StartsWith;

std::unique_ptr<LoopbackListener> listen127(const std::string& ip = "127.0.0.1") {
  auto l = LoopbackListener::open(ip);
  EXPECT_TRUE(l) << l.error().message;
  return l ? std::move(*l) : nullptr;
}

std::string allByteValues(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 256) & 0xff);
  return s;
}

TEST(AddressForming, HostAndPort) {
  struct Case {
    std::string host;
    int64_t port;
    std::string want;
  } cases[] = {
      {"192.168.1.50", 9100, "192.168.1.50:9100"},
      {"printer.local", 9101, "printer.local:9101"},
      {"fe80::10", 9100, "[fe80::10]:9100"},
      {"::1", 65535, "[::1]:65535"},
      // A host that already carries a port counts as an IPv6 literal (and will not connect).
      {"192.168.1.50:9100", 9100, "[192.168.1.50:9100]:9100"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(joinHostPort(c.host, c.port), c.want);
    auto back = splitHostPort(c.want);
    ASSERT_TRUE(back) << c.want;
    EXPECT_EQ(back->first, c.host);
    EXPECT_EQ(back->second, std::to_string(c.port));
  }
  EXPECT_FALSE(splitHostPort("127.0.0.1"));
  EXPECT_FALSE(splitHostPort("[::1]"));
}

TEST(TCPSpoolerWrite, SinkReceivesExactBytes) {
  auto sink = listen127();
  ASSERT_TRUE(sink);
  // Larger than the socket buffers, so the write loop has to go round more than once.
  const std::string job = allByteValues(4 << 20);
  auto got = std::async(std::launch::async,
                        [&] { return sink->acceptAndReadAll(std::chrono::seconds(20)); });
  TCPSpooler out("127.0.0.1", sink->port(), std::chrono::seconds(8));
  auto r = out.WriteRaw("doc", job);
  ASSERT_TRUE(r) << r.error().message;
  auto bytes = got.get();
  ASSERT_TRUE(bytes) << bytes.error().message;
  EXPECT_EQ(bytes->size(), job.size());
  EXPECT_TRUE(*bytes == job);  // no gtest diff of 4 MiB
}

TEST(TCPSpoolerWrite, ToIPv6Loopback) {
  // ::1 is formed as [::1]:port; skipped where the machine has no IPv6 loopback.
  auto probe = dialTCP("[::1]:1", std::chrono::milliseconds(500));
  KV_REQUIRE(probe || probe.error().message.find("lookup") != 0) << "no IPv6 loopback";
  auto out = NewTCPSpooler("::1", 1);
  auto r = out->WriteRaw("doc", "x");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message, StartsWith("connect [::1]:1 failed: "));
}

TEST(TCPSpoolerWrite, EmptyDataConnectsAndSucceeds) {
  auto sink = listen127();
  ASSERT_TRUE(sink);
  TCPSpooler out("127.0.0.1", sink->port(), std::chrono::seconds(8));
  auto r = out.WriteRaw("", "");
  ASSERT_TRUE(r) << r.error().message;
  // The connection was made and closed again, carrying nothing.
  auto bytes = sink->acceptAndReadAll(std::chrono::seconds(5));
  ASSERT_TRUE(bytes) << bytes.error().message;
  EXPECT_EQ(*bytes, "");
}

TEST(TCPSpoolerWrite, RefusedConnect) {
  int port;
  {
    auto l = listen127();
    ASSERT_TRUE(l);
    port = l->port();
  }  // closed: nothing listens there now
  TCPSpooler out("127.0.0.1", port, std::chrono::seconds(8));
  auto r = out.WriteRaw("doc", "data");
  ASSERT_FALSE(r);
  const std::string lead = "connect 127.0.0.1:" + std::to_string(port) + " failed";
  EXPECT_THAT(r.error().message, StartsWith(lead + ": "));
  ASSERT_TRUE(r.error().cause);
  EXPECT_FALSE(r.error().cause->message.empty());
}

TEST(TCPSpoolerWrite, HostWithPortDoesNotConnect) {
  TCPSpooler out("127.0.0.1:9100", 9100, std::chrono::seconds(2));
  auto r = out.WriteRaw("doc", "data");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message, StartsWith("connect [127.0.0.1:9100]:9100 failed: "));
}

TEST(TCPSpoolerWrite, SinkThatNeverReadsFailsAtTheDeadline) {
  // The kernel completes the handshake and fills the buffers; nobody ever reads.
  auto sink = listen127();
  ASSERT_TRUE(sink);
  const std::string job(64 << 20, 'x');
  TCPSpooler out("127.0.0.1", sink->port(), std::chrono::milliseconds(300));
  auto r = out.WriteRaw("doc", job);
  ASSERT_FALSE(r);
  const std::string address = "127.0.0.1:" + std::to_string(sink->port());
  const std::string& msg = r.error().message;
  const std::string lead = "write to " + address + " failed after ";
  const std::string tail = "/" + std::to_string(job.size()) + " bytes: i/o timeout";
  ASSERT_THAT(msg, StartsWith(lead));
  ASSERT_THAT(msg, EndsWith(tail));
  const std::string count = msg.substr(lead.size(), msg.size() - lead.size() - tail.size());
  ASSERT_FALSE(count.empty());
  ASSERT_EQ(count.find_first_not_of("0123456789"), std::string::npos) << count;
  // Some bytes went into the socket buffers before the deadline, but not all of them.
  EXPECT_GT(std::stoull(count), 0u);
  EXPECT_LT(std::stoull(count), job.size());
  ASSERT_TRUE(r.error().cause);
  EXPECT_EQ(r.error().cause->message, "i/o timeout");
}

}  // namespace
}  // namespace spooler
