// The store protocol against the ways real WordPress sites are set up: the Authorization
// header lost on the way to PHP, REST access limited before the print plugin, plain
// permalinks, a move to https, PHP output around the JSON and PHP-typed values.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "core/text.h"
#include "poller/protocol.h"
#include "poller/status_board.h"
#include "poller/store_answer.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_http_server.h"
#include "tests/support/tls_stand_in.h"

namespace poller {
namespace {

using namespace net::testing;  // TestHttpServer, Reply, SeenRequest, the TLS stand-in
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Expected again as "Bearer " plus this text where the move to https is tested.
constexpr const char* kToken = "tok-WordPress-41c7";
// Both routes leave out "/wp-json", so a test can put them behind that prefix or inside the
// rest_route parameter.
const std::string kPollRoute = "/kestrovia-pro/v1/device/agent/poll";
const std::string kAckRoute = "/kestrovia-pro/v1/device/agent/ack";

// Sets just the three fields these tests rely on; the device id comes back in the poll body, where
// the https test looks for it.
config::Config configFor(const std::string& url) {
  config::Config c;
  c.StoreURL = url;
  c.AuthToken = kToken;
  c.DeviceUID = "kv-shop-pc-01";
  return c;
}

// Leaves the content type at Reply's default. Cases about web pages build their Reply by hand,
// because they need text/html or extra headers.
Reply json(int status, std::string body) {
  return Reply{.status = status, .body = std::move(body)};
}

// Serves one refusal after another as the poll's answer and checks whom the message blames. The
// plugin's own code outweighs its wording: "Invalid or missing printer token." under
// kestrovia_unauthorized stays a plain refusal, while "Authorization token not provided" under
// another plugin's code means that the header was lost.
TEST(WordPressSetups, RefusalsSayWhoRefused) {
  struct Case {
    const char* name;
    Reply reply;
    // A prefix, not the whole message: advice may follow it, and the parts of that advice which
    // matter are listed in mentions.
    std::string wantStart;
    std::vector<std::string> mentions;
  };
  // Used both as the served body and as part of the expected text, so the first row shows that the
  // plugin's answer is passed on word for word.
  const std::string plugin =
      R"({"code":"kestrovia_unauthorized","message":"Invalid token.","data":{"status":401}})";
  // Ends inside an open parenthesis on purpose: each row that uses it adds its own detail and the
  // closing one, such as the error code with its message, the password prompt or the start of a
  // foreign page.
  const std::string beforePlugin =
      "the store's REST API refused the request before the print plugin saw it (poll answered 401";
  const Case cases[] = {
      // The plugin's own refusal of the token keeps its text (and the page's Rotate Token hint).
      {"token refused by the plugin", json(401, plugin), "poll HTTP 401: " + plugin, {}},
      {"no token reached the plugin's check",
       json(
           401,
           R"({"code":"rest_forbidden","message":"Sorry, you are not allowed to do that.","data":{"status":401}})"),
       "the store did not receive the printer token (poll answered 401 rest_forbidden): ",
       {"\"CGIPassAuth On\"", "RewriteRule .* - [E=HTTP_AUTHORIZATION:%{HTTP:Authorization}]",
        "Site Health", "\"Authorization header\""}},
      {"REST API for logged-in users only",
       json(
           401,
           R"({"code":"rest_not_logged_in","message":"You are not currently logged in.","data":{"status":401}})"),
       beforePlugin + " rest_not_logged_in: \"You are not currently logged in.\")",
       {"logged-in users", "/kestrovia-pro/v1/"}},
      {"password-protected staging site",
       Reply{.status = 401,
             .headers = {{"WWW-Authenticate", "Basic realm=\"Staging\""}},
             .body = "<html><title>401 Unauthorized</title></html>",
             .contentType = "text/html"},
       beforePlugin + " with a password prompt, \"Basic realm=\\\"Staging\\\"\")",
       {"password-protected"}},
      // The agent sent a token: a plugin that says it is missing means the header was dropped.
      {"the plugin's own missing-token code",
       json(
           401,
           R"({"code":"kestrovia_missing_token","message":"Missing bearer token.","data":{"status":401}})"),
       "the store did not receive the printer token (poll answered 401 kestrovia_missing_token): ",
       {"\"CGIPassAuth On\"", "[E=HTTP_AUTHORIZATION:%{HTTP:Authorization}]"}},
      {"another plugin's missing-token message",
       json(403, R"({"code":"kvp_auth","message":"Authorization token not provided"})"),
       "the store did not receive the printer token (poll answered 403 kvp_auth): ",
       {"\"CGIPassAuth On\""}},
      {"a security plugin's 403 page",
       Reply{.status = 403,
             .body = "<!DOCTYPE html><html><head><title>403 Forbidden</title></head><body>"
                     "<h1>Your access to this site has been limited by the site owner</h1>",
             .contentType = "text/html"},
       "a security plugin or the host's firewall blocked the agent: allow /wp-json/kestrovia-pro/ "
       "for this PC (poll answered 403, the page \"403 Forbidden\")",
       {}},
      {"a firewall's empty 403",
       Reply{.status = 403, .contentType = "text/plain"},
       "a security plugin or the host's firewall blocked the agent: allow /wp-json/kestrovia-pro/ "
       "for this PC (poll answered 403, no text)",
       {}},
      {"the plugin's own 403 keeps its text",
       json(403, R"({"code":"kestrovia_printer_disabled","message":"Printer disabled."})"),
       R"(poll HTTP 403: {"code":"kestrovia_printer_disabled")",
       {}},
      {"the plugin refusing a token it got, in words that say missing too",
       json(401,
            R"({"code":"kestrovia_unauthorized","message":"Invalid or missing printer token."})"),
       R"(poll HTTP 401: {"code":"kestrovia_unauthorized")",
       {}},
      {"some other 401 page",
       Reply{.status = 401, .body = "\n<html>Go away</html>", .contentType = "text/html"},
       beforePlugin + ", not a WordPress answer: \"<html>Go away</html>\")",
       {}},
  };
  TestHttpServer store;
  net::HttpClientPtr client = net::newPlatformClient();
  for (const auto& c : cases) {
    // Registers the same path again for each row, so the reply of the row in hand is what the next
    // poll gets.
    store.handle("/wp-json" + kPollRoute, [&](const SeenRequest&) { return c.reply; });
    auto got = fetchJobs(core::Context::background(), *client, configFor(store.url()));
    ASSERT_FALSE(got) << c.name;
    const std::string& m = got.error().message;
    EXPECT_THAT(m, StartsWith(c.wantStart)) << c.name;
    for (const auto& part : c.mentions) EXPECT_THAT(m, HasSubstr(part)) << c.name;
    // The page adds its Rotate Token hint to "HTTP 401": only the plugin's refusal has it.
    if (c.mentions.empty() && c.wantStart.starts_with("poll HTTP")) continue;
    // The rows that get this far say "poll answered 401" or "poll answered 403" instead. Rewording
    // such a message to "HTTP 401" would bring up the token hint for a problem that a new token
    // does not solve.
    EXPECT_THAT(m, Not(HasSubstr("HTTP 401"))) << c.name;
    EXPECT_THAT(m, Not(HasSubstr("HTTP 403"))) << c.name;
    EXPECT_THAT(m, Not(HasSubstr("kestrovia_unauthorized"))) << c.name;
  }
}

// A host that needs longer than the first-byte bound: the poll that runs out says so, and the
// next one waits longer, so the jobs the store already marked as handed out do arrive. Once
// the store answers in good time again the usual bound is back.
TEST(WordPressSetups, SlowStoreIsGivenLongerAfterATimeOut) {
  // The hold of 2.5 s lies between the first two bounds: too long for 1.5 s, well within 30 s. The
  // overall bound is larger still, so it does not cut the longer wait short. The waits are real
  // time, so this test takes several seconds.
  const StoreTimeouts bounds{.firstByte = std::chrono::milliseconds(1500),
                             .slowFirstByte = std::chrono::seconds(30),
                             .overall = std::chrono::seconds(40)};
  TestHttpServer store;
  // Atomic so that the handler can read it while the test body changes it between polls.
  std::atomic<int> holdMs{2500};
  store.handle("/wp-json" + kPollRoute, [&](const SeenRequest&) {
    return Reply{.status = 200,
                 .body = R"({"printer_name": "Slow", "jobs": [{"job_token": "s-1"}]})",
                 .hold = std::chrono::milliseconds(holdMs.load())};
  });
  net::HttpClientPtr client = net::newPlatformClient();
  // One object for all four polls, since it carries the slow flag from one to the next. With a new
  // one per poll, the second poll would start from the usual bound again and time out like the
  // first.
  StoreRoutes routes;
  const config::Config cfg = configFor(store.url());
  auto poll = [&] { return fetchJobs(core::Context::background(), *client, cfg, routes, bounds); };

  auto first = poll();
  ASSERT_FALSE(first);
  EXPECT_THAT(first.error().message,
              StartsWith("poll request failed: the store did not begin its answer within 1.5s; "
                         "the next poll waits up to 30s: "));
  auto second = poll();
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->Jobs.size(), 1u);
  // The answer was held for 2.5 s, so whole seconds give 2 or more; a lower bound leaves room for
  // a busy machine.
  EXPECT_GE(second->AnswerSec, 2);

