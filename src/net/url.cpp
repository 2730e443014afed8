#include "net/url.h"

#include <charconv>

#include "core/text.h"

namespace net {

namespace {

int defaultPort(std::string_view scheme) {
  return scheme == "https" ? 443 : 80;
}

bool hasControlOrSpace(std::string_view s) {
  for (unsigned char c : s)
    if (c <= 0x20 || c == 0x7f) return true;
  return false;
}

core::Error parseError(std::string_view text, std::string_view why) {
  return core::Error("parse " + core::quote(text) + ": " + std::string(why));
}

}  // namespace

std::string URL::hostPort() const {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (explicitPort) h += ":" + std::to_string(port);
  return h;
}

std::string URL::str() const {
  return scheme + "://" + hostPort() + target;
}

bool URL::isLoopbackHost() const {
  std::string h = core::asciiLower(host);
  return h == "localhost" || h == "::1" || core::startsWith(h, "127.");
}

core::Result<URL> parseURL(std::string_view text) {
  if (text.empty()) return core::fail(parseError(text, "empty url"));
  if (hasControlOrSpace(text)) return core::fail(parseError(text, "invalid character in URL"));
  auto colon = text.find("://");
  if (colon == std::string_view::npos) return core::fail(parseError(text, "missing scheme"));
  URL u;
  u.scheme = core::asciiLower(text.substr(0, colon));
  if (u.scheme != "http" && u.scheme != "https")
    return core::fail(parseError(text, "unsupported protocol scheme " + core::quote(u.scheme)));
  std::string_view rest = text.substr(colon + 3);
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? "" : rest.substr(end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos)
    authority = authority.substr(at + 1);  // credentials in the address are not used
  std::string_view portText;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return core::fail(parseError(text, "missing ']' in host"));
    u.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return core::fail(parseError(text, "invalid port"));
      portText = after.substr(1);
      u.explicitPort = true;
    }
  } else {
    auto c = authority.rfind(':');
    if (c != std::string_view::npos) {
      portText = authority.substr(c + 1);
      authority = authority.substr(0, c);
      u.explicitPort = true;
    }
    u.host = std::string(authority);
  }
  if (u.host.empty()) return core::fail(parseError(text, "missing host"));
  u.port = defaultPort(u.scheme);
  if (u.explicitPort) {
    if (portText.empty()) {
      u.explicitPort = false;  // "host:" means the default port
    } else {
      int p = 0;
      auto [ptr, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), p);
      if (ec != std::errc() || ptr != portText.data() + portText.size() || p < 1 || p > 65535)
        return core::fail(parseError(text, "invalid port " + core::quote(portText)));
      u.port = p;
    }
  }
  if (auto hash = tail.find('#'); hash != std::string_view::npos) tail = tail.substr(0, hash);
  u.target = std::string(tail);
  if (u.target.empty() || u.target.front() != '/') u.target = "/" + u.target;
  return u;
}

core::Result<URL> resolveReference(const URL& base, std::string_view ref) {
  std::string_view r = core::trim(ref);
  if (r.find("://") != std::string_view::npos) return parseURL(r);
  if (core::startsWith(r, "//")) return parseURL(base.scheme + ":" + std::string(r));
  if (hasControlOrSpace(r)) return core::fail(parseError(r, "invalid character in URL"));
  URL u = base;
  if (auto hash = r.find('#'); hash != std::string_view::npos) r = r.substr(0, hash);
  std::string basePath = base.target.substr(0, base.target.find('?'));
  if (r.empty()) return u;
  if (r.front() == '/') {
    u.target = std::string(r);
  } else if (r.front() == '?') {
    u.target = basePath + std::string(r);
  } else {
    u.target = basePath.substr(0, basePath.rfind('/') + 1) + std::string(r);
  }
  return u;
}

bool sameOrigin(const URL& a, const URL& b) {
  return a.scheme == b.scheme && core::equalFoldAscii(a.host, b.host) && a.port == b.port;
}

}  // namespace net
