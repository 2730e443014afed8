// Scans against hosts that stay silent, inside a network namespace of the test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "spooler/lan/lan_scanner.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/requirement.h"
#include "tests/support/silent_loopback.h"
#include "tests/support/time_scale.h"

namespace spooler {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::LoopbackListener;

constexpr int kPort = 9100;  // free: nothing else lives in the fresh namespace

std::vector<std::string> hostsOf(const std::vector<std::string>& prefixes) {
  return subnetHosts(prefixes);
}

TEST(ScanHostsSilent, SilentHostsAreMisses) {
  std::vector<std::string> ips;
  auto r = testing::runWithSilentLoopback(kPort, {"127.0.0.7", "127.0.0.20"}, [&] {
    auto a = LoopbackListener::open("127.0.0.7", kPort);
    auto b = LoopbackListener::open("127.0.0.20", kPort);
    ASSERT_TRUE(a && b);
    std::vector<std::string> hosts;
    for (int n = 1; n <= 40; ++n) hosts.push_back("127.0.0." + std::to_string(n));
    for (const auto& h : ScanHosts(core::Context::background(), hosts, kPort,
                                   testsupport::scaled(std::chrono::milliseconds(350))))
      ips.push_back(h.IP);
  });
  KV_REQUIRE(r) << "needs network namespaces (root): " << r.error().message;
  EXPECT_THAT(ips, ElementsAre("127.0.0.20", "127.0.0.7"));
}

TEST(ScanHostsSilent, CancelStopsEveryWorker) {
  // 762 silent hosts take twelve rounds of the time-out; the only answering host is the
  // last one in the queue, so a scan that goes on after the cancel would find it.
  auto hosts = hostsOf({"127.0.1", "127.0.2", "127.0.3"});
  std::vector<DiscoveredPrinter> hits;
  bool listened = false;
  auto r = testing::runWithSilentLoopback(kPort, {hosts.back()}, [&] {
    auto last = LoopbackListener::open(hosts.back(), kPort);
    listened = bool(last);
    auto [ctx, cancel] = core::withCancel(core::Context::background());
    std::jthread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      cancel();
    });
    hits = ScanHosts(ctx, hosts, kPort, testsupport::scaled(std::chrono::milliseconds(350)));
  });
  KV_REQUIRE(r) << "needs network namespaces (root): " << r.error().message;
  ASSERT_TRUE(listened);
  EXPECT_THAT(hits, IsEmpty());
}

}  // namespace
}  // namespace spooler
