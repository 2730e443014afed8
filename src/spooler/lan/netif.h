// The machine's network interfaces, as the LAN scan needs them. The platform files fill
// this from getifaddrs / GetAdaptersAddresses; tests hand the scanner their own list.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace spooler {

struct InterfaceAddress {
  std::vector<uint8_t> ip;  // 4 or 16 bytes
  // Set when the address is an IP network (address with mask); plain addresses have none.
  std::optional<std::vector<uint8_t>> mask;
};

struct NetInterface {
  std::string name;
  bool up = false;
  bool loopback = false;
  // An error when the system could not list this interface's addresses.
  core::Result<std::vector<InterfaceAddress>> addresses;
};

using NetInterfaceLister = std::function<core::Result<std::vector<NetInterface>>()>;

// The interfaces in the order the system lists them.
core::Result<std::vector<NetInterface>> listNetInterfaces();

}  // namespace spooler
