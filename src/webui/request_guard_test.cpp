/*
 * Pins down which addresses parse, which count as loopback and which requests the guard refuses.
 * The parsing and Host rules are tables whose rows name the failing input on a mismatch; the
 * origin rules change one request step by step. The Host table runs its listen column through
 * parseListenAddress(), so a parsing error stops that test before the guard is asked.
 */
#include "webui/request_guard.h"

#include <gtest/gtest.h>

namespace webui {
namespace {

// The failing rows reach different checks: no port at all, a port one above 65535, a word, an IPv6
// address without brackets, a bracket without a colon after it, and an empty port. Host and port
// in those rows are fillers that are not compared.
TEST(ListenAddress, Parsing) {
  struct Case {
    const char* addr;
    bool ok;
    const char* host;
    int port;
  };
  const Case cases[] = {
      {"127.0.0.1:18321", true, "127.0.0.1", 18321},
      {"localhost:80", true, "localhost", 80},
      {"[::1]:18321", true, "::1", 18321},
      {":18321", true, "", 18321},
      {"127.0.0.1:0", true, "127.0.0.1", 0},
      {"127.0.0.1", false, "", 0},
      {"127.0.0.1:65536", false, "", 0},
      {"127.0.0.1:http", false, "", 0},
      {"::1:18321", false, "", 0},
      {"[::1]18321", false, "", 0},
      {"127.0.0.1:", false, "", 0},
  };
  for (const Case& c : cases) {
    auto got = parseListenAddress(c.addr);
    // This must be an ASSERT: the lines below dereference got, which holds no address when parsing
    // failed.
    ASSERT_EQ(got.has_value(), c.ok) << c.addr;
    if (!c.ok) continue;
    EXPECT_EQ(got->host, c.host) << c.addr;
    EXPECT_EQ(got->port, c.port) << c.addr;
  }
}

TEST(ListenAddress, Loopback) {
  for (const char* h : {"127.0.0.1", "127.1.2.3", "localhost", "LocalHost", "::1"})
    EXPECT_TRUE(isLoopbackHost(h)) << h;
  for (const char* h :
       {"", "0.0.0.0", "::", "192.168.1.10", "128.0.0.1", "127.0.0", "localhost.evil"})
    EXPECT_FALSE(isLoopbackHost(h)) << h;
}

// A GET of the status neither changes state nor fetches a picture, so for these requests Host
// alone decides. An empty argument leaves the header out instead of sending an empty one.
Request withHost(const std::string& host) {
  Request r;
  r.method = "GET";
  r.path = "/api/status";
  if (!host.empty()) r.headers["Host"] = host;
  return r;
}

// Which Host headers pass depends on what the server listens on.
TEST(RequestGuard, HostMustNameTheListeningAddress) {
  struct Case {
    const char* listen;
    const char* host;
    bool allowed;
  };
  const Case cases[] = {
      {"127.0.0.1:18321", "127.0.0.1:18321", true},
      {"127.0.0.1:18321", "localhost:18321", true},
      {"127.0.0.1:18321", "[::1]:18321", true},
      {"127.0.0.1:18321", "attacker.example:18321", false},
      {"127.0.0.1:18321", "127.0.0.1.nip.io:18321", false},
      {"127.0.0.1:18321", "127.0.0.2:18321", false},
      {"127.0.0.1:18321", "", false},
      {"127.0.0.1:18321", "127.0.0.1:18321:1", false},
      {"127.0.0.2:18321", "127.0.0.2:18321", true},
      {"127.0.0.1:80", "localhost", true},  // browsers leave the default port out
      // Every interface: any address literal of this machine, never a name.
      {":18321", "10.1.2.3:18321", true},
      {":18321", "[fe80::1]:18321", true},
      {":18321", "localhost:18321", true},
      {":18321", "printer-pc.lan:18321", false},
      {"0.0.0.0:18321", "rebind.attacker.example:18321", false},
      // One named address: only that one.
      {"10.0.0.5:18321", "10.0.0.5:18321", true},
      {"10.0.0.5:18321", "localhost:18321", false},
  };
  for (const Case& c : cases) {
    auto listen = parseListenAddress(c.listen);
    ASSERT_TRUE(listen) << c.listen;
    // refusalReason() returns a value when it refuses, hence the negation.
    EXPECT_EQ(!refusalReason(withHost(c.host), *listen).has_value(), c.allowed)
        << c.listen << " Host: " << c.host;
  }
}

// The order of the steps matters, since r keeps its headers: the foreign Origin that is harmless
// on a GET is the one refused once the method becomes POST.
TEST(RequestGuard, OnlyStateChangesNeedTheOwnOrigin) {
  // The address is built directly, with the port that the Host and the matching Origin below must
  // carry.
  const ListenAddress listen{"127.0.0.1", 18321};
  Request r = withHost("localhost:18321");
  r.headers["Origin"] = "http://evil.example";
  EXPECT_FALSE(refusalReason(r, listen)) << "reading the status changes nothing";
  r.method = "POST";
  EXPECT_TRUE(refusalReason(r, listen));
  r.headers["Origin"] = "http://localhost:18321";
  EXPECT_FALSE(refusalReason(r, listen));
  r.headers["Origin"] = "http://127.0.0.1:18321";  // another name of this server is another origin
  EXPECT_TRUE(refusalReason(r, listen));

  // Pictures of receipts are read only by the page itself: an image on another site's page
  // says so in Sec-Fetch-Site, a script's fetch in Origin.
  Request pic = withHost("localhost:18321");
  // The guard looks only at the path prefix, so no such picture has to exist.
  pic.path = "/api/preview/0123456789abcdef.png";
  EXPECT_FALSE(refusalReason(pic, listen)) << "typed into the address bar";
  pic.headers["Sec-Fetch-Site"] = "cross-site";
  EXPECT_TRUE(refusalReason(pic, listen));
  // With the fetch site now acceptable, the refusal below can come only from Origin.
  pic.headers["Sec-Fetch-Site"] = "same-origin";
  pic.headers["Origin"] = "http://evil.example";
  EXPECT_TRUE(refusalReason(pic, listen));
}

}  // namespace
}  // namespace webui
