#include "spooler/lan/lan_scanner.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <thread>

#include "spooler/lan/socket.h"

namespace spooler {

bool isPrivateIPv4(const std::array<uint8_t, 4>& ip) {
  return ip[0] == 10 || (ip[0] == 172 && ip[1] >= 16 && ip[1] <= 31) ||
         (ip[0] == 192 && ip[1] == 168);
}

namespace {

// A 4-byte address unchanged, a 16-byte one only when it is IPv4-mapped (::ffff:a.b.c.d).
std::optional<std::array<uint8_t, 4>> ipv4Of(const std::vector<uint8_t>& ip) {
  if (ip.size() == 4) return std::array<uint8_t, 4>{ip[0], ip[1], ip[2], ip[3]};
  if (ip.size() != 16) return std::nullopt;
  for (int i = 0; i < 10; ++i)
    if (ip[i] != 0) return std::nullopt;
  if (ip[10] != 0xff || ip[11] != 0xff) return std::nullopt;
  return std::array<uint8_t, 4>{ip[12], ip[13], ip[14], ip[15]};
}

}  // namespace

std::vector<std::string> localPrivateSubnets(const NetInterfaceLister& interfaces) {
  std::vector<std::string> prefixes;
  auto list = interfaces();
  if (!list) return prefixes;
  for (const NetInterface& nif : *list) {
    // An interface whose addresses could not be read is passed over, so the others still count;
    // the check must precede the dereference below.
    if (!nif.up || nif.loopback || !nif.addresses) continue;
    for (const InterfaceAddress& a : *nif.addresses) {
      if (!a.mask) continue;
      auto v4 = ipv4Of(a.ip);
      if (!v4 || !isPrivateIPv4(*v4)) continue;
      std::string p = std::to_string((*v4)[0]) + "." + std::to_string((*v4)[1]) + "." +
                      std::to_string((*v4)[2]);
      // The search keeps the order found, which decides the prefixes that survive the cut to
      // kMaxScanSubnets.
      if (std::find(prefixes.begin(), prefixes.end(), p) == prefixes.end()) prefixes.push_back(p);
    }
  }
  // Every network is scanned as its own /24, so even three of them stay within the UI's wait.
  if (prefixes.size() > kMaxScanSubnets) prefixes.resize(kMaxScanSubnets);
  return prefixes;
}

std::vector<std::string> localPrivateSubnets() {
  return localPrivateSubnets(listNetInterfaces);
}

int scanPort(int requested) {
  return requested < 1 || requested > 65535 ? kDefaultScanPort : requested;
}

std::vector<std::string> subnetHosts(const std::vector<std::string>& prefixes) {
  std::vector<std::string> hosts;
  hosts.reserve(prefixes.size() * 254);
  for (const auto& p : prefixes)
    for (int n = 1; n <= 254; ++n) hosts.push_back(p + "." + std::to_string(n));
  return hosts;
}

std::vector<DiscoveredPrinter> ScanLAN9100(const core::Context& ctx, int port,
                                           const NetInterfaceLister& interfaces) {
  auto prefixes = localPrivateSubnets(interfaces);
  if (prefixes.empty()) return {};
  return ScanHosts(ctx, subnetHosts(prefixes), scanPort(port), kScanConnectTimeout);
}

std::vector<DiscoveredPrinter> ScanLAN9100(const core::Context& ctx, int port) {
  return ScanLAN9100(ctx, port, listNetInterfaces);
}

std::vector<DiscoveredPrinter> ScanHosts(const core::Context& ctx,
                                         const std::vector<std::string>& hosts, int port,
                                         std::chrono::milliseconds timeout) {
  std::vector<DiscoveredPrinter> hits;
  if (hosts.empty()) return hits;
  if (timeout <= std::chrono::milliseconds::zero()) timeout = kScanConnectTimeout;

  // The queue holds every host from the start and only shrinks, so a worker that finds it
  // empty is done.
  std::mutex queueMu, resultMu;
  std::deque<std::string> queue(hosts.begin(), hosts.end());
  auto worker = [&] {
    for (;;) {
      std::string host;
      {
        std::lock_guard lk(queueMu);
        if (queue.empty()) return;
        host = std::move(queue.front());
        queue.pop_front();
      }
      if (ctx.done()) return;
      auto start = core::Clock::now();
      auto conn = dialTCP(joinHostPort(host, port), timeout, &ctx);
      if (!conn) continue;
      (*conn)->keepUnsentOnClose();  // a plain close: the scan is no dying job
      conn->reset();
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(core::Clock::now() - start);
      std::lock_guard lk(resultMu);
      hits.push_back({host, port, static_cast<int64_t>(ms.count())});
    }
  };
  size_t n = std::min<size_t>(hosts.size(), kMaxScanWorkers);
  {
    std::vector<std::jthread> workers;
    workers.reserve(n);
    for (size_t i = 0; i < n; ++i) workers.emplace_back(worker);
  }  // joins every worker
  std::sort(hits.begin(), hits.end(),
            [](const DiscoveredPrinter& a, const DiscoveredPrinter& b) { return a.IP < b.IP; });
  return hits;
}

}  // namespace spooler