  // With no hold the third poll is answered at once, which takes the longer wait away again. The
  // same 2.5 s hold that the second poll survived must then fail the fourth.
  holdMs = 0;
  auto quick = poll();
  ASSERT_TRUE(quick) << quick.error().message;
  EXPECT_EQ(quick->AnswerSec, 0);
  holdMs = 2500;
  auto again = poll();
  ASSERT_FALSE(again) << "in good time again: the usual bound is back";
  EXPECT_THAT(again.error().message, HasSubstr("within 1.5s"));
}

// A members-only, maintenance or coming-soon plugin sends visitors to wp-login.php (or shows
// the login page itself): named as such for polls and acks, and pairing again is not
// suggested.
TEST(WordPressSetups, LoginWallIsNamed) {
  // The part common to all rows, for polls and acks alike; each row adds how the wall showed
  // itself, by a redirect or by a page.
  const std::string wall =
      "the store's site asks for a login before the print plugin: let /wp-json/kestrovia-pro/ "
      "through (members-only / maintenance / coming-soon plugin)";
  TestHttpServer site;
  // The title holds a named entity and a numeric one, and the message must show both as
  // characters: "Log In ‹ Shop — WordPress". The status is 200, so the page has to be recognised
  // by its content.
  const std::string loginPage =
      "<!DOCTYPE html><html><head><title>Log In &lsaquo; Shop &#8212; WordPress</title></head>"
      "<body class=\"login\"><form name=\"loginform\" id=\"loginform\" action=\"" +
      site.url() + "/wp-login.php\" method=\"post\">";
  struct Case {
    const char* name;
    Reply reply;
    std::string detail;
  };
  // The first row has a relative Location, which the message must show completed with the site's
  // address. The second has another host and the file name in capitals, so neither the host nor
  // the letter case may decide whether it counts as a login.
  const Case cases[] = {
      {"302 to wp-login.php",
       Reply{.status = 302,
             .headers = {{"Location", "/wp-login.php?redirect_to=%2Fwp-json%2F"}},
             .contentType = "text/html"},
       " (answered 302 to \"" + site.url() + "/wp-login.php?redirect_to=%2Fwp-json%2F\")"},
      {"307 to another host's login",
       Reply{.status = 307, .headers = {{"Location", "https://sso.example/WP-LOGIN.PHP"}}},
       " (answered 307 to \"https://sso.example/WP-LOGIN.PHP\")"},
      {"the login page itself", Reply{.status = 200, .body = loginPage, .contentType = "text/html"},
       " (answered 200 with the page \"Log In ‹ Shop — WordPress\")"},
  };
  net::HttpClientPtr client = net::newPlatformClient();
  for (const auto& c : cases) {
    site.handle("/wp-json" + kPollRoute, [&](const SeenRequest&) { return c.reply; });
    // The ack route gives the same reply, and the message below is compared whole, so a poll and
    // an ack must explain the wall in the same words.
    site.handle("/wp-json" + kAckRoute, [&](const SeenRequest&) { return c.reply; });
    auto poll = fetchJobs(core::Context::background(), *client, configFor(site.url()));
    ASSERT_FALSE(poll) << c.name;
    EXPECT_EQ(poll.error().message, wall + c.detail) << c.name;
    auto ack = sendAck(core::Context::background(), *client, "jt", true, "", configFor(site.url()));
    ASSERT_FALSE(ack) << c.name;
    EXPECT_EQ(ack.error().message, wall + c.detail) << c.name;
  }
  // A redirect elsewhere is still a move.
  site.handle("/wp-json" + kPollRoute, [&](const SeenRequest&) {
    // The target does not name wp-login.php, so the answer falls through to the message for a
    // moved store, where pairing again is the right advice.
    return Reply{.status = 301, .headers = {{"Location", "https://www.shop.example/wp-json/x"}}};
  });
  auto moved = fetchJobs(core::Context::background(), *client, configFor(site.url()));
  ASSERT_FALSE(moved);
  EXPECT_THAT(moved.error().message, HasSubstr("pair again"));
}

// A certificate that is expired or not yet valid by this PC's clock: what each platform says,
// and the date this PC has.
TEST(WordPressSetups, CertificateDatesPointAtThePCsClock) {
  // 2028-02-03 12:00 UTC: that date in every zone within 12 hours of UTC.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1833192000));
  // Compared whole, date included. The date is the local one, which is why the moment above is
  // noon UTC: a time near midnight would give another day in some zones.
  const std::string hint =
      "the store's certificate is expired or not yet valid by this PC's clock: check this PC's "
      "date and time (it says 2028-02-03)";
  struct Case {
    const char* platform;
    std::string error;
    // Whether the failure is about the certificate's dates. The self-signed and untrusted rows are
    // certificate failures too, but a correct clock would not cure them, so they must give no
    // hint.
    bool dated;
  };
  const Case cases[] = {
      {"curl, expired",
       "SSL peer certificate or SSH remote key was not OK: SSL certificate "
       "problem: certificate has expired",
       true},
      {"curl, not yet valid", "SSL certificate problem: certificate is not yet valid", true},
      {"WinHTTP",
       "send: TLS failure: the certificate date is not valid (expired or not yet "
       "valid) (12037)",
       true},
      {"curl, self-signed", "SSL certificate problem: self-signed certificate", false},
      {"WinHTTP, untrusted",
       "send: TLS failure (certificate not trusted or handshake failed) "
       "(12175)",
       false},
  };
  for (const auto& c : cases) {
    // The platform's text is wrapped the way a failed request reports it, so the search for the
    // date wording cannot count on finding it at the start of the message.
    core::Error err =
        core::Error::wrap("Post \"https://shop.example/wp-json/\"", core::Error(c.error));
    auto got = clockHint(err, now);
    // Checked for the negative rows as well: for them nullopt is the pass, and the comparison with
    // the hint is skipped.
    EXPECT_EQ(got.has_value(), c.dated) << c.platform;
    if (got) {
      EXPECT_EQ(*got, hint) << c.platform;
    }
  }
}

// PHP messages before the answer (display_errors on, plain or html_errors), a cache's
// comment after it: the one JSON object in between is the answer, and the log says so once
// per run.
TEST(WordPressSetups, TextAroundTheJSONIsSkipped) {
  // The braces inside the strings are the trap. A scan that counts braces without regard to quotes
  // has two objects open at "a } in text", drops to one there, and reaches zero at the job's own
  // closing brace. It would cut the answer before the final "]}". The escaped quotes in the second
  // line test the same scan's handling of backslashes.
  const std::string answer = R"({"printer_name": "Noisy", "jobs": [{"job_token": "n-1",
      "preview_lines": ["a } in text", "{\"quoted\": 1}"]}]})";
  const std::string htmlWarning =
      "<br />\n<b>Warning</b>:  Undefined variable $kv_undefined_setting in <b>/var/www/"
      "wp-config.php</b> on line <b>5</b><br />\n";
  struct Case {
    const char* name;
    std::string body;
  };
  const Case cases[] = {
      {"html_errors warning before", htmlWarning + answer},
      {"warning and JSON on one line",
       "<br />\n<b>Warning</b>: x in <b>a.php</b> on line <b>5"
       "</b><br />" +
           answer},
      {"plain Deprecated and Notice lines",
       "\nDeprecated: Creation of dynamic property Foo::$bar is deprecated in /var/www/a.php on "
       "line 7\n\nNotice: Function wp_enqueue_script was called incorrectly. in /var/www/"
       "functions.php on line 6078\n" +
           answer},
      {"PHP-prefixed line with a byte-order mark", "\xEF\xBB\xBFPHP Warning:  x\r\n" + answer},
      {"cache comment after", answer + "\n<!-- Page cached by LiteSpeed Cache on 2026-12-31 -->\n"},
      {"both, and a Deprecated at shutdown",
       htmlWarning + answer + "<!-- cached -->\nDeprecated: y in /z.php on line 1\n"},
  };
  TestHttpServer store;
  net::HttpClientPtr client = net::newPlatformClient();
  for (const auto& c : cases) {
    store.handle("/wp-json" + kPollRoute, [&](const SeenRequest&) {
      // Sent as text/html, as a page with PHP output around it may be, so the content type must
      // not be what decides whether the JSON is read.
      return Reply{.status = 200, .body = c.body, .contentType = "text/html"};
    });
    // Captured anew for each row, so the single line expected at the end belongs to this row's two
    // polls.
    testsupport::LogCapture log;
    StoreRoutes routes;  // one run
    // Two polls share the same routes object. Both must decode fully, but firstNoisyAnswer returns
    // true only for the first of them, so the second adds nothing to the log.
    for (int poll = 0; poll < 2; ++poll) {
      auto got = fetchJobs(core::Context::background(), *client, configFor(store.url()), routes);
      ASSERT_TRUE(got) << c.name << ": " << got.error().message;
      EXPECT_EQ(got->PrinterName, "Noisy") << c.name;
      ASSERT_EQ(got->Jobs.size(), 1u) << c.name;
      EXPECT_EQ(got->Jobs[0].PreviewLines,
                (std::vector<std::string>{"a } in text", "{\"quoted\": 1}"}))
          << c.name;
    }
    // The whole list is compared, so a second notice fails the test, and so does any other line
    // logged on the way.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"the store's answer had text around it (a PHP notice?): " +
                                        answerStart(c.body)}))
        << c.name << ": once per run";
  }
}

