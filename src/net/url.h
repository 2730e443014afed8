// Absolute http/https addresses: parsing, resolving a redirect's Location, origin checks.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace net {

struct URL {
  std::string scheme;  // "http" or "https", lower case
  std::string host;    // without brackets for IPv6 literals
  int port = 0;        // explicit or the scheme's default
  bool explicitPort = false;
  std::string target;  // path and query, at least "/"; never the fragment

  // scheme://host[:port]target
  std::string str() const;
  // host[:port] as the Host header and curl want it (IPv6 literals in brackets).
  std::string hostPort() const;
  bool isLoopbackHost() const;
};

core::Result<URL> parseURL(std::string_view text);
// A Location header's value resolved against the address that answered.
core::Result<URL> resolveReference(const URL& base, std::string_view ref);
// Same scheme, host (any letter case) and port: only then may credentials follow a redirect.
bool sameOrigin(const URL& a, const URL& b);

}  // namespace net
