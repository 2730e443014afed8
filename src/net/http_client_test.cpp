/*
 * Runs the platform HTTP client against throwaway servers on this machine and checks both what the
 * caller gets back and what the server saw. A test registers handlers by path, sends a request
 * built by hand or by post(), then compares the response with the server's record of requests. A
 * failure before the answer arrives makes the whole result an error, while a failure in the middle
 * of a body leaves a response with bodyError set. Handlers capture locals by reference in many
 * tests, so those locals must outlive the requests that reach them.
 */
#include "net/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <thread>

#include "tests/support/test_http_server.h"
#include "tests/support/time_scale.h"
#include "tests/support/tls_stand_in.h"

namespace net {
namespace {

using ::testing::HasSubstr;
using testing::Reply;
using testing::SeenRequest;
using testing::TestHttpServer;

// Builds the credentialed request most tests start from. The two headers matter to the redirect
// tests, which check whether the token and the content type survive a hop. Tests about time-outs
// overwrite the scaled ten seconds with their own bound.
HttpRequest post(const std::string& url, std::string body = "{}") {
  HttpRequest r;
  r.method = "POST";
  r.url = url;
  r.body = std::move(body);
  r.headers = {{"Authorization", "Bearer tok-123"}, {"Content-Type", "application/json"}};
  r.timeout = testsupport::scaled(std::chrono::seconds(10));
  return r;
}

TEST(HttpClient, SendsRequestAndReturnsAnyStatusAsResponse) {
  TestHttpServer srv;
  srv.handle("/echo", [](const SeenRequest& q) {
    Reply r;
    // Neither branch gives a 2xx status, so the test fails if the client ever turns an HTTP error
    // status into a failed result.
    r.status = q.body == "missing" ? 404 : 500;
    r.headers = {{"X-Seen-Method", q.method}};
    r.body = "got " + q.body;
    return r;
  });
  auto client = newPlatformClient();
  for (std::string body : {"missing", "broken"}) {
    auto resp = client->send(core::Context::background(), post(srv.url() + "/echo?a=b", body));
    // GoogleTest evaluates the streamed message only when the assertion fails, so error() is not
    // called on a result that holds a response.
    ASSERT_TRUE(resp) << resp.error().message;
    EXPECT_EQ(resp->status, body == "missing" ? 404 : 500);
    EXPECT_EQ(resp->body, "got " + body);
    // The server sent this header as "X-Seen-Method"; looking it up in lower case checks that
    // names match regardless of case.
    EXPECT_EQ(resp->header("x-seen-method"), "POST");
    EXPECT_FALSE(resp->truncated);
    EXPECT_FALSE(resp->bodyError);
  }
  auto seen = srv.requests();
  ASSERT_EQ(seen.size(), 2u);
  // The handler was registered as "/echo", yet the recorded target keeps the query, so the client
  // must send the query string unchanged.
  EXPECT_EQ(seen[0].target, "/echo?a=b");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok-123");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].body, "missing");
}

// text packed as gzip (windowBits 31) or zlib's deflate (15).
std::string packed(const std::string& text, int windowBits) {
  // Zeroing the struct leaves the allocator fields null, which tells zlib to use its own defaults;
  // deflateInit2 reads them.
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound needs the initialised stream to allow for the chosen wrapper. With a buffer of
  // that size, one deflate call with Z_FINISH can reach Z_STREAM_END, so no loop is needed.
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  // zlib declares its input pointer non-const by default but does not write through it, so the
  // cast leaves text unchanged.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // The buffer was sized for the worst case; without this cut the zero bytes left over would be
  // sent after the packed stream.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A host that packs its answers, asked or not ("force-gzip"): the body arrives decoded, and
// the limit counts decoded bytes, so a small packed answer cannot unpack past it.
TEST(HttpClient, PackedAnswersAreDecodedAndLimitedDecoded) {
  const std::string json = R"({"jobs": [], "printer_name": "Packed"})";
  // Three MiB of one repeated character packs down to a few kilobytes, far below the 1 MiB limit
  // it exceeds once decoded.
  const std::string big(3 * 1024 * 1024, ' ');
  struct Case {
    const char* name;
    const char* encoding;
    // Has to agree with encoding: 31 goes with "gzip" and 15 with "deflate", otherwise the header
    // would announce a format the body does not have.
    int windowBits;
    std::string text;
    std::size_t limit;
    bool truncated;
  };
  const Case cases[] = {
      {"gzip", "gzip", 31, json, 1024, false},
      {"deflate", "deflate", 15, json, 1024, false},
      {"gzip, a tiny body shorter than its packing", "gzip", 31, "{}", 1024, false},
      {"gzip past the limit once decoded", "gzip", 31, big, 1024 * 1024, true},
      {"deflate past the limit once decoded", "deflate", 15, big, 1024 * 1024, true},
  };
  TestHttpServer srv;
  auto client = newPlatformClient();
  for (const auto& c : cases) {
    const std::string body = packed(c.text, c.windowBits);
    // Keeps the cases meaningful: as the packed body is under the limit, a truncated result can
    // only come from counting decoded bytes.
    ASSERT_LT(body.size(), c.limit) << c.name;
    // Registered again for each case, before its request, because the handler refers to this
    // iteration's c and body.
    srv.handle("/packed", [&](const SeenRequest&) {
      return Reply{.headers = {{"Content-Encoding", c.encoding}, {"Vary", "Accept-Encoding"}},
                   .body = body};
    });
    HttpRequest req = post(srv.url() + "/packed");
    req.bodyLimit = c.limit;
    auto resp = client->send(core::Context::background(), req);
    ASSERT_TRUE(resp) << c.name << ": " << resp.error().message;
    EXPECT_EQ(resp->status, 200) << c.name;
    EXPECT_FALSE(resp->bodyError) << c.name << ": " << resp->bodyError->message;
    EXPECT_EQ(resp->truncated, c.truncated) << c.name;
    // substr returns the whole text when it is shorter than the limit, so one check serves both
    // kinds of case. For the big text it expects exactly the first 1 MiB.
    EXPECT_EQ(resp->body, c.text.substr(0, c.limit)) << c.name;
  }
  // Both encodings are asked for.
  auto asked = srv.requests().at(0).header("Accept-Encoding");
  ASSERT_TRUE(asked);
  EXPECT_THAT(*asked, HasSubstr("gzip"));
  EXPECT_THAT(*asked, HasSubstr("deflate"));
}

TEST(HttpClient, BodyReadStopsAtLimit) {
  struct Case {
    std::size_t size;
    std::size_t limit;
    bool truncated;
  };
  // The first two rows pin the boundary: 10 bytes under a limit of 10 are complete, while 11 bytes
  // keep 10 and set truncated. The WinHTTP backend tells them apart by asking for one byte past
  // the limit. The larger rows need more than one of its 64 KiB reads, and the last row stays one
  // byte below its limit.
  const Case cases[] = {
      {10, 10, false},
      {11, 10, true},
      {0, 10, false},
      {4 * 1024 * 1024 + 100, 4 * 1024 * 1024, true},
      {2 * 1024 * 1024, 2 * 1024 * 1024 + 1, false},
  };
  TestHttpServer srv;
  for (const auto& c : cases) {
    srv.handle("/big", [&](const SeenRequest&) {
      Reply r;
      r.body = std::string(c.size, 'x');
      return r;
    });
    HttpRequest req;
    req.url = srv.url() + "/big";
    req.bodyLimit = c.limit;
    auto resp = newPlatformClient()->send(core::Context::background(), req);
    ASSERT_TRUE(resp) << resp.error().message;
    EXPECT_EQ(resp->body.size(), std::min(c.size, c.limit)) << c.size;
    EXPECT_EQ(resp->truncated, c.truncated) << c.size;
  }
}

TEST(HttpClient, ConnectionDroppedMidBodyKeepsWhatArrived) {
  TestHttpServer srv;
  srv.handle("/cut", [](const SeenRequest&) {
    Reply r;
    r.body = std::string(5000, 'y');
    // The server announces more than it delivers: 5000 bytes are prepared, but the connection is
    // cut after 1000.
    r.dropAfter = 1000;
    return r;
  });
  HttpRequest req;
  req.url = srv.url() + "/cut";
  auto resp = newPlatformClient()->send(core::Context::background(), req);
  // The status and headers did arrive, so the result is still a response; the cut shows only in
  // bodyError.
  ASSERT_TRUE(resp) << resp.error().message;
  EXPECT_EQ(resp->status, 200);
  EXPECT_TRUE(resp->bodyError);
  // An upper bound rather than an exact size, since bytes in transit when the connection drops may
  // not reach the reader.
  EXPECT_LE(resp->body.size(), 1000u);
}

TEST(HttpClient, RedirectKeepsTokenOnlyForTheSameOrigin) {
  // The two servers differ by port, which is enough to make them different origins and so to cost
  // the request its token.
  TestHttpServer store, other;
  store.handle("/moved-here",
               [](const SeenRequest&) { return Reply{.status = 200, .body = "same"}; });
  store.handle("/same", [](const SeenRequest&) {
    // A relative Location, which the client has to resolve against the URL it just requested.
    return Reply{.status = 307, .headers = {{"Location", "/moved-here"}}};
  });
  store.handle("/away", [&](const SeenRequest&) {
    return Reply{.status = 307, .headers = {{"Location", other.url() + "/landing"}}};
  });
  store.handle("/away-302", [&](const SeenRequest&) {
    return Reply{.status = 302, .headers = {{"Location", other.url() + "/landing"}}};
  });
  other.handle("/landing",
               [](const SeenRequest&) { return Reply{.status = 200, .body = "other"}; });
  auto client = newPlatformClient();

  auto same = client->send(core::Context::background(), post(store.url() + "/same", "B1"));
  ASSERT_TRUE(same) << same.error().message;
  EXPECT_EQ(same->body, "same");
  auto away = client->send(core::Context::background(), post(store.url() + "/away", "B2"));
  ASSERT_TRUE(away) << away.error().message;
  EXPECT_EQ(away->body, "other");
  auto away302 = client->send(core::Context::background(), post(store.url() + "/away-302", "B3"));
  ASSERT_TRUE(away302) << away302.error().message;

  auto s = store.requests();
  // Four requests in order: /same, /moved-here, /away and /away-302. The two landings are recorded
  // by the other server.
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[1].target, "/moved-here");
  EXPECT_EQ(s[1].method, "POST");  // 307 repeats the request as it was
  EXPECT_EQ(s[1].body, "B1");
  EXPECT_EQ(s[1].header("Authorization"), "Bearer tok-123");

  auto o = other.requests();
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o[0].method, "POST");
  EXPECT_EQ(o[0].body, "B2");
  EXPECT_FALSE(o[0].header("Authorization")) << "token leaked to another port";
  EXPECT_EQ(o[1].method, "GET");  // 302 turns a POST into a GET without its body
  EXPECT_EQ(o[1].body, "");
  EXPECT_FALSE(o[1].header("Authorization"));
  // The content type described the dropped body, so it must go along with it.
  EXPECT_FALSE(o[1].header("Content-Type"));
}

// Credentialed requests follow only the site's own move to https (method, body and token
// kept) and a 307/308 inside the same origin; every other redirect comes back unfollowed.
TEST(HttpClient, SecureUpgradeOnlyRedirects) {
  TestHttpServer site, secure;
  // The same host as the site but under https and on the second server's port, so a move here
  // counts as the site's own upgrade even though the port changes.
  std::string https = "https://127.0.0.1:" + std::to_string(secure.port());
  secure.handle("/poll", [](const SeenRequest&) { return Reply{.body = "over tls"}; });
  secure.handle("/back", [&](const SeenRequest&) {
    return Reply{.status = 301, .headers = {{"Location", site.url() + "/poll"}}};
  });
  struct Case {
    const char* name;
    int status;
    std::string location;
    int wantStatus;           // what Do returns
    std::string wantSchemes;  // the exchanges made, in order
  };
  // Hosts are compared as written: "localhost" with the site's own port is still another host, so
  // that 301 is handed back. In the last row the first hop is followed to /back, whose 301 to
  // plain http is not, which gives status 301 after "http https".
  const Case cases[] = {
      {"301 to https on the same host", 301, https + "/poll", 200, "http https"},
      {"302 to https on the same host", 302, https + "/poll", 200, "http https"},
      {"308 to https on the same host", 308, https + "/poll", 200, "http https"},
      {"another host", 301, "http://localhost:" + std::to_string(site.port()) + "/poll", 301,
       "http"},
      {"https to another host", 302, "https://shop.example/poll", 302, "http"},
      {"same origin, 301", 301, "/poll-elsewhere", 301, "http"},
      {"same origin, 307", 307, "/poll-here", 200, "http http"},
      {"upgrade, then back to http", 301, https + "/back", 301, "http https"},
  };
  site.handle("/poll-here", [](const SeenRequest&) { return Reply{.body = "here"}; });
  for (const auto& c : cases) {
    site.handle("/start", [&](const SeenRequest&) {
      return Reply{.status = c.status, .headers = {{"Location", c.location}}};
    });
    // A new list and a new client for each case, so that the schemes of earlier cases do not run
    // into this one.
    auto schemes = std::make_shared<std::vector<std::string>>();
    auto client = testing::newTlsStandInClient(schemes);
    HttpRequest req = post(site.url() + "/start", "B-" + std::string(c.name));
    req.redirects = RedirectRule::SecureUpgradeOnly;
    auto resp = client->send(core::Context::background(), req);
    ASSERT_TRUE(resp) << c.name << ": " << resp.error().message;
    EXPECT_EQ(resp->status, c.wantStatus) << c.name;
    std::string got;
    for (const auto& s : *schemes) got += (got.empty() ? "" : " ") + s;
    EXPECT_EQ(got, c.wantSchemes) << c.name;
    // Only when the first redirect was refused is the response the one from /start. The "upgrade,
    // then back to http" case also ends in 301, but its Location is the one /back sent.
    if (c.wantStatus >= 300 && c.wantSchemes == "http") {
      EXPECT_EQ(resp->header("Location"), c.location) << c.name;
    }
  }
  // Every hop that was followed kept the method, the body and the token.
  auto followed = secure.requests();
  auto here = site.requests();
  // The /start requests were sent by the test itself, once per case, and are not hops.
  std::erase_if(here, [](const SeenRequest& q) { return q.target == "/start"; });
  followed.insert(followed.end(), here.begin(), here.end());
  // Three upgrades to /poll, one to /back and one same-origin hop to /poll-here. This has to be
  // counted before the request further down, which adds another /poll.
  ASSERT_EQ(followed.size(), 5u);
  for (const auto& q : followed) {
    EXPECT_EQ(q.method, "POST") << q.target;
    EXPECT_THAT(q.body, ::testing::StartsWith("B-")) << q.target;
    EXPECT_EQ(q.header("Authorization"), "Bearer tok-123") << q.target;
    EXPECT_EQ(q.header("Content-Type"), "application/json") << q.target;
  }
  // The https answer names where it came from, so the caller can stay on https.
  site.handle("/start", [&](const SeenRequest&) {
    return Reply{.status = 301, .headers = {{"Location", https + "/poll"}}};
  });
  HttpRequest req = post(site.url() + "/start");
  req.redirects = RedirectRule::SecureUpgradeOnly;
  auto resp = testing::newTlsStandInClient(std::make_shared<std::vector<std::string>>())
                  ->send(core::Context::background(), req);
  ASSERT_TRUE(resp) << resp.error().message;
  EXPECT_EQ(resp->url, https + "/poll");
}

TEST(HttpClient, RedirectLoopEnds) {
  TestHttpServer srv;
  srv.handle("/loop", [](const SeenRequest&) {
    return Reply{.status = 302, .headers = {{"Location", "/loop"}}};
  });
  HttpRequest req;
  req.url = srv.url() + "/loop";
  auto resp = newPlatformClient()->send(core::Context::background(), req);
  ASSERT_FALSE(resp);
  EXPECT_THAT(resp.error().message, HasSubstr("stopped after 10 redirects"));
  // The first request plus ten followed redirects; the eleventh redirect answer ends the chain.
  EXPECT_EQ(srv.requests().size(), 11u);
}

TEST(HttpClient, TransportFailuresAreErrors) {
  std::string closedURL;
  {
    // The server is destroyed at the end of this block, which leaves a URL whose port no longer
    // has a listener.
    TestHttpServer gone;
    closedURL = gone.url() + "/x";
  }
  auto client = newPlatformClient();
  auto refused = client->send(core::Context::background(), post(closedURL));
  ASSERT_FALSE(refused);
  // The message opens with the method, written "Post" although the request says "POST", and the
  // quoted URL.
  EXPECT_THAT(refused.error().message, ::testing::StartsWith("Post \"" + closedURL + "\": "));
  // A refused connection is reported as what it is, never as the time-out.
  EXPECT_THAT(refused.error().message, ::testing::Not(::testing::HasSubstr("timed out")));

  auto bad = client->send(core::Context::background(), post("ftp://127.0.0.1/x"));
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().message, HasSubstr("unsupported protocol scheme"));
}

