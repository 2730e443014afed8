#include "spooler/lan/lan_scanner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/loopback_listener.h"
#include "tests/support/time_scale.h"

namespace spooler {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::LoopbackListener;

// With network set to false the mask stays empty, which makes the address one that
// localPrivateSubnets skips.
InterfaceAddress v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, bool network = true) {
  InterfaceAddress ia;
  ia.ip = {a, b, c, d};
  if (network) ia.mask = std::vector<uint8_t>{255, 255, 255, 0};
  return ia;
}
// The mask is always set, so a test address built here can be turned down only for its bytes, not
// for lacking a mask.
InterfaceAddress v6(std::vector<uint8_t> ip) {
  InterfaceAddress ia;
  ia.mask = std::vector<uint8_t>(16, 0xff);
  ia.ip = std::move(ip);
  return ia;
}
std::vector<uint8_t> mapped(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a, b, c, d};
}
NetInterface nif(std::string name, std::vector<InterfaceAddress> addrs, bool up = true,
                 bool loopback = false) {
  return {std::move(name), up, loopback, std::move(addrs)};
}
NetInterfaceLister lister(std::vector<NetInterface> list) {
  // The lambda owns a copy of the list, so the lister stays usable after the caller's vector is
  // gone and gives the same answer on each call.
  return [list] { return core::Result<std::vector<NetInterface>>(list); };
}