// The counterpart of the test above: here the text around the JSON is of a kind that is not
// skipped. Loose words, a second object or a <div> after the answer make it invalid, whereas an
// HTML comment or a Deprecated line was accepted. The message must then quote the start of the
// body and give the likely cause.
TEST(WordPressSetups, NonJSONAnswersQuoteTheirStartAndNameTheCause) {
  // Longer than 100 characters, so the quote is cut; the cut falls inside the "</b>" after
  // ship.php, and the ellipsis follows the closing quotation mark. The text is plain ASCII, so a
  // substr by bytes gives the same 100 characters.
  const std::string warning =
      "<br />\n<b>Warning</b>:  Undefined variable $x in <b>/var/www/wp-content/plugins/"
      "shipping/ship.php</b> on line <b>12</b><br />\n{\"jobs\":[]} and more";
  struct Case {
    const char* name;
    std::string body;
    std::string wantQuote;  // the quoted start, exactly
    // Just the beginning of the text in parentheses; the check below does not look at what follows
    // it.
    std::string cause;
  };
  const Case cases[] = {
      {"PHP warning before a spoilt answer", warning, core::quote(warning.substr(0, 100)) + "…",
       "a PHP warning or error printed before"},
      {"plain-text PHP notice before two objects",
       "\xEF\xBB\xBFNotice: wp_enqueue_script was called incorrectly\r\n{}{}",
       core::quote("\xEF\xBB\xBFNotice: wp_enqueue_script was called incorrectly\r\n{}{}"),
       "a PHP warning or error"},
      {"HTML after the JSON", "{\"jobs\":[]}<div>Powered by FastCache</div>",
       core::quote("{\"jobs\":[]}<div>Powered by FastCache</div>"),
       "text or HTML after the answer"},
      {"a fatal error without an answer",
       "<br />\n<b>Fatal error</b>:  Uncaught Error in <b>/x.php</b> on line <b>3</b><br />\n",
       core::quote("<br />\n<b>Fatal error</b>:  Uncaught Error in <b>/x.php</b> on line "
                   "<b>3</b><br />\n"),
       "a PHP warning or error"},
      {"control characters are escaped", std::string("ok\x01\x1b[31m\tend", 12),
       "\"ok\\x01\\x1b[31m\\tend\"", "not the print plugin's answer"},
  };
  TestHttpServer store;
  net::HttpClientPtr client = net::newPlatformClient();
  for (const auto& c : cases) {
    store.handle("/wp-json" + kPollRoute, [&](const SeenRequest&) {
      return Reply{.status = 200, .body = c.body, .contentType = "text/html"};
    });
    auto got = fetchJobs(core::Context::background(), *client, configFor(store.url()));
    ASSERT_FALSE(got) << c.name;
    const std::string& m = got.error().message;
    EXPECT_THAT(m, StartsWith("invalid poll JSON: ")) << c.name;
    // Joined into one string so that quote and cause must stand side by side. The decoder's own
    // wording between "invalid poll JSON: " and the semicolon is left open.
    EXPECT_THAT(m, HasSubstr("; the answer began " + c.wantQuote + " (" + c.cause)) << c.name;
  }
  // Not more than 100 characters, counted in characters, not bytes.
  std::string wide;
  // Each "ü" takes two bytes in UTF-8, so 150 of them make 300 bytes and the first 100 characters
  // are 200 bytes. A limit counted in bytes would stop after 50.
  for (int i = 0; i < 150; ++i) wide += "ü";
  EXPECT_EQ(answerStart(wide), "\"" + wide.substr(0, 200) + "\"…");
}