TEST(HttpClient, OverallTimeoutEndsAStalledRequest) {
  TestHttpServer srv;
  srv.handle("/slow", [](const SeenRequest&) {
    return Reply{.status = 200, .hold = std::chrono::seconds(60)};
  });
  auto req = post(srv.url() + "/slow");
  // Far shorter than the 60 s hold, so the time-out has to end the request. The error quotes this
  // configured value, not the time measured.
  req.timeout = std::chrono::milliseconds(300);
  auto resp = newPlatformClient()->send(core::Context::background(), req);
  ASSERT_FALSE(resp);
  EXPECT_THAT(resp.error().message, HasSubstr("request timed out after 300ms"));
}

// A slow host: connecting and the start of the answer have their own bound, but an answer
// that has begun may take up to the overall time-out.
TEST(HttpClient, FirstByteBoundEndsOnlyAnAnswerThatNeverBegan) {
  TestHttpServer srv;
  srv.handle("/idle", [](const SeenRequest&) {
    return Reply{.status = 200, .body = "{}", .hold = std::chrono::seconds(60)};
  });
  // Long enough that the ten bytes sent before the pause cannot be the whole answer; the final
  // comparison shows that the rest was read after it.
  const std::string body = "{\"jobs\": [], \"pad\": \"" + std::string(20000, 'p') + "\"}";
  srv.handle("/trickle", [&](const SeenRequest&) {
    return Reply{.status = 200, .body = body, .pauseAfter = 10, .pause = std::chrono::seconds(4)};
  });
  auto client = newPlatformClient();
  auto idle = post(srv.url() + "/idle");
  // The overall time-out is set far above the 300 ms bound, so the error can only come from the
  // wait for the first byte.
  idle.timeout = std::chrono::seconds(60);
  idle.firstByteTimeout = std::chrono::milliseconds(300);
  auto none = client->send(core::Context::background(), idle);
  ASSERT_FALSE(none);
  EXPECT_THAT(none.error().message, HasSubstr("no answer began within 300ms"));

  // Begun at once, then 4 s for the rest: well past the 2 s bound for the first byte.
  auto trickle = post(srv.url() + "/trickle");
  trickle.timeout = std::chrono::seconds(60);
  trickle.firstByteTimeout = std::chrono::seconds(2);
  auto slow = client->send(core::Context::background(), trickle);
  ASSERT_TRUE(slow) << slow.error().message;
  EXPECT_FALSE(slow->bodyError) << slow->bodyError->message;
  EXPECT_EQ(slow->body, body);
}

TEST(HttpClient, CancellingTheContextAbortsARequestInFlight) {
  TestHttpServer srv;
  // Written by the handler and polled by the cancelling thread, hence atomic.
  std::atomic<bool> arrived{false};
  srv.handle("/hang", [&](const SeenRequest&) {
    arrived = true;
    return Reply{.status = 200, .hold = std::chrono::seconds(60)};
  });
  auto [ctx, cancel] = core::withCancel(core::Context::background());
  // Waits for the handler to run before cancelling, so the request is truly in flight and not
  // refused up front for a context already done. It is declared after arrived, so its destructor
  // joins the thread while the flag still exists.
  std::jthread canceller([&, cancel = cancel] {
    while (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cancel();
  });
  // The request's own time-out is long: only the cancellation can end it with this error.
  auto req = post(srv.url() + "/hang");
  req.timeout = std::chrono::seconds(50);
  auto resp = newPlatformClient()->send(ctx, req);
  ASSERT_FALSE(resp);
  // Looks through the error's chain, so the cancellation is found even when the client has wrapped
  // it in a message of its own.
  EXPECT_TRUE(resp.error().chainHas("context canceled")) << resp.error().message;
}

}  // namespace
}  // namespace net
