// The API over real loopback HTTP: a webui::HttpServer on 127.0.0.1 with a free port, a
// configuration store in a temporary directory, and fakes for the poller and the outputs.
#include "webui/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "config/config.h"
#include "core/base64.h"
#include "core/os.h"
#include "core/text.h"
#include "tests/support/loopback_http_client.h"
#include "tests/support/temp_dir.h"
#include "tests/support/time_scale.h"
#include "webui/http_server.h"
#include "webui/page.h"

namespace webui {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

struct Fakes {
  std::atomic<int> wakes{0};
  std::atomic<int> testPrints{0};
  std::atomic<bool> tray{false};
  std::mutex mu;
  core::Result<void> printResult;
  core::Result<std::vector<std::string>> printers = std::vector<std::string>{"Receipt 80", "PDF"};
  core::Result<void> autostartResult;
  std::vector<bool> autostartCalls;
  std::vector<int> scannedPorts;
  std::chrono::milliseconds scanTime{0};  // how long a scan lasts unless released first
  std::condition_variable scanCv;
  bool scansReleased = false;
  size_t scans() {
    std::lock_guard l(mu);
    return scannedPorts.size();
  }
  void releaseScans() {
    {
      std::lock_guard l(mu);
      scansReleased = true;
    }
    scanCv.notify_all();
  }
  std::vector<std::string> previewAsked;
  std::string state = "connected";  // under mu
  std::atomic<uint64_t> statusVersion{1};
  std::atomic<int> snapshots{0};
  static constexpr const char* kPictureID = "0123456789abcdef";

  Backend backend() {
    Backend b;
    b.snapshot = [this] {
      ++snapshots;
      std::lock_guard l(mu);
      return nlohmann::ordered_json{{"state", state}, {"recent_activity", Json::array()}};
    };
    b.snapshotVersion = [this] { return statusVersion.load(); };
    b.wake = [this] { ++wakes; };
    b.printTestPage = [this] {
      ++testPrints;
      std::lock_guard l(mu);
      return printResult;
    };
    b.scanLAN = [this](const core::Context& ctx, int port) {
      {
        std::lock_guard l(mu);
        scannedPorts.push_back(port);
      }
      if (scanTime > 0ms) {
        std::unique_lock l(mu);
        scanCv.wait_for(l, scanTime, [this] { return scansReleased; });
      }
      return std::vector<FoundPrinter>{{"127.0.0.7", port, 3}, {"127.0.0.9", port, 12}};
    };
    b.listPrinters = [this] {
      std::lock_guard l(mu);
      return printers;
    };
    b.setAutostart = [this](bool on) {
      std::lock_guard l(mu);
      autostartCalls.push_back(on);
      return autostartResult;
    };
    b.hasTray = [this] { return tray.load(); };
    b.preview = [this](const std::string& name) -> std::optional<PreviewPicture> {
      std::lock_guard l(mu);
      previewAsked.push_back(name);
      if (name == kPictureID) return PreviewPicture{"\x89PNG picture one", 2};
      if (name == std::string(kPictureID) + "-2") return PreviewPicture{"\x89PNG page two", 2};
      return std::nullopt;
    };
    return b;
  }
};

using HeaderList = std::vector<net::Header>;

struct Answer : net::testing::HttpAnswer {
  Json json() const { return Json::parse(body, nullptr, false); }
};

class Api : public ::testing::Test {
 protected:
  void SetUp() override {
    path = core::os::joinPath(dir.path(), "config.json");
    auto loaded = config::Store::Load(path);
    ASSERT_TRUE(loaded) << loaded.error().message;
    store = std::move(*loaded);
    config::Config c = store->Get();
    c.StoreURL = "https://shop.example";
    c.AuthToken = "kv_secret_token_1";
    c.DeviceUID = "agent-front-desk";
    c.OutputMode = config::kModeRaw;
    c.WindowsPrinterName = "Receipt 80";
    c.LANHost = "127.0.0.5";
    c.LANPort = 9101;
    c.PollIntervalSec = 7;
    c.Autostart = true;
    c.UILang = "zh";
    ASSERT_TRUE(store->Update(c));
    server = Server::New(store.get(), fakes.backend());
    server->SetOnQuit([this] {
      quitAt = std::chrono::steady_clock::now();
      quitRan = true;
    });
    start();
  }
  void TearDown() override {
    if (http) {
      EXPECT_TRUE(http->shutdown(testsupport::scaled(2s)));
    }
    if (serving.joinable()) serving.join();
  }

  void start() {
    auto listening = HttpServer::listen("127.0.0.1:0", server->Handler());
    ASSERT_TRUE(listening) << listening.error().message;
    http = std::move(*listening);
    serving = std::thread([this] { EXPECT_TRUE(http->serve()); });
  }

  std::string hostHeader() const { return "127.0.0.1:" + std::to_string(http->port()); }