// A web page where the store's answer belongs is named by its <title> (or its first line of
// text); the page itself, up to 1 KiB, stays beside the message for Details only.
TEST(WordPressSetups, WebPagesAreNamedByTitleWithThePageInDetails) {
  // The 3000 spaces push the page well past 1 KiB, so the copy kept for Details has to be cut. The
  // title has "&amp;", which must reach the message as a plain "&".
  const std::string maintenance =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Maintenance &amp; "
      "updates</title><style>body{}</style></head><body><h1>Briefly unavailable for scheduled "
      "maintenance.</h1>" +
      std::string(3000, ' ') + "<p>Check back in a minute.</p></body></html>";
  // Without a title the visible text is used. The script contains "<b>" inside a string, and none
  // of it may show up in the name. The heading and the paragraph are on separate lines and come
  // out joined by single spaces.
  const std::string untitled =
      "<html><head><script>var x = '<b>';</script></head>\n<body>\n  <h1>Not Found</h1>\n"
      "<p>The requested URL was not found.</p></body></html>";
  struct Case {
    const char* name;
    int status;
    std::string page;
    std::string want;
  };
  const Case cases[] = {
      {"503 maintenance page", 503, maintenance,
       "poll HTTP 503: the page \"Maintenance & updates\""},
      {"404 without a title", 404, untitled,
       "poll HTTP 404: the page \"Not Found The requested URL was not found.\""},
      {"200 theme page", 200, maintenance,
       "invalid poll JSON: invalid literal; last read: '<'; the answer was the page \"Maintenance "
       "& "
       "updates\" (a web page instead of the print plugin's answer: a maintenance, cache or "
       "security page, or the site's theme)"},
  };
  TestHttpServer store;
  net::HttpClientPtr client = net::newPlatformClient();
  for (const auto& c : cases) {
    store.handle("/wp-json" + kPollRoute, [&](const SeenRequest&) {
      return Reply{.status = c.status, .body = c.page, .contentType = "text/html"};
    });
    // An ack needs an error status to end in an "ack HTTP" message, so the row whose poll is
    // answered 200 gives its ack a 502. The other rows use the same status for both.
    store.handle("/wp-json" + kAckRoute, [&](const SeenRequest&) {
      return Reply{
          .status = c.status == 200 ? 502 : c.status, .body = c.page, .contentType = "text/html"};
    });
    StoreRoutes routes;
    auto got = fetchJobs(core::Context::background(), *client, configFor(store.url()), routes);
    ASSERT_FALSE(got) << c.name;
    // For a page answered 200 the two ends of the message are checked separately, so the JSON
    // decoder's wording in the middle may vary. An error status has no decoder text and is
    // compared whole.
    if (c.status == 200) {
      EXPECT_THAT(got.error().message, StartsWith("invalid poll JSON: ")) << c.name;
      EXPECT_THAT(got.error().message,
                  HasSubstr("; the answer was the page \"Maintenance & updates\" (a web page"))
          << c.name;
    } else {
      EXPECT_EQ(got.error().message, c.want) << c.name;
    }
    const std::string kept = answerOf(got.error());
    // Trimmed first, then cut to 1024 bytes. The maintenance page therefore fills the limit with
    // the run of spaces after its heading, while the short 404 page is kept complete.
    EXPECT_EQ(kept, core::trimCopy(c.page).substr(0, 1024)) << c.name;
    EXPECT_THAT(got.error().message, Not(HasSubstr("<html"))) << c.name;
    EXPECT_THAT(got.error().message, Not(HasSubstr("<!DOCTYPE"))) << c.name;

    // Follows the error on to the status board: the message and the kept page are stored in
    // separate fields, and the next heartbeat empties the detail, so an old page does not linger
    // beside a working store.
    StatusBoard board;
    board.recordError(5, got.error());
    EXPECT_EQ(board.snapshot().LastError, got.error().message) << c.name;
    EXPECT_EQ(board.snapshot().LastErrorDetail, kept) << c.name;
    board.recordHeartbeat("Back", 5);
    EXPECT_EQ(board.snapshot().LastErrorDetail, "") << c.name;

    auto ack = sendAck(core::Context::background(), *client, "jt", true, "", configFor(store.url()),
                       routes);
    ASSERT_FALSE(ack) << c.name;
    EXPECT_THAT(ack.error().message, StartsWith("ack HTTP ")) << c.name;
    EXPECT_THAT(ack.error().message, HasSubstr(": the page \"")) << c.name;
    // In an ack the cut comes before the trim. For the maintenance page the first 1024 bytes end
    // in spaces, which are then trimmed off, so this copy is shorter than the poll's. For the 404
    // page the two are equal.
    EXPECT_EQ(answerOf(ack.error()), core::trimCopy(c.page.substr(0, 1024))) << c.name;
  }
}

