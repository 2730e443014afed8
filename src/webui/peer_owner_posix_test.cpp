// Another local user may not use the API: a client run as "nobody" (setpriv, as root only)
// gets 403 while the same request from this user is served.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "webui/http_server.h"

namespace webui {
namespace {

using namespace std::chrono_literals;

// Returns what the command wrote to stdout, or an empty string when popen fails. The exit status
// is dropped, so callers judge by the text alone.
std::string run(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

TEST(PeerOwnerPosix, AnotherUserIsRefusedAndThisUserServed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  // The second lookup runs only if the first succeeds, so a path with "curl" in the output means
  // both tools were found.
  if (run("command -v setpriv && command -v curl").find("curl") == std::string::npos)
    GTEST_SKIP() << "needs setpriv and curl";
  std::atomic<int> handled{0};  // written on the server's thread
  auto listening = HttpServer::listen("127.0.0.1:0", [&](const Request&) {
    ++handled;
    Response w;
    writeJSON(w, 200, nlohmann::ordered_json{{"ok", true}});
    return w;
  });
  ASSERT_TRUE(listening) << listening.error().message;
  auto http = std::move(*listening);
  std::thread serving([&] { EXPECT_TRUE(http->serve()); });

  // The body goes to /dev/null and -w prints the status, so run() returns just its three digits.
  const std::string curl =
      "curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:" + std::to_string(http->port()) +
      "/api/status";
  EXPECT_EQ(run("setpriv --reuid=65534 --regid=65534 --clear-groups " + curl), "403");
  // The same request without -o and -w: "curl -s" is joined to the URL, so the body is printed.
  const std::string body =
      run("setpriv --reuid=65534 --regid=65534 --clear-groups " + curl.substr(0, curl.find(" -o")) +
          " " + curl.substr(curl.find("http://")));
  EXPECT_THAT(body, ::testing::HasSubstr("another user of this computer"));
  // Both refused requests must have ended before the handler.
  EXPECT_EQ(handled, 0);
  EXPECT_EQ(run(curl), "200");
  EXPECT_EQ(handled, 1);

  // Shutdown comes before join, because the thread stays in serve() until then.
  EXPECT_TRUE(http->shutdown(2s));
  serving.join();
}

}  // namespace
}  // namespace webui
