#include "net/url.h"

#include <gtest/gtest.h>

namespace net {
namespace {

TEST(ParseURL, AcceptsAbsoluteHttpAddresses) {
  struct Case {
    const char* in;
    const char* scheme;
    const char* host;
    int port;
    const char* target;
    const char* str;
  };
  const Case cases[] = {
      {"https://shop.example/wp", "https", "shop.example", 443, "/wp", "https://shop.example/wp"},
      {"HTTP://Shop.Example", "http", "Shop.Example", 80, "/", "http://Shop.Example/"},
      {"http://127.0.0.1:8080/a?b=1#frag", "http", "127.0.0.1", 8080, "/a?b=1",
       "http://127.0.0.1:8080/a?b=1"},
      {"http://[::1]:9/x", "http", "::1", 9, "/x", "http://[::1]:9/x"},
      {"http://host:/x", "http", "host", 80, "/x", "http://host/x"},
      // Credentials in the address are dropped, so they never reach messages or the wire.
      {"https://user:secret@shop.example/", "https", "shop.example", 443, "/",
       "https://shop.example/"},
      {"http://h?q", "http", "h", 80, "/?q", "http://h/?q"},
  };
  for (const auto& c : cases) {
    auto u = parseURL(c.in);
    ASSERT_TRUE(u) << c.in << ": " << u.error().message;
    EXPECT_EQ(u->scheme, c.scheme) << c.in;
    EXPECT_EQ(u->host, c.host) << c.in;
    EXPECT_EQ(u->port, c.port) << c.in;
    EXPECT_EQ(u->target, c.target) << c.in;
    EXPECT_EQ(u->str(), c.str) << c.in;
  }
}

TEST(ParseURL, RefusesUnusableAddresses) {
  struct Case {
    const char* in;
    const char* why;
  };
  const Case cases[] = {
      {"", "empty url"},
      {"shop.example/wp-json", "missing scheme"},
      {"ftp://shop.example", "unsupported protocol scheme \"ftp\""},
      {"https:///path", "missing host"},
      {"http://host:99999/", "invalid port"},
      {"http://host:12ab/", "invalid port"},
      {"http://ho st/", "invalid character"},
      {"http://[::1/", "missing ']'"},
  };
  for (const auto& c : cases) {
    auto u = parseURL(c.in);
    ASSERT_FALSE(u) << c.in;
    EXPECT_NE(u.error().message.find(c.why), std::string::npos)
        << c.in << " -> " << u.error().message;
  }
}

TEST(ResolveReference, FollowsLocationForms) {
  auto base = parseURL("https://shop.example:8443/wp-json/agent/poll?x=1");
  ASSERT_TRUE(base);
  struct Case {
    const char* ref;
    const char* want;
  };
  const Case cases[] = {
      {"http://other:81/p", "http://other:81/p"},
      {"//cdn.example/p", "https://cdn.example/p"},
      {"/root", "https://shop.example:8443/root"},
      {"ack", "https://shop.example:8443/wp-json/agent/ack"},
      {"?y=2", "https://shop.example:8443/wp-json/agent/poll?y=2"},
  };
  for (const auto& c : cases) {
    auto u = resolveReference(*base, c.ref);
    ASSERT_TRUE(u) << c.ref;
    EXPECT_EQ(u->str(), c.want) << c.ref;
  }
}

TEST(SameOrigin, NeedsSchemeHostAndPort) {
  auto u = [](const char* s) { return *parseURL(s); };
  EXPECT_TRUE(sameOrigin(u("https://Shop.example/a"), u("https://shop.example:443/b")));
  EXPECT_FALSE(sameOrigin(u("https://shop.example/"), u("http://shop.example/")));
  EXPECT_FALSE(sameOrigin(u("http://127.0.0.1:80/"), u("http://127.0.0.1:81/")));
  EXPECT_FALSE(sameOrigin(u("http://shop.example/"), u("http://evil.example/")));
}

}  // namespace
}  // namespace net