// Feeds the decoder directly, without a server. The answer has numbers as strings, false where a
// value is absent and [] where an empty object is meant. Such values must read as the number or as
// the empty value, and must not set ReadError.
TEST(WordPressSetups, PHPTypedValuesReadLeniently) {
  auto got = decodePollResponse(R"({"printer_id": "7", "printer_name": "Counter",
    "polling_interval_sec": "10", "server_time_utc": false,
    "jobs": [{"job_token": "jt-1", "order_id": "1001", "order_number": "1001", "locale": false,
              "paper_width_mm": " 80 ", "paper_height_mm": "-1", "margin_mm": "3", "copies": "1",
              "codepage": "cp858", "preview_lines": [], "print_ir": []},
             {"job_token": "jt-2", "preview_lines": false,
              "print_ir": {"paper_width_mm": "58", "locale": false,
                           "copies": [{"ops": [{"op": "feed_cut", "lines": "2",
                                                "bold": false, "size": false}]}]}}]})");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->PrinterID, 7);
  EXPECT_EQ(got->PollingIntervalSec, 10);
  ASSERT_EQ(got->Jobs.size(), 2u);
  const AgentJob& a = got->Jobs[0];
  EXPECT_FALSE(a.ReadError);
  EXPECT_EQ(a.OrderID, 1001);
  EXPECT_EQ(a.Locale, "");
  // Sent as " 80 ": blanks around a number are ignored. The "-1" checked next shows that a sign is
  // accepted as well.
  EXPECT_EQ(a.PaperWidthMM, 80);
  EXPECT_EQ(a.PaperHeightMM, -1);
  EXPECT_EQ(a.MarginMM, 3);
  EXPECT_EQ(a.Copies, 1);
  EXPECT_TRUE(a.PreviewLines.empty());
  // Holds for an empty list only. A list with a value in it, as in the [1] row further down, is an
  // error.
  EXPECT_FALSE(a.PrintIR) << "[] is PHP's empty print_ir";
  const AgentJob& b = got->Jobs[1];
  ASSERT_FALSE(b.ReadError) << b.ReadError->message;
  // The print_ir of the second job has fields of its own that are read just as leniently. Its
  // copies is a list of what to print, unlike the job's copies, which is a number.
  ASSERT_TRUE(b.PrintIR);
  EXPECT_EQ(b.PrintIR->PaperWidthMM, 58);
  ASSERT_EQ(b.PrintIR->Copies.size(), 1u);
  EXPECT_EQ(b.PrintIR->Copies[0].Ops[0].Lines, 2);

  // Still wrong: text that is no whole number, a true for "nothing", a list with values.
  // Each job fails alone, with a sentence that names the order and the field.
  struct Bad {
    const char* job;
    // The complete sentence, compared exactly: order, field, the value as it was sent and what it
    // is not.
    std::string want;
  };
  // The twenty nines exceed what a 64-bit integer can hold, and are reported as no whole number
  // instead of being wrapped or clipped. In the last row the order number itself cannot be read,
  // so the sentence begins "a job"; of the two bad fields there, the order number is the one
  // named.
  const Bad bad[] = {
      {R"({"job_token": "x", "order_number": "77", "copies": "1.5 pieces"})",
       "order 77: the store sent the field copies as the text \"1.5 pieces\" (not a whole "
       "number) — update the print plugin"},
      {R"({"job_token": "x", "order_number": 77, "locale": true})",
       "order 77: the store sent the field locale as true (not text) — update the print plugin"},
      {R"({"job_token": "x", "order_number": "77", "print_ir": [1]})",
       "order 77: the store sent an entry as a list (not an object) — update the print plugin"},
      {R"({"job_token": "x", "order_number": "77", "margin_mm": "99999999999999999999"})",
       "order 77: the store sent the field margin_mm as the text \"99999999999999999999\" (not "
       "a whole number) — update the print plugin"},
      {R"({"job_token": "x", "order_number": "77", "print_ir": {"copies": [{"ops": [
          {"op": "text", "bold": "yes"}]}]}})",
       "order 77: the store sent the field bold as the text \"yes\" (not true or false) — "
       "update the print plugin"},
      {R"({"job_token": "x", "order_number": ["77"], "margin_mm": "wide"})",
       "a job: the store sent the field order_number as a list (not text) — update the print "
       "plugin"},
  };
  for (const auto& c : bad) {
    auto one = decodePollResponse(std::string("{\"jobs\": [") + c.job + "]}");
    // Decoding as a whole succeeds although its one job is bad. The failure sits in that job's
    // ReadError, so other jobs in the same answer would not be lost with it.
    ASSERT_TRUE(one) << c.job;
    ASSERT_EQ(one->Jobs.size(), 1u);
    ASSERT_TRUE(one->Jobs[0].ReadError) << c.job;
    EXPECT_EQ(one->Jobs[0].ReadError->message, c.want) << c.job;
    // The token is still readable on a failed job, so the job can be identified in spite of its
    // error.
    EXPECT_EQ(one->Jobs[0].JobToken, "x");
  }
}