  Answer call(const std::string& method, const std::string& target, const std::string& body = "",
              HeaderList headers = {}) {
    const bool typed = std::any_of(headers.begin(), headers.end(), [](const net::Header& h) {
      return core::equalFoldAscii(h.name, "Content-Type");
    });
    if (!body.empty() && !typed) headers.push_back({"Content-Type", "application/json"});
    return {net::testing::callLoopback(http->port(), {.method = method,
                                                      .target = target,
                                                      .body = body,
                                                      .headers = std::move(headers),
                                                      .readTimeout = std::chrono::seconds(20)})};
  }
  Answer get(const std::string& target) { return call("GET", target); }
  Answer post(const std::string& target, const std::string& body = "") {
    return call("POST", target, body);
  }

  Json savedConfigFile() {
    auto text = core::os::readFile(path);
    return text && *text ? Json::parse(**text, nullptr, false) : Json();
  }

  testsupport::TempDir dir;
  std::string path;
  std::unique_ptr<config::Store> store;
  Fakes fakes;
  std::shared_ptr<Server> server;
  std::unique_ptr<HttpServer> http;
  std::thread serving;
  std::atomic<bool> quitRan{false};
  std::chrono::steady_clock::time_point quitAt;
};

TEST_F(Api, MethodsAndPathsOfTheRouteTable) {
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* body;  // exact body, or nullptr for a JSON answer
  };
  const Case cases[] = {
      {"GET", "/api/config", 405, "method not allowed\n"},
      {"GET", "/api/quit", 405, "method not allowed\n"},
      {"GET", "/api/pair", 405, "method not allowed\n"},
      {"GET", "/api/disconnect", 405, "method not allowed\n"},
      {"GET", "/api/test-print", 405, "method not allowed\n"},
      {"GET", "/api/poll-now", 405, "method not allowed\n"},
      {"POST", "/api/status", 405, "method not allowed\n"},
      {"POST", "/api/printers", 405, "method not allowed\n"},
      {"PUT", "/api/scan-lan", 405, "method not allowed\n"},
      {"DELETE", "/api/config", 405, "method not allowed\n"},
      {"OPTIONS", "/api/status", 405, "method not allowed\n"},
      {"TRACE", "/api/status", 405, "method not allowed\n"},
      {"GET", "/index.html", 404, "404 page not found\n"},
      {"GET", "/api/status/", 404, "404 page not found\n"},
      {"GET", "/api", 404, "404 page not found\n"},
      {"POST", "/nope", 404, "404 page not found\n"},
      {"PATCH", "/icon.png/", 404, "404 page not found\n"},
      {"GET", "/api/status", 200, nullptr},
      {"GET", "/api/printers", 200, nullptr},
      {"POST", "/api/poll-now", 200, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    Answer a = call(c.method, c.path);
    EXPECT_EQ(a.status, c.status);
    if (c.body) {
      EXPECT_EQ(a.body, c.body);
      EXPECT_EQ(a.header("Content-Type"), "text/plain; charset=utf-8");
    } else {
      EXPECT_EQ(a.header("Content-Type"), "application/json; charset=utf-8");
      EXPECT_EQ(a.header("Cache-Control"), "no-store");
      EXPECT_TRUE(a.json().is_object()) << a.body;
    }
  }
  // HEAD is a method of its own: the GET route refuses it (a HEAD answer carries no body).
  EXPECT_EQ(call("HEAD", "/api/status").status, 405);
  EXPECT_EQ(call("HEAD", "/").status, 200);
}

TEST_F(Api, PageAndIconAnswerAnyMethod) {
  for (const char* method : {"GET", "POST", "PUT"}) {
    Answer page = call(method, "/");
    EXPECT_EQ(page.status, 200) << method;
    EXPECT_EQ(page.body, indexHTML()) << method;
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(page.header("Cache-Control"), "no-store");
  }
  Answer icon = call("POST", "/icon.png");
  EXPECT_EQ(icon.status, 200);
  EXPECT_EQ(icon.header("Content-Type"), "image/png");
  EXPECT_EQ(icon.header("Cache-Control"), "public, max-age=86400");
  EXPECT_EQ(icon.body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(get("/?x=1").status, 200);  // the query is not part of the path
}

TEST_F(Api, StatusCarriesSafeConfigAndNeverTheToken) {
  Answer a = get("/api/status");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.body.back(), '\n');
  EXPECT_EQ(a.body.find("kv_secret_token_1"), std::string::npos);
  Json j = a.json();
  EXPECT_EQ(j["platform"], core::os::osName());  // "windows" in the Windows build
  EXPECT_EQ(j["status"]["state"], "connected");
  EXPECT_EQ(j["system_printers"], Json({"Receipt 80", "PDF"}));
  const nlohmann::ordered_json want = {{"store_url", "https://shop.example"},
                                       {"has_token", true},
                                       {"device_uid", "agent-front-desk"},
                                       {"output_mode", "windows_raw"},
                                       {"lan_host", "127.0.0.5"},
                                       {"lan_port", 9101},
                                       {"windows_printer_name", "Receipt 80"},
                                       {"poll_interval_sec", 7},
                                       {"autostart", true},
                                       {"ui_lang", "zh"}};
  EXPECT_EQ(j["config"], Json::parse(want.dump()));
  // Keys in the documented order.
  size_t at = 0;
  for (const auto& [key, value] : want.items()) {
    (void)value;
    size_t next = a.body.find("\"" + key + "\"", at);
    EXPECT_NE(next, std::string::npos) << key << " missing or out of order";
    at = next == std::string::npos ? at : next;
  }

  // Without a tray icon the page must offer Quit itself.
  EXPECT_EQ(j["has_tray"], false);
  fakes.tray = true;
  EXPECT_EQ(get("/api/status").json()["has_tray"], true);

  fakes.printers = core::fail("cupsGetDests2 failed: service unavailable");
  Json failed = get("/api/status").json();
  EXPECT_TRUE(failed["system_printers"].is_null());
  EXPECT_FALSE(failed.contains("warning"));
}

// The status body is built once per change and kept; the page's If-None-Match gets a 304.
TEST_F(Api, StatusIsBuiltOncePerChangeAndAnswersNotModifiedForItsTag) {
  Answer first = get("/api/status");
  ASSERT_EQ(first.status, 200);
  const std::string tag = first.header("ETag");
  ASSERT_FALSE(tag.empty());
  Answer again = get("/api/status");
  EXPECT_EQ(again.body, first.body);
  EXPECT_EQ(again.header("ETag"), tag);
  EXPECT_EQ(fakes.snapshots, 1) << "an unchanged status was built again";

  Answer same = call("GET", "/api/status", "", {{"If-None-Match", tag}});
  EXPECT_EQ(same.status, 304);
  EXPECT_EQ(same.body, "");
  EXPECT_EQ(same.header("ETag"), tag);
  EXPECT_EQ(same.header("Cache-Control"), "no-store");
  EXPECT_EQ(same.header("X-Frame-Options"), "DENY");
  EXPECT_EQ(call("GET", "/api/status", "", {{"If-None-Match", "\"0000000000000000\""}}).status,
            200);

  // Each change of what the answer shows gives a new body and tag; the old tag gets it whole.
  struct Change {
    const char* what;
    std::function<void()> make;
    std::function<bool(const Json&)> shown;
  };
  const Change changes[] = {
      {"the poller's status",
       [&] {
         {
           std::lock_guard l(fakes.mu);
           fakes.state = "reconnecting";
         }
         ++fakes.statusVersion;
       },
       [](const Json& j) { return j["status"]["state"] == "reconnecting"; }},
      {"the configuration",
       [&] {
         config::Config c = store->Get();
         c.PollIntervalSec = 9;
         ASSERT_TRUE(store->Update(c));
       },
       [](const Json& j) { return j["config"]["poll_interval_sec"] == 9; }},
      {"the printer list",
       [&] {
         std::lock_guard l(fakes.mu);
         fakes.printers = std::vector<std::string>{"Kitchen"};
       },
       [](const Json& j) { return j["system_printers"] == Json({"Kitchen"}); }},
      {"the printer list failing",
       [&] {
         std::lock_guard l(fakes.mu);
         fakes.printers = core::fail("service unavailable");
       },
       [](const Json& j) { return j["system_printers"].is_null(); }},
      {"the tray", [&] { fakes.tray = true; }, [](const Json& j) { return j["has_tray"] == true; }},
  };
  std::string lastTag = tag;
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    const int built = fakes.snapshots;
    c.make();
    Answer changed = call("GET", "/api/status", "", {{"If-None-Match", lastTag}});
    ASSERT_EQ(changed.status, 200);
    EXPECT_TRUE(c.shown(changed.json())) << changed.body;
    EXPECT_NE(changed.header("ETag"), lastTag);
    EXPECT_EQ(fakes.snapshots, built + 1);
    lastTag = changed.header("ETag");
    EXPECT_EQ(call("GET", "/api/status", "", {{"If-None-Match", lastTag}}).status, 304);
    EXPECT_EQ(fakes.snapshots, built + 1);
  }
}

