#include "webui/request_guard.h"

#include <array>
#include <charconv>
#include <nlohmann/json.hpp>

#include "core/text.h"

namespace webui {

namespace {

// The length limit keeps the number within int: "99999" still parses and then fails the range
// check. from_chars stops at the first character that is not a digit, so comparing end rejects
// "80x". port may have been written even when the result is false.
bool parsePort(std::string_view text, int& port) {
  if (text.empty() || text.size() > 5) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  return ec == std::errc() && end == text.data() + text.size() && port >= 0 && port <= 65535;
}

// The fourth part takes all that is left, so "1.2.3.4.5" ends with the part "4.5", where
// from_chars stops at the dot and the address is rejected. "127.0.0" fails earlier, for want of a
// third dot.
std::optional<std::array<int, 4>> parseIPv4(std::string_view s) {
  std::array<int, 4> parts{};
  for (size_t i = 0; i < 4; ++i) {
    size_t dot = i < 3 ? s.find('.') : s.size();
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view part = s.substr(0, dot);
    if (part.empty() || part.size() > 3) return std::nullopt;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), parts[i]);
    if (ec != std::errc() || end != part.data() + part.size() || parts[i] > 255)
      return std::nullopt;
    s.remove_prefix(i < 3 ? dot + 1 : dot);
  }
  return parts;
}

// Looks at the characters only, not at the grammar of an address. That is enough to tell a literal
// from a domain name, which cannot hold a colon.
bool isIPv6Literal(std::string_view s) {
  if (s.size() < 2) return false;
  for (char c : s) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != ':' && c != '.') return false;
  }
  return s.find(':') != std::string_view::npos;
}

// An empty host is what ":18321" leaves after parsing.
bool isWildcard(std::string_view host) {
  return host.empty() || host == "0.0.0.0" || host == "::";
}

// Splits a Host header into name and port; brackets stay off the name.
bool splitHostHeader(std::string_view value, std::string& name, std::optional<int>& port) {
  std::string_view rest;
  if (!value.empty() && value.front() == '[') {
    size_t close = value.find(']');
    if (close == std::string_view::npos) return false;
    name = std::string(value.substr(1, close - 1));
    rest = value.substr(close + 1);
    if (!isIPv6Literal(name)) return false;
  } else {
    size_t colon = value.rfind(':');
    name = std::string(value.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : value.substr(colon);
    if (name.find(':') != std::string::npos) return false;
  }
  // port stays unset here, which the caller must tell apart from a given port.
  if (rest.empty()) return !name.empty();
  if (rest.front() != ':') return false;
  int p = 0;
  if (!parsePort(rest.substr(1), p)) return false;
  port = p;
  return !name.empty();
}

bool hostNamesThisServer(std::string_view hostHeader, const ListenAddress& listen) {
  std::string name;
  std::optional<int> port;
  if (!splitHostHeader(hostHeader, name, port)) return false;
  // Browsers leave out port 80 for http, so a bare "localhost" matches only a server listening on
  // 80.
  if (port.value_or(80) != listen.port) return false;
  name = core::asciiLower(name);
  if (isLoopbackHost(listen.host)) {
    return name == "localhost" || name == "127.0.0.1" || name == "::1" ||
           name == core::asciiLower(listen.host);
  }
  if (isWildcard(listen.host)) {
    // Any address of this machine may be used, but only as an address: a domain name could
    // be one an attacker re-points at us.
    return name == "localhost" || parseIPv4(name).has_value() || isIPv6Literal(name);
  }
  return name == core::asciiLower(listen.host);
}

}  // namespace

// An IPv6 host needs brackets: "::1:18321" splits at its last colon, leaves "::1" as the host and
// fails. In "[::1]:18321" the bracket closes at index 4, so the host is the three characters from
// 1 and the port starts at 6.
core::Result<ListenAddress> parseListenAddress(std::string_view addr) {
  ListenAddress out;
  std::string_view portText;
  if (!addr.empty() && addr.front() == '[') {
    size_t close = addr.find(']');
    if (close == std::string_view::npos || close + 1 >= addr.size() || addr[close + 1] != ':')
      return core::fail("address " + std::string(addr) + ": missing port in address");
    out.host = std::string(addr.substr(1, close - 1));
    portText = addr.substr(close + 2);
  } else {
    size_t colon = addr.rfind(':');
    if (colon == std::string_view::npos)
      return core::fail("address " + std::string(addr) + ": missing port in address");
    out.host = std::string(addr.substr(0, colon));
    if (out.host.find(':') != std::string::npos)
      return core::fail("address " + std::string(addr) + ": too many colons in address");
    portText = addr.substr(colon + 1);
  }
  if (!parsePort(portText, out.port))
    return core::fail("address " + std::string(addr) + ": invalid port");
  return out;
}

// Only full four-part addresses count as numeric loopback, so "127.0.0" and the empty host of a
// wildcard listener give false.
bool isLoopbackHost(std::string_view host) {
  if (core::asciiLower(std::string(host)) == "localhost" || host == "::1") return true;
  auto v4 = parseIPv4(host);
  return v4 && (*v4)[0] == 127;
}

std::optional<std::string> refusalReason(const Request& r, const ListenAddress& listen) {
  const std::string* host = r.header("Host");
  if (!host || !hostNamesThisServer(*host, listen))
    return "request refused: the Host header does not name this agent";

  const bool changesState = r.method == "POST" || r.path == "/api/scan-lan";
  // Pictures show customers' names and addresses: only the page itself may load them.
  const bool privatePage = core::startsWith(r.path, kPreviewPath);
  if (!changesState && !privatePage) return std::nullopt;
  if (const std::string* origin = r.header("Origin")) {
    if (!core::equalFold(*origin, "http://" + *host))
      return "request refused: it comes from another web site";
  }
  if (const std::string* site = r.header("Sec-Fetch-Site")) {
    if (*site != "same-origin" && *site != "none")
      return "request refused: it comes from another web site";
  }
  return std::nullopt;
}

Response refusedResponse(const std::string& reason) {
  Response w;
  writeJSON(w, 403, nlohmann::ordered_json{{"error", reason}});
  return w;
}

}  // namespace webui