// The values a PHP plugin writes that used to fail a job: a number for text, a fraction for
// a whole number, 1 or "1" for a flag, a list with gaps written as an object, numbers in the
// preview lines.
TEST(WordPressSetups, PHPTypedValuesAsPHPMeansThem) {
  // Mixes the odd types in one job on purpose: none of them may set ReadError, and each must
  // arrive with the value checked below. The text "8003.0" counts as a whole number because its
  // fraction is zero.
  auto got = decodePollResponse(R"({"jobs": [{"job_token": "jt-8003", "order_number": 8003,
      "margin_mm": 2.5, "paper_width_mm": 79.6, "order_id": "8003.0",
      "preview_lines": {"0": "Order 8003", "2": 12.5, "1": 2},
      "print_ir": {"margin_mm": "1.5", "copies": {"0": {"ops": [
          {"op": "text", "text": 42, "bold": 1}, {"op": "text", "text": "x", "bold": "1"},
          {"op": "text", "text": "y", "bold": "0", "underline": 0}]}}}}]})");
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_EQ(got->Jobs.size(), 1u);
  const AgentJob& j = got->Jobs[0];
  ASSERT_FALSE(j.ReadError) << j.ReadError->message;
  EXPECT_EQ(j.OrderNumber, "8003");
  EXPECT_EQ(j.OrderID, 8003);
  // Sent as 2.5: a half goes up. Rounding halves to the even number would give 2 here, though it
  // would still turn the 1.5 in print_ir into the expected 2, so this is the value that tells the
  // two apart.
  EXPECT_EQ(j.MarginMM, 3);
  EXPECT_EQ(j.PaperWidthMM, 80);
  // The object's keys were written in the order 0, 2, 1, and the lines come out by key. The
  // numbers become text: 2 as "2" and 12.5 as "12.5".
  EXPECT_EQ(j.PreviewLines, (std::vector<std::string>{"Order 8003", "2", "12.5"}));
  ASSERT_TRUE(j.PrintIR);
  EXPECT_EQ(j.PrintIR->MarginMM, 2);
  ASSERT_EQ(j.PrintIR->Copies.size(), 1u);
  // The copies came as an object with the single key "0" and were read as a list of one.
  const auto& ops = j.PrintIR->Copies[0].Ops;
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(ops[0].Text, "42");
  // The flags were sent as 1, "1" and "0". The last has to be read by its value, because a check
  // for non-empty text would make it true. A word such as "yes" is refused in the test above.
  EXPECT_TRUE(ops[0].Bold);
  EXPECT_TRUE(ops[1].Bold);
  EXPECT_FALSE(ops[2].Bold);
  EXPECT_FALSE(ops[2].Underline);
}