TEST(StatusTag, IfNoneMatchLists) {
  const struct {
    const char* header;
    bool matches;
  } cases[] = {
      {"\"ab12\"", true},
      {"W/\"ab12\"", true},
      {"\"x\", \"ab12\"", true},
      {" \"x\" ,\t\"ab12\" ", true},
      {"*", true},
      {"\"ab1\"", false},
      {"ab12", false},
      {"", false},
      {"\"x\", \"y\"", false},
      {"\"ab12", false},
  };
  for (const auto& c : cases) EXPECT_EQ(etagMatches(c.header, "\"ab12\""), c.matches) << c.header;
}

TEST_F(Api, PrinterListAndItsFailure) {
  EXPECT_EQ(get("/api/printers").json(), Json({{"printers", {"Receipt 80", "PDF"}}}));
  fakes.printers = core::fail("EnumPrintersW failed: access denied");
  EXPECT_EQ(
      get("/api/printers").json(),
      Json({{"printers", Json::array()}, {"warning", "EnumPrintersW failed: access denied"}}));
  fakes.printers = std::vector<std::string>{};
  EXPECT_EQ(get("/api/printers").json(), Json({{"printers", Json::array()}}));
}

TEST_F(Api, SaveReplacesEverythingButTokenAndDeviceUID) {
  // Blank token with the same store keeps the saved one; a device_uid key is ignored; missing
  // keys take empty/zero, which the store normalises to its defaults; missing autostart turns
  // it off.
  Answer a = post("/api/config",
                  R"({"store_url":" https://shop.example/ ","auth_token":"   ",
                      "device_uid":"hijacked","lan_host":"127.0.0.8","extra":1})");
  ASSERT_EQ(a.status, 200) << a.body;
  Json cfg = a.json()["config"];
  EXPECT_FALSE(a.json().contains("warning"));
  EXPECT_EQ(cfg["store_url"], "https://shop.example");
  EXPECT_EQ(cfg["has_token"], true);
  EXPECT_EQ(cfg["device_uid"], "agent-front-desk");
  EXPECT_EQ(cfg["lan_host"], "127.0.0.8");
  EXPECT_EQ(cfg["autostart"], false);
  EXPECT_EQ(cfg["output_mode"], "lan_9100");
  EXPECT_EQ(cfg["lan_port"], 9100);
  EXPECT_EQ(cfg["poll_interval_sec"], 5);
  EXPECT_EQ(cfg["ui_lang"], "en");
  EXPECT_EQ(cfg["windows_printer_name"], "");
  EXPECT_EQ(store->Get().AuthToken, "kv_secret_token_1");
  EXPECT_EQ(store->Get().DeviceUID, "agent-front-desk");
  EXPECT_EQ(fakes.autostartCalls, std::vector<bool>{false});
  EXPECT_EQ(fakes.wakes, 1);
  EXPECT_EQ(savedConfigFile()["store_url"], "https://shop.example");

  // A new token is trimmed and replaces the old one; autostart is applied on every save.
  a = post(
      "/api/config",
      R"({"store_url":"https://shop.example","auth_token":"  kv_new_2 \n","autostart":true,"output_mode":"preview_only",
                              "lan_port":515,"poll_interval_sec":30,"ui_lang":"zh"})");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(store->Get().AuthToken, "kv_new_2");
  EXPECT_EQ(a.json()["config"]["output_mode"], "preview_only");
  EXPECT_EQ(a.json()["config"]["lan_port"], 515);
  EXPECT_EQ(a.json()["config"]["poll_interval_sec"], 30);
  EXPECT_EQ(a.body.find("kv_new_2"), std::string::npos);
  EXPECT_EQ(fakes.autostartCalls, (std::vector<bool>{false, true}));
  EXPECT_EQ(fakes.wakes, 2);

  // The device identifier is not read from a save at all: not even a wrong type fails it.
  a = post("/api/config", R"({"device_uid":7,"lan_host":"127.0.0.9"})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(store->Get().DeviceUID, "agent-front-desk");
}

