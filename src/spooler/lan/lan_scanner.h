// Finding LAN receipt printers: a short TCP connect to port 9100 on every address of the
// machine's private IPv4 /24 networks. Only the connection is tried; nothing is sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/context.h"
#include "spooler/lan/netif.h"

namespace spooler {

// One address that accepted the connection.
struct DiscoveredPrinter {
  std::string IP;         // as dialled, dotted IPv4 text
  int Port = 0;           // the port that accepted
  int64_t LatencyMS = 0;  // connect until close, truncated to whole milliseconds

  bool operator==(const DiscoveredPrinter&) const = default;
};

inline constexpr int kDefaultScanPort = 9100;
inline constexpr std::chrono::milliseconds kScanConnectTimeout{350};
inline constexpr int kMaxScanWorkers = 64;
inline constexpr size_t kMaxScanSubnets = 3;

// Scans every host .1 to .254 of localPrivateSubnets() on port (outside 1..65535: 9100).
// Never fails: misses only make the list shorter; an ended context stops the scan and
// returns what was found so far. Sorted by IP as text.
std::vector<DiscoveredPrinter> ScanLAN9100(const core::Context& ctx, int port);
// The same with the interface list taken from `interfaces` (tests, and callers that must
// not touch the machine's real networks).
std::vector<DiscoveredPrinter> ScanLAN9100(const core::Context& ctx, int port,
                                           const NetInterfaceLister& interfaces);

// Connects to each host on port with up to 64 connects at once, each waiting at most
// `timeout` (0 or less: 350 ms). Hosts that accept are returned sorted by IP as text.
std::vector<DiscoveredPrinter> ScanHosts(const core::Context& ctx,
                                         const std::vector<std::string>& hosts, int port,
                                         std::chrono::milliseconds timeout);

// The first three octets ("192.168.1") of each private IPv4 address on an interface that
// is up and not loopback, in the order found, without repeats, at most 3.
std::vector<std::string> localPrivateSubnets();
std::vector<std::string> localPrivateSubnets(const NetInterfaceLister& interfaces);

// 10/8, 172.16/12 and 192.168/16.
bool isPrivateIPv4(const std::array<uint8_t, 4>& ip);

// Package-internal steps of ScanLAN9100: the port actually scanned, and hosts .1 to .254 of
// every prefix in order (never .0 or .255).
int scanPort(int requested);
std::vector<std::string> subnetHosts(const std::vector<std::string>& prefixes);

}  // namespace spooler