// A site with plain permalinks has no "/wp-json/": Apache answers 404, or WordPress its
// theme's page. The site's Link header names "?rest_route=/" instead, and the agent keeps
// using it for the rest of the run.
TEST(WordPressSetups, PlainPermalinksFallBackToRestRoute) {
  struct Case {
    const char* name;
    // What "/wp-json/…" answers; {root} stands for the site's REST root.
    Reply wpJson;
    std::string rootPath;  // where the site's index.php is reached
    // When true, the "/wp-json/" answer says nothing about the root, and the agent has to ask the
    // home page for it. When false, the Link header comes with the first answer and that extra
    // request is not needed.
    bool linkOnHomeOnly;
  };
  const Case cases[] = {
      {"Apache 404 without WordPress",
       Reply{.status = 404,
             .body = "<!DOCTYPE HTML><title>404 Not Found</title>",
             .contentType = "text/html"},
       "/", true},
      {"theme page naming the root",
       Reply{.status = 200, .body = "<!DOCTYPE html><html>Home</html>", .contentType = "text/html"},
       "/index.php", false},
  };
  for (const auto& c : cases) {
    TestHttpServer site;
    std::string root = site.url() + (c.rootPath == "/" ? "/" : c.rootPath) + "?rest_route=/";
    // Copied because the table is const and the header needs the server's address, which is known
    // only now.
    Reply wpJson = c.wpJson;
    if (!c.linkOnHomeOnly)
      wpJson.headers.push_back({"Link", "<" + root + ">; rel=\"https://api.w.org/\""});
    site.handle("/wp-json" + kPollRoute, [&](const SeenRequest&) { return wpJson; });
    // One path plays three parts, told apart by the query: the poll, the ack, and the ordinary
    // home page for anything else. The route is searched for unencoded, so the agent must write
    // its slashes as they are.
    site.handle(c.rootPath, [&](const SeenRequest& q) {
      if (q.target.find("rest_route=" + kPollRoute) != std::string::npos)
        return json(200, R"({"printer_name": "Plain", "jobs": [{"job_token": "p-1"}]})");
      if (q.target.find("rest_route=" + kAckRoute) != std::string::npos) return json(200, "{}");
      // Two Link headers, of which just one has the rel that marks the REST root. Taking the
      // shortlink instead would send the next poll to an address that has no agent route.
      return Reply{.status = 200,
                   .headers = {{"Link", "<" + root + ">; rel=\"https://api.w.org/\""},
                               {"Link", "<" + site.url() + "/?p=1>; rel=shortlink"}},
                   .body = "<html>home</html>",
                   .contentType = "text/html"};
    });
    net::HttpClientPtr client = net::newPlatformClient();
    StoreRoutes routes;
    config::Config cfg = configFor(site.url());
    // The first call has to find the root and still bring back the job, within a single fetchJobs.
    // The later poll and the ack pass the same routes object and must go to the learnt address
    // straight away.
    auto first = fetchJobs(core::Context::background(), *client, cfg, routes);
    ASSERT_TRUE(first) << c.name << ": " << first.error().message;
    EXPECT_EQ(first->PrinterName, "Plain") << c.name;
    auto second = fetchJobs(core::Context::background(), *client, cfg, routes);
    ASSERT_TRUE(second) << c.name << ": " << second.error().message;
    auto ack = sendAck(core::Context::background(), *client, "p-1", true, "", cfg, routes);
    ASSERT_TRUE(ack) << c.name << ": " << ack.error().message;

    std::vector<std::string> targets;
    for (const auto& q : site.requests()) {
      targets.push_back(q.method + " " + q.target);
      // The token goes only with the requests to the agent's own routes.
      bool agentRoute = q.target.find("kestrovia-pro") != std::string::npos;
      // Checked in both directions: a missing token on an agent route fails, and so does a token
      // sent along with the look at the home page.
      EXPECT_EQ(q.header("Authorization").has_value(), agentRoute) << c.name << " " << q.target;
    }
    std::string p = c.rootPath + "?rest_route=";
    // The exact sequence of requests. For the 404 row it is the poll under "/wp-json/", GET of the
    // home page, two polls by rest_route and the ack: five in all. The theme page row has four, as
    // its first answer already named the root.
    std::vector<std::string> want = {"POST /wp-json" + kPollRoute};
    if (c.linkOnHomeOnly) want.push_back("GET /");
    want.insert(want.end(),
                {"POST " + p + kPollRoute, "POST " + p + kPollRoute, "POST " + p + kAckRoute});
    EXPECT_EQ(targets, want) << c.name;
  }
}

// The REST API does live at "/wp-json/" (a PHP warning spoilt the answer): no detour, and a
// root on another host is never used.
TEST(WordPressSetups, NoDetourFromAWorkingOrForeignRestRoot) {
  // The Link header names the very root that was just used, so there is nowhere else to try. The
  // body does not decode, and that error must come out after one request.
  TestHttpServer site;
  site.handle("/wp-json" + kPollRoute, [&](const SeenRequest&) {
    return Reply{.status = 200,
                 .headers = {{"Link", "<" + site.url() + "/wp-json/>; rel=\"https://api.w.org/\""}},
                 .body = "<b>Warning</b>: x {}"};
  });
  auto got =
      fetchJobs(core::Context::background(), *net::newPlatformClient(), configFor(site.url()));
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().message, StartsWith("invalid poll JSON: "));
  EXPECT_EQ(site.requests().size(), 1u);

  // Plays the foreign host. The first server's 404 now points to it as the REST root, in the form
  // that would be followed if it were the site's own.
  TestHttpServer other;
  site.handle("/wp-json" + kPollRoute, [&](const SeenRequest&) {
    return Reply{
        .status = 404,
        .headers = {{"Link", "<" + other.url() + "/?rest_route=/>; rel=\"https://api.w.org/\""}},
        .body = "<html>404</html>"};
  });
  got = fetchJobs(core::Context::background(), *net::newPlatformClient(), configFor(site.url()));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "poll HTTP 404: the page \"404\"");
  // Following that link would have shown up here as a request, so an empty list proves that
  // neither the poll nor its token went there.
  EXPECT_TRUE(other.requests().empty());
}