TEST_F(Api, TheSavedTokenStaysWithItsStore) {
  const config::Config original = store->Get();
  const std::string cleared = "the saved token was for another store; paste a pairing code";
  struct Case {
    const char* what;
    const char* body;
    std::string token;  // stored afterwards
    std::string warning;
  };
  const Case cases[] = {
      {"same address, blank token", R"({"store_url":"https://shop.example"})", "kv_secret_token_1",
       ""},
      {"same address after trimming",
       R"({"store_url":"  https://shop.example/// ","auth_token":" "})", "kv_secret_token_1", ""},
      {"another store, blank token", R"({"store_url":"https://attacker.example"})", "", cleared},
      {"no store, blank token", R"({"store_url":""})", "", cleared},
      {"another path on the same host", R"({"store_url":"https://shop.example/other"})", "",
       cleared},
      {"another store with its own token",
       R"({"store_url":"https://b.example","auth_token":"kv_b"})", "kv_b", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(store->Update(original));
    Answer a = post("/api/config", c.body);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(store->Get().AuthToken, c.token);
    EXPECT_EQ(a.json()["config"]["has_token"], !c.token.empty());
    EXPECT_EQ(a.json().value("warning", ""), c.warning);
    EXPECT_EQ(a.json().value("token_cleared", false), !c.warning.empty());
    if (!c.warning.empty()) {
      EXPECT_EQ(savedConfigFile()["auth_token"], "");
    }
  }
}

// Texts that would end up in request headers or log lines are refused at the edge, and a
// store address with a user name or password is never saved.
TEST_F(Api, ControlCharactersAndUserInfoAreRefused) {
  const config::Config before = store->Get();
  const std::string beforeFile = savedConfigFile().dump();
  auto pairBody = [](const std::string& url, const std::string& token) {
    return Json({{"pairing_code",
                  "KVPAIR:" + core::base64Encode(Json({{"url", url}, {"token", token}}).dump())}})
        .dump();
  };
  struct Case {
    const char* what;
    std::string route, body, error;
  };
  const std::string ctl = " must not contain control characters (line breaks, tabs, NUL)";
  const std::string userinfo =
      "store address must not contain a user name or password (user:pass@)";
  const Case cases[] = {
      {"token with CR LF", "/api/config",
       R"({"store_url":"https://shop.example","auth_token":"tokA\r\nX-Injected: yes"})",
       "printer token" + ctl},
      {"token with NUL", "/api/config",
       R"({"store_url":"https://shop.example","auth_token":"tok\u0000en"})", "printer token" + ctl},
      {"token with DEL", "/api/config",
       R"({"store_url":"https://shop.example","auth_token":"tok\u007fen"})", "printer token" + ctl},
      {"address with LF", "/api/config", R"({"store_url":"https://shop.example\n/x"})",
       "store address" + ctl},
      {"address with C1 control", "/api/config", R"({"store_url":"https://shop.example/\u0085x"})",
       "store address" + ctl},
      {"printer name with tab", "/api/config",
       R"({"store_url":"https://shop.example","windows_printer_name":"Receipt\t80"})",
       "printer name" + ctl},
      {"LAN host with CR", "/api/config",
       R"({"store_url":"https://shop.example","lan_host":"10.0.0.1\rx"})", "LAN host" + ctl},
      {"address with user and password", "/api/config",
       R"({"store_url":"https://user:pass@shop.example"})", userinfo},
      {"address with a user only", "/api/config", R"({"store_url":"http://admin@shop.example/wp"})",
       userinfo},
      {"pairing token with CR LF", "/api/pair",
       pairBody("https://p.example", "tokA\r\nX-Injected: yes"), "printer token" + ctl},
      {"pairing address with NUL", "/api/pair",
       pairBody(std::string("https://p.example/\0x", 20), "kv"), "store address" + ctl},
      {"pairing address with user information", "/api/pair",
       pairBody("https://u:p@p.example", "kv"), userinfo},
  };
  for (const Case& c : cases) {
    Answer a = post(c.route, c.body);
    EXPECT_EQ(a.status, 400) << c.what << ": " << a.body;
    EXPECT_EQ(a.json(), Json({{"error", c.error}})) << c.what;
  }
  EXPECT_EQ(store->Get(), before);
  EXPECT_EQ(savedConfigFile().dump(), beforeFile);
  EXPECT_EQ(fakes.wakes, 0);
  EXPECT_TRUE(fakes.autostartCalls.empty());

  // A trailing line break is white space around the value, trimmed as before.
  EXPECT_EQ(
      post("/api/config", R"({"store_url":"https://shop.example\n","lan_host":" 127.0.0.4\r\n"})")
          .status,
      200);
  EXPECT_EQ(store->Get().LANHost, "127.0.0.4");
}

TEST_F(Api, EveryAnswerForbidsFramingAndSniffing) {
  const std::string port = std::to_string(http->port());
  struct Case {
    const char* what;
    std::string method, path;
    HeaderList headers;
    int status;
  };
  const Case cases[] = {
      {"page", "GET", "/", {}, 200},
      {"icon", "GET", "/icon.png", {}, 200},
      {"status", "GET", "/api/status", {}, 200},
      {"not found", "GET", "/nope", {}, 404},
      {"wrong method", "GET", "/api/quit", {}, 405},
      {"bad request body", "POST", "/api/config", {}, 400},
      {"refused by the guard", "GET", "/api/status", {{"Host", "evil.example:" + port}}, 403},
  };
  for (const Case& c : cases) {
    Answer a = call(c.method, c.path, "", c.headers);
    EXPECT_EQ(a.status, c.status) << c.what;
    EXPECT_EQ(a.header("X-Frame-Options"), "DENY") << c.what;
    EXPECT_THAT(a.header("Content-Security-Policy"), ::testing::HasSubstr("frame-ancestors 'none'"))
        << c.what;
    EXPECT_EQ(a.header("X-Content-Type-Options"), "nosniff") << c.what;
    EXPECT_EQ(a.header("Referrer-Policy"), "no-referrer") << c.what;
    EXPECT_EQ(a.headerCount("X-Frame-Options"), 1u) << c.what;
  }
  EXPECT_THAT(get("/").header("Content-Security-Policy"),
              ::testing::StartsWith("default-src 'self'"));
}

TEST_F(Api, SaveWithFailingAutostartStillSavesAndWarns) {
  fakes.autostartResult = core::fail("enable autostart failed: exit status 1 (Access denied)");
  Answer a = post("/api/config", R"({"store_url":"https://shop.example","lan_host":"127.0.0.3",
                                     "autostart":true})");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.json()["warning"], "enable autostart failed: exit status 1 (Access denied)");
  EXPECT_EQ(a.json()["config"]["lan_host"], "127.0.0.3");
  EXPECT_EQ(savedConfigFile()["lan_host"], "127.0.0.3");
  EXPECT_EQ(fakes.wakes, 1);
}

TEST_F(Api, UnreadableBodiesChangeNothing) {
  const config::Config before = store->Get();
  struct Case {
    const char* route;
    const char* body;
  };
  const Case cases[] = {
      {"/api/config", ""},
      {"/api/config", "not json"},
      {"/api/config", "[1,2]"},
      {"/api/config", "\"text\""},
      {"/api/config", R"({"lan_port":"9100"})"},
      {"/api/config", R"({"lan_port":91.5})"},
      {"/api/config", R"({"autostart":"yes"})"},
      {"/api/config", R"({"store_url":"https://x.example")"},
      {"/api/pair", ""},
      {"/api/pair", "KVPAIR:abc"},
      {"/api/pair", R"({"pairing_code":42})"},
      {"/api/pair", "[]"},
  };
  for (const Case& c : cases) {
    Answer a = post(c.route, c.body);
    EXPECT_EQ(a.status, 400) << c.route << " " << c.body;
    EXPECT_EQ(a.json(), Json({{"error", "invalid JSON payload"}})) << c.route << " " << c.body;
  }
  EXPECT_EQ(store->Get(), before);
  EXPECT_EQ(fakes.wakes, 0);
  EXPECT_TRUE(fakes.autostartCalls.empty());
}

TEST_F(Api, FailedWriteAnswers500AndTouchesNothingElse) {
  store->setRenameForTest([](const std::string&, const std::string&) -> core::Result<void> {
    return core::fail("rename refused");
  });
  ASSERT_TRUE(core::os::removeFile(path));
  ASSERT_TRUE(core::os::mkdirAll(core::os::joinPath(path, "blocker")));  // writes now fail
  const config::Config before = store->Get();
  const std::string code =
      "KVPAIR:" + core::base64Encode(R"({"v":1,"url":"https://new.example","token":"kv_t"})");
  for (auto [route, body] : std::vector<std::pair<std::string, std::string>>{
           {"/api/config", R"({"lan_host":"127.0.0.2"})"},
           {"/api/pair", Json({{"pairing_code", code}}).dump()},
           {"/api/disconnect", ""}}) {
    Answer a = post(route, body);
    EXPECT_EQ(a.status, 500) << route;
    EXPECT_FALSE(a.json().value("error", "").empty()) << route << " " << a.body;
  }
  EXPECT_EQ(store->Get(), before);
  EXPECT_EQ(fakes.wakes, 0);
  EXPECT_TRUE(fakes.autostartCalls.empty());
}

TEST_F(Api, PairingReplacesStoreAndTokenOnly) {
  Answer bad = post("/api/pair", R"({"pairing_code":"KVPAIR:%%%"})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_THAT(bad.json().value("error", ""), ::testing::StartsWith("invalid pairing code format"));
  EXPECT_EQ(fakes.wakes, 0);

  const std::string code =
      "KVPAIR:" +
      core::base64Encode(
          R"({"v":1,"url":"https://paired.example/","token":"kv_paired","name":"Front counter"})");
  Answer a = post("/api/pair", Json({{"pairing_code", code}}).dump());
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.json()["paired_name"], "Front counter");
  Json cfg = a.json()["config"];
  EXPECT_EQ(cfg["store_url"], "https://paired.example");
  EXPECT_EQ(cfg["has_token"], true);
  EXPECT_EQ(cfg["output_mode"], "windows_raw");
  EXPECT_EQ(cfg["windows_printer_name"], "Receipt 80");
  EXPECT_EQ(cfg["autostart"], true);
  EXPECT_EQ(store->Get().AuthToken, "kv_paired");
  EXPECT_EQ(a.body.find("kv_paired"), std::string::npos);
  EXPECT_EQ(fakes.wakes, 1);
  EXPECT_TRUE(fakes.autostartCalls.empty());

  const std::string unnamed =
      core::base64Encode(R"({"v":1,"url":"https://b.example","token":"kv_b"})");
  EXPECT_EQ(post("/api/pair", Json({{"pairing_code", unnamed}}).dump()).json()["paired_name"], "");
}

TEST_F(Api, DisconnectForgetsTheStoreOnly) {
  Answer a = post("/api/disconnect", "ignored body");
  ASSERT_EQ(a.status, 200);
  const Json want = {{"store_url", ""},
                     {"has_token", false},
                     {"device_uid", "agent-front-desk"},
                     {"output_mode", "windows_raw"},
                     {"lan_host", "127.0.0.5"},
                     {"lan_port", 9101},
                     {"windows_printer_name", "Receipt 80"},
                     {"poll_interval_sec", 7},
                     {"autostart", true},
                     {"ui_lang", "zh"}};
  EXPECT_EQ(a.json(), Json({{"config", want}}));
  EXPECT_FALSE(store->Get().IsConfigured());
  EXPECT_EQ(fakes.wakes, 1);
  EXPECT_TRUE(fakes.autostartCalls.empty());
}

TEST_F(Api, ScanPortParsing) {
  struct Case {
    const char* query;
    int port;
  };
  const Case cases[] = {{"", 9100},
                        {"?port=", 9100},
                        {"?port=abc", 9100},
                        {"?port=0", 9100},
                        {"?port=65536", 9100},
                        {"?port=-5", 9100},
                        {"?port=515", 515},
                        {"?port=65535", 65535},
                        {"?port=1", 1},
                        {"?port=515x", 9100},
                        {"?port=99999999999999999999", 9100}};
  for (const Case& c : cases) {
    Answer a = get(std::string("/api/scan-lan") + c.query);
    ASSERT_EQ(a.status, 200) << c.query;
    EXPECT_EQ(a.json()["port"], c.port) << c.query;
    EXPECT_EQ(fakes.scannedPorts.back(), c.port) << c.query;
  }
  Answer posted = post("/api/scan-lan?port=515");
  EXPECT_EQ(posted.json(),
            Json::parse(R"({"port":515,"printers":[{"ip":"127.0.0.7","port":515,"latency_ms":3},
                                                   {"ip":"127.0.0.9","port":515,"latency_ms":12}]})"));
}

TEST_F(Api, TestPrintAndPollNow) {
  EXPECT_EQ(post("/api/test-print").json(), Json({{"ok", true}}));
  fakes.printResult = core::fail("LAN printer 127.0.0.5:9101 unreachable: connection refused");
  Answer failed = post("/api/test-print");
  EXPECT_EQ(failed.status, 400);
  EXPECT_EQ(failed.json(),
            Json({{"error", "LAN printer 127.0.0.5:9101 unreachable: connection refused"}}));
  EXPECT_EQ(fakes.testPrints, 2);
  EXPECT_EQ(post("/api/poll-now").json(), Json({{"ok", true}}));
  EXPECT_EQ(fakes.wakes, 1);
}

TEST_F(Api, QuitAnswersFirstAndActsAbout150msLater) {
  const auto asked = std::chrono::steady_clock::now();
  Answer a = post("/api/quit");
  const bool quick = std::chrono::steady_clock::now() - asked < 100ms;
  const bool ranBeforeAnswer = quitRan;
  EXPECT_EQ(a.json(), Json({{"ok", true}}));
  // A busy machine can hold the answer back past the action; only a quick one shows the order.
  if (quick) {
    EXPECT_FALSE(ranBeforeAnswer) << "the action ran before the answer arrived";
  }
  ASSERT_TRUE(testsupport::eventually([&] { return quitRan.load(); }));
  EXPECT_GE(quitAt - asked, 100ms);  // lower bound only: a slow machine may be later
}

TEST_F(Api, QuitWithoutActionOnlyAnswers) {
  auto bare = Server::New(store.get(), fakes.backend());
  Request r;
  r.method = "POST";
  r.path = "/api/quit";
  Response w = bare->Handler()(r);
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body, "{\"ok\":true}\n");
}

TEST_F(Api, StatusStaysAnsweredWhileScansRun) {
  // The scans last until the status and poll-now answers are in: answers that waited behind
  // them could never come (the client's time-out would end the test instead).
  fakes.scanTime = 60s;
  std::atomic<int> finished{0};
  std::vector<std::thread> scans;
  for (int i = 0; i < 12; ++i)
    scans.emplace_back([this, &finished] {
      get("/api/scan-lan");
      ++finished;
    });
  testsupport::eventually([&] { return fakes.scans() >= 12; }, 30s);
  ASSERT_EQ(fakes.scans(), 12u) << "every scan holds a request thread";
  EXPECT_EQ(get("/api/status").status, 200);
  EXPECT_EQ(post("/api/poll-now").status, 200);
  EXPECT_EQ(finished, 0) << "the answers came while every scan still ran";
  fakes.releaseScans();
  for (auto& t : scans) t.join();
}

TEST_F(Api, ForeignHostAndCrossSiteRequestsAreRefused) {
  const std::string own = "http://" + hostHeader();
  struct Case {
    const char* what;
    std::string method, path;
    HeaderList headers;
    int status;
  };
  const std::string port = std::to_string(http->port());
  const Case cases[] = {
      {"rebound host name", "GET", "/api/status", {{"Host", "evil.example:" + port}}, 403},
      {"right name, wrong port", "GET", "/api/status", {{"Host", "127.0.0.1:1"}}, 403},
      {"host without port", "GET", "/", {{"Host", "127.0.0.1"}}, 403},
      {"localhost", "GET", "/api/status", {{"Host", "localhost:" + port}}, 200},
      {"LOCALHOST", "GET", "/api/status", {{"Host", "LOCALHOST:" + port}}, 200},
      {"ipv6 loopback", "GET", "/api/status", {{"Host", "[::1]:" + port}}, 200},
      {"foreign origin", "POST", "/api/poll-now", {{"Origin", "https://evil.example"}}, 403},
      {"null origin", "POST", "/api/quit", {{"Origin", "null"}}, 403},
      {"foreign origin scan", "GET", "/api/scan-lan", {{"Origin", "http://evil.example"}}, 403},
      {"cross-site fetch", "POST", "/api/config", {{"Sec-Fetch-Site", "cross-site"}}, 403},
      {"same-site fetch", "POST", "/api/disconnect", {{"Sec-Fetch-Site", "same-site"}}, 403},
      {"cross-site scan", "GET", "/api/scan-lan", {{"Sec-Fetch-Site", "cross-site"}}, 403},
      {"own page",
       "POST",
       "/api/poll-now",
       {{"Origin", own}, {"Sec-Fetch-Site", "same-origin"}},
       200},
      {"typed address", "POST", "/api/poll-now", {{"Sec-Fetch-Site", "none"}}, 200},
      {"cross-site read of the page", "GET", "/", {{"Sec-Fetch-Site", "cross-site"}}, 200},
      {"cross-site picture",
       "GET",
       "/api/preview/0123456789abcdef.png",
       {{"Sec-Fetch-Site", "cross-site"}},
       403},
      {"foreign origin picture",
       "GET",
       "/api/preview/0123456789abcdef.png",
       {{"Origin", "http://evil.example"}},
       403},
      {"own page's picture",
       "GET",
       "/api/preview/0123456789abcdef.png",
       {{"Origin", own}, {"Sec-Fetch-Site", "same-origin"}},
       200},
  };
  for (const Case& c : cases) {
    Answer a = call(c.method, c.path, "", c.headers);
    EXPECT_EQ(a.status, c.status) << c.what;
    if (c.status == 403) {
      EXPECT_THAT(a.json().value("error", ""), ::testing::StartsWith("request refused")) << c.what;
      EXPECT_EQ(a.header("Content-Type"), "application/json; charset=utf-8");
    }
  }
  // Nothing refused reached the backend: only the two allowed poll-nows woke the poller.
  EXPECT_EQ(fakes.wakes, 2);
  EXPECT_TRUE(fakes.scannedPorts.empty());
  EXPECT_EQ(store->Get().StoreURL, "https://shop.example");
}

TEST_F(Api, PicturesOfPrintedJobs) {
  Answer a = get("/api/preview/0123456789abcdef.png");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "\x89PNG picture one");
  EXPECT_EQ(a.header("Content-Type"), "image/png");
  EXPECT_EQ(a.header("Cache-Control"), "no-store");
  EXPECT_EQ(a.header("X-Preview-Pages"), "2");
  EXPECT_EQ(get("/api/preview/0123456789abcdef-2.png").body, "\x89PNG page two");
  EXPECT_EQ(call("POST", "/api/preview/0123456789abcdef.png").status, 405);
  // Names that are not a picture's never reach the store.
  fakes.previewAsked.clear();
  for (const char* bad :
       {"/api/preview/0123456789abcdef", "/api/preview/0123456789ABCDEF.png",
        "/api/preview/../status.png", "/api/preview/0123456789abcde.png",
        "/api/preview/0123456789abcdef-0.png", "/api/preview/0123456789abcdef-x.png",
        "/api/preview/.png", "/api/preview/"}) {
    Answer n = get(bad);
    EXPECT_EQ(n.status, 404) << bad;
    EXPECT_EQ(n.json().value("error", ""), "this picture is no longer kept") << bad;
  }
  EXPECT_TRUE(fakes.previewAsked.empty());
  // A picture no longer kept.
  EXPECT_EQ(get("/api/preview/fedcba9876543210.png").status, 404);
}

TEST_F(Api, SecondServerOnTheSameAddressFailsToListen) {
  auto second = HttpServer::listen(hostHeader(), server->Handler());
  ASSERT_FALSE(second);
  EXPECT_THAT(second.error().message, ::testing::StartsWith("listen tcp " + hostHeader() + ": "));
  EXPECT_EQ(get("/api/status").status, 200);  // the first one is unharmed
}

TEST(HttpServerLifecycle, ShutdownWaitsForRequestsInFlightWithinGrace) {
  std::atomic<bool> started{false}, finished{false};
  auto slow = [&](const Request&) {
    started = true;
    std::this_thread::sleep_for(300ms);
    finished = true;
    Response w;
    writeJSON(w, 200, nlohmann::ordered_json{{"ok", true}});
    return w;
  };
  auto listening = HttpServer::listen("127.0.0.1:0", slow);
  ASSERT_TRUE(listening);
  auto http = std::move(*listening);
  std::thread serving([&] { EXPECT_TRUE(http->serve()); });
  int status = 0;
  std::thread client(
      [&] { status = net::testing::callLoopback(http->port(), {.target = "/"}).status; });
  EXPECT_TRUE(testsupport::eventually([&] { return started.load(); })) << "no request came";
  EXPECT_TRUE(http->shutdown(testsupport::scaled(2s)));
  EXPECT_TRUE(finished);
  client.join();
  serving.join();
  EXPECT_EQ(status, 200);
}

}  // namespace
}  // namespace webui