// The cases sit on both sides of the range edges, such as 172.15 and 172.16 or 172.31 and 172.32,
// where a wrong comparison would show.
TEST(IsPrivateIPv4, Ranges) {
  struct Case {
    std::array<uint8_t, 4> ip;
    bool want;
  } cases[] = {
      {{10, 0, 0, 0}, true},     {{10, 255, 255, 255}, true}, {{11, 0, 0, 1}, false},
      {{172, 15, 0, 1}, false},  {{172, 16, 0, 1}, true},     {{172, 31, 255, 254}, true},
      {{172, 32, 0, 1}, false},  {{192, 168, 0, 1}, true},    {{192, 169, 0, 1}, false},
      {{191, 168, 0, 1}, false}, {{127, 0, 0, 1}, false},     {{8, 8, 8, 8}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isPrivateIPv4(c.ip), c.want)
        << int(c.ip[0]) << "." << int(c.ip[1]) << "." << int(c.ip[2]) << "." << int(c.ip[3]);
}

TEST(LocalPrivateSubnets, Selection) {
  NetInterface failing = nif("broken", {});
  // Replaces the empty address list with an error, which is a different case: the interface exists
  // but its addresses are unknown.
  failing.addresses = core::fail("no addresses");
  InterfaceAddress v4compatible = v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 192, 168, 8, 1});
  InterfaceAddress wide = v4(10, 1, 2, 3);
  // A /16 mask: the expected result is still the single prefix 10.1.2, since the width of the mask
  // plays no part in the selection.
  wide.mask = std::vector<uint8_t>{255, 255, 0, 0};

  struct Case {
    std::string name;
    std::vector<NetInterface> list;
    std::vector<std::string> want;
  } cases[] = {
      {"only loopback", {nif("lo", {v4(127, 0, 0, 1)}, true, true)}, {}},
      {"only public", {nif("eth0", {v4(8, 8, 4, 4)})}, {}},
      {"only IPv6",
       {nif("eth0", {v6({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})})},
       {}},
      {"interface order, repeated prefix added once",
       {nif("eth0", {v4(192, 168, 1, 20)}), nif("wlan0", {v4(10, 0, 5, 7), v4(192, 168, 1, 99)})},
       {"192.168.1", "10.0.5"}},
      {"down interface skipped",
       {nif("eth0", {v4(192, 168, 1, 20)}, false), nif("eth1", {v4(10, 0, 5, 7)})},
       {"10.0.5"}},
      {"loopback-flagged interface skipped",
       {nif("lo", {v4(10, 9, 9, 9)}, true, true), nif("eth0", {v4(172, 16, 4, 1)})},
       {"172.16.4"}},
      {"interface whose addresses cannot be listed skipped",
       {failing, nif("eth0", {v4(192, 168, 3, 3)})},
       {"192.168.3"}},
      {"address without a mask is not a network", {nif("eth0", {v4(192, 168, 1, 5, false)})}, {}},
      {"IPv4-mapped IPv6 taken as IPv4; v4-compatible form is not",
       {nif("eth0", {v6(mapped(192, 168, 7, 9)), v4compatible})},
       {"192.168.7"}},
      {"larger network scanned as its own /24", {nif("eth0", {wide})}, {"10.1.2"}},
      {"fourth private prefix dropped",
       {nif("a", {v4(10, 0, 1, 1), v4(10, 0, 2, 1)}), nif("b", {v4(10, 0, 3, 1), v4(10, 0, 4, 1)})},
       {"10.0.1", "10.0.2", "10.0.3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(localPrivateSubnets(lister(c.list)), c.want);
  }
  // Here the whole listing fails, not one interface, and the result must be an empty list.
  NetInterfaceLister broken = [] {
    return core::Result<std::vector<NetInterface>>(core::fail("x"));
  };
  EXPECT_THAT(localPrivateSubnets(broken), IsEmpty());
}

TEST(ScanLAN9100, HostListAndPort) {
  auto hosts = subnetHosts({"192.168.1", "10.0.5"});
  // Two prefixes of 254 hosts give 508 entries, so index 253 is the last host of the first prefix
  // and 254 the first of the second.
  ASSERT_EQ(hosts.size(), 508u);
  EXPECT_EQ(hosts.front(), "192.168.1.1");
  EXPECT_EQ(hosts[253], "192.168.1.254");
  EXPECT_EQ(hosts[254], "10.0.5.1");
  EXPECT_EQ(hosts.back(), "10.0.5.254");

  struct Case {
    int requested, scanned;
  } ports[] = {{0, 9100}, {-1, 9100}, {65536, 9100}, {65535, 65535}, {1, 1}, {9101, 9101}};
  for (const auto& p : ports) EXPECT_EQ(scanPort(p.requested), p.scanned) << p.requested;
}

TEST(ScanLAN9100, NoPrivateSubnetScansNothing) {
  auto only = lister({nif("lo", {v4(127, 0, 0, 1)}, true, true), nif("eth0", {v4(127, 0, 0, 2)})});
  EXPECT_THAT(ScanLAN9100(core::Context::background(), 9100, only), IsEmpty());
}

// Listeners on a few 127.0.0.x addresses, all on one port.
std::vector<std::unique_ptr<LoopbackListener>> listenersOn(const std::vector<std::string>& ips) {
  std::vector<std::unique_ptr<LoopbackListener>> out;
  // A port that nothing listens on at 127.0.0.1, the one loopback address other programs use.
  int port = 0;
  // The probe lives only for this statement, so its port is free again before the loop opens the
  // real listeners.
  if (auto probe = LoopbackListener::open("127.0.0.1")) port = (*probe)->port();
  for (const auto& ip : ips) {
    auto l = LoopbackListener::open(ip, port);
    EXPECT_TRUE(l) << ip << ": " << l.error().message;
    // A partial set is dropped and an empty one returned, so the callers' size assertion ends the
    // test.
    if (!l) return {};
    // If the probe failed, port is still 0 here; the port of the first listener is then carried
    // over to the rest.
    port = (*l)->port();
    out.push_back(std::move(*l));
  }
  return out;
}

std::vector<std::string> loopbackHosts(int from, int to) {
  std::vector<std::string> hosts;
  for (int n = from; n <= to; ++n) hosts.push_back("127.0.0." + std::to_string(n));
  return hosts;
}

TEST(ScanHosts, FindsExactlyTheListenersSortedAsText) {
  auto sinks = listenersOn({"127.0.0.2", "127.0.0.100", "127.0.0.10"});
  ASSERT_EQ(sinks.size(), 3u);
  const int port = sinks[0]->port();
  auto hits = ScanHosts(core::Context::background(), loopbackHosts(1, 254), port,
                        testsupport::scaled(std::chrono::milliseconds(350)));
  std::vector<std::string> ips;
  for (const auto& h : hits) {
    ips.push_back(h.IP);
    EXPECT_EQ(h.Port, port);
    EXPECT_GE(h.LatencyMS, 0);
  }
  EXPECT_THAT(ips, ElementsAre("127.0.0.10", "127.0.0.100", "127.0.0.2"));
  // Only the connection is tried: each listener saw one connection that carried nothing.
  for (auto& s : sinks) {
    auto got = s->acceptAndReadAll(testsupport::scaled(std::chrono::seconds(5)));
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, "");
  }
}

TEST(ScanHosts, EndedContextConnectsNowhere) {
  auto sinks = listenersOn({"127.0.0.1", "127.0.0.3"});
  ASSERT_EQ(sinks.size(), 2u);
  auto [ctx, cancel] = core::withCancel(core::Context::background());
  // Cancelled before the scan starts: each worker takes one host, sees the ended context and
  // returns without dialling.
  cancel();
  EXPECT_THAT(ScanHosts(ctx, loopbackHosts(1, 254), sinks[0]->port(), std::chrono::seconds(1)),
              IsEmpty());
  // An empty result alone could also mean that hits were thrown away; no pending connection shows
  // that none was made.
  for (auto& s : sinks) EXPECT_FALSE(s->hasPendingConnection());
}

TEST(ScanHosts, NoHosts) {
  // The empty host list returns before the zero time-out is replaced, so no thread is started.
  EXPECT_THAT(ScanHosts(core::Context::background(), {}, 9100, std::chrono::milliseconds(0)),
              IsEmpty());
}

}  // namespace
}  // namespace spooler