// http to https on the same host: the poll keeps its method, body and token, and every later
// request goes to https directly.
TEST(WordPressSetups, MoveToHttpsIsFollowedAndKept) {
  TestHttpServer old, secure;  // "secure" stands for the https site
  // The port differs from the old server's, so the move is recognised by scheme and host although
  // the port changes too.
  const std::string https = "https://127.0.0.1:" + std::to_string(secure.port());
  old.handle("/wp-json" + kPollRoute, [&](const SeenRequest& q) {
    // The target is repeated unchanged, so the redirect leads to the same endpoint. The path stays
    // the same and the scheme goes from http to https, which is what makes this a move that may be
    // followed.
    return Reply{.status = 301, .headers = {{"Location", https + q.target}}};
  });
  old.handle("/wp-json" + kAckRoute, [&](const SeenRequest& q) {
    return Reply{.status = 301, .headers = {{"Location", https + q.target}}};
  });
  secure.handle("/wp-json" + kPollRoute, [](const SeenRequest&) {
    return json(200, R"({"printer_name": "Secure", "jobs": []})");
  });
  secure.handle("/wp-json" + kAckRoute, [](const SeenRequest&) { return json(200, "{}"); });
  // Shared with the client, which adds the scheme of each request it sends, so the test can read
  // the order afterwards.
  auto schemes = std::make_shared<std::vector<std::string>>();
  auto client = net::testing::newTlsStandInClient(schemes);
  StoreRoutes routes;
  config::Config cfg = configFor(old.url());
  // The first poll goes to http and is sent on to https; the second starts at https. With the ack
  // that makes four requests: one to the old server and three to the new one.
  for (int i = 0; i < 2; ++i) {
    auto got = fetchJobs(core::Context::background(), *client, cfg, routes);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->PrinterName, "Secure");
  }
  ASSERT_TRUE(sendAck(core::Context::background(), *client, "jt", true, "", cfg, routes));
  EXPECT_EQ(*schemes, (std::vector<std::string>{"http", "https", "https", "https"}))
      << "after the move nothing goes over plain http";
  EXPECT_EQ(old.requests().size(), 1u);
  auto seen = secure.requests();
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& q : seen) {
    // Many HTTP clients turn a POST into a GET without a body when they follow a 301. The poll
    // would then lose its device id, so method, token and content type are checked on every
    // request the https side saw.
    EXPECT_EQ(q.method, "POST");
    EXPECT_EQ(q.header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(q.header("Content-Type"), "application/json");
  }
  // Entry 0 is the redirected first poll and entry 2 is the ack, which shows that both bodies
  // arrived whole.
  EXPECT_EQ(nlohmann::json::parse(seen[0].body)["device_uid"], "kv-shop-pc-01");
  EXPECT_EQ(nlohmann::json::parse(seen[2].body)["job_token"], "jt");
}

// Any other move is reported, never followed with the token.
TEST(WordPressSetups, OtherMovesAreReportedNotFollowed) {
  TestHttpServer old;
  auto schemes = std::make_shared<std::vector<std::string>>();
  auto client = net::testing::newTlsStandInClient(schemes);
  config::Config cfg = configFor(old.url());
  struct Move {
    const char* name;
    std::string location;
    // Names the store's address, not the endpoint: the agent's route is cut from the Location. A
    // folder in front of it stays, as "/shop" does in the second row, and the relative "/new" is
    // completed with the old server's address.
    std::string want;
  };
  const Move moves[] = {
      {"to www", "https://www.shop.example/wp-json" + kPollRoute,
       "the store moved to https://www.shop.example: pair again"},
      {"to another host over http", "http://localhost:1/shop/wp-json" + kPollRoute,
       "the store moved to http://localhost:1/shop: pair again"},
      {"within the site, 301", "/new/wp-json" + kPollRoute,
       "the store moved to " + old.url() + "/new: pair again"},
  };
  for (const auto& m : moves) {
    old.handle("/wp-json" + kPollRoute, [&](const SeenRequest&) {
      return Reply{.status = 301, .headers = {{"Location", m.location}}};
    });
    // Emptied for each row because all rows share one client. A count of one afterwards means that
    // the original request was sent and the redirect was not followed.
    schemes->clear();
    auto got = fetchJobs(core::Context::background(), *client, cfg);
    ASSERT_FALSE(got) << m.name;
    EXPECT_EQ(got.error().message, m.want) << m.name;
    EXPECT_EQ(schemes->size(), 1u) << m.name << ": the move was followed";
  }
  // An ack meets the same rule.
  old.handle("/wp-json" + kAckRoute, [&](const SeenRequest&) {
    // This Location has no agent route to cut off, just the home page, so only the trailing slash
    // is dropped in the message. The status is 302 here and 301 above, and both are reported as a
    // move.
    return Reply{.status = 302, .headers = {{"Location", "https://www.shop.example/"}}};
  });
  auto ack = sendAck(core::Context::background(), *client, "jt", true, "", cfg);
  ASSERT_FALSE(ack);
  EXPECT_EQ(ack.error().message, "the store moved to https://www.shop.example: pair again");
}

}  // namespace
}  // namespace poller
