/*
 * Runs fetchJobs and sendAck with the platform HTTP client against a TestHttpServer, so that the
 * request, the transport and the reading of the answer are checked together. A test installs a
 * reply for the poll or ack path, makes the call with a configuration that points at that server,
 * and compares the decoded jobs or the error text. Where the sent request matters, it then looks
 * at what the server recorded. The table tests share one server across their cases and replace its
 * reply before each call.
 */
#include "poller/protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "core/base64.h"
#include "core/log.h"
#include "core/text.h"
#include "poller/retry_after.h"
#include "poller/store_answer.h"
#include "tests/support/test_http_server.h"

namespace poller {
namespace {

using net::testing::Reply;
using net::testing::SeenRequest;
using net::testing::TestHttpServer;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// TokenStaysInTheAuthorizationHeader searches the log, the error texts, the targets and the bodies
// for this text, so no other value used there may contain it.
constexpr const char* kToken = "tok-Secret-9f8e";

config::Config configFor(const TestHttpServer& srv) {
  config::Config c;
  c.StoreURL = srv.url();
  c.AuthToken = kToken;
  c.DeviceUID = "kv-shop-pc-01";
  return c;
}

// The order of the members matters: they are initialised as declared, and cfg takes its address
// from store, so store has to come first. GoogleTest builds a new fixture for each test, so the
// recorded requests start empty and a test can count them from zero.
struct Fixture : ::testing::Test {
  TestHttpServer store;
  net::HttpClientPtr client = net::newPlatformClient();
  config::Config cfg = configFor(store);

  void answerPoll(int status, std::string body) {
    // The status and body are captured by value, because the handler runs during a later request,
    // when the parameters of this function are gone.
    store.handle(kPollPath, [=](const SeenRequest&) {
      Reply r;
      r.status = status;
      r.body = body;
      return r;
    });
  }
  // The reply is labelled text/html even when its body is JSON. The acks that succeed with it
  // therefore show that the body decides, not the declared content type.
  void answerAck(int status, std::string body) {
    store.handle(kAckPath, [=](const SeenRequest&) {
      Reply r;
      r.status = status;
      r.body = body;
      r.contentType = "text/html";
      return r;
    });
  }
};

using FetchJobs = Fixture;

// One answer gathers the irregular input the decoder has to accept: keys in mixed letter case, an
// unknown key, and null as a job, as a preview line and as a print document.
TEST_F(FetchJobs, SendsThePollRequestAndReadsTheAnswerLeniently) {
  answerPoll(200, R"({"Printer_ID": 7, "PRINTER_NAME": "Counter", "polling_interval_sec": 12,
    "server_time_utc": "2025-03-07T13:05:09Z", "unknown": [1, 2],
    "jobs": [{"job_token": "jt-1", "order_id": 1001, "order_number": "1001-A", "locale": "de",
              "paper_size": "80mm", "paper_width_mm": 80, "paper_height_mm": 0, "margin_mm": 3,
              "copies": 2, "codepage": "cp858", "render_mode": "escpos",
              "escpos_base64": "G0A=", "preview_lines": ["Hello", null, "World"],
              "print_ir": {"paper_size": "a4", "copies": [{"ops": [{"op": "text", "text": "Hi"}]}]}},
             null,
             {"JOB_TOKEN": "jt-2", "print_ir": null}]})");
  auto got = fetchJobs(core::Context::background(), *client, cfg);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->PrinterID, 7);
  EXPECT_EQ(got->PrinterName, "Counter");
  EXPECT_EQ(got->PollingIntervalSec, 12);
  EXPECT_EQ(got->ServerTimeUTC, "2025-03-07T13:05:09Z");
  // The null between the two real jobs keeps its place, so the list has three entries and jt-2 is
  // at index 2. The assertion has to stop the test here, as the lines below index the list.
  ASSERT_EQ(got->Jobs.size(), 3u);
  const AgentJob& j = got->Jobs[0];
  EXPECT_EQ(j.JobToken, "jt-1");
  EXPECT_EQ(j.OrderID, 1001);
  EXPECT_EQ(j.OrderNumber, "1001-A");
  EXPECT_EQ(j.Locale, "de");
  EXPECT_EQ(j.PaperSize, "80mm");
  EXPECT_EQ(j.PaperWidthMM, 80);
  EXPECT_EQ(j.MarginMM, 3);
  EXPECT_EQ(j.Copies, 2);
  EXPECT_EQ(j.Codepage, "cp858");
  EXPECT_EQ(j.RenderMode, "escpos");
  // The printer bytes are handed on still in base64; decoding the answer does not unpack them into
  // this field.
  EXPECT_EQ(j.EscPosBase64, "G0A=");
  // A null line becomes an empty one instead of being dropped, so the lines after it keep their
  // position.
  EXPECT_EQ(j.PreviewLines, (std::vector<std::string>{"Hello", "", "World"}));
  ASSERT_TRUE(j.PrintIR);
  EXPECT_EQ(j.PrintIR->PaperSize, "a4");
  ASSERT_EQ(j.PrintIR->Copies.size(), 1u);
  ASSERT_EQ(j.PrintIR->Copies[0].Ops.size(), 1u);
  EXPECT_EQ(j.PrintIR->Copies[0].Ops[0].Text, "Hi");
  EXPECT_EQ(got->Jobs[1].JobToken, "");  // a null job reads as an empty one
  EXPECT_EQ(got->Jobs[2].JobToken, "jt-2");
  EXPECT_FALSE(got->Jobs[2].PrintIR);

  auto seen = store.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/wp-json/kestrovia-pro/v1/device/agent/poll");
  EXPECT_EQ(seen[0].header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("User-Agent"), "Kestrovia-Local-Agent/1.0");
  // Comparing parsed JSON leaves the order of keys and the spacing open, but a missing or
  // additional field still fails. The 5 is the value of kMaxJobsPerPoll.
  auto body = nlohmann::json::parse(seen[0].body);
  EXPECT_EQ(body, (nlohmann::json{
                      {"device_uid", "kv-shop-pc-01"}, {"status", "online"}, {"max_jobs", 5}}));
}

TEST_F(FetchJobs, StatusAndBodyRules) {
  // The padding alone is as long as the limit, so the text around it takes the body over. As it is
  // valid JSON with an empty job list, its size is the sole reason to refuse it.
  const std::string bigAnswer =
      "{\"jobs\": [], \"pad\": \"" + std::string(kPollBodyLimit, 'p') + "\"}";
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string wantError;  // empty: success; else the error must start with this
    std::size_t wantJobs = 0;
  };
  // A poll is stricter than an ack about the status: 201 with a valid body is an error here, while
  // sendAck accepts it. An empty list counts as an answer with no jobs, but a list with an element
  // does not. Wrong types at the top level fail the whole poll; inside a job they leave the job in
  // the list, hence the counts of 1 and 2 near the end.
  const Case cases[] = {
      {"204 without body", 204, "", "poll HTTP 204: "},
      {"null body", 200, "null", ""},
      {"object without jobs", 200, "{\"printer_name\": \"P\"}", ""},
      {"jobs null", 200, "{\"jobs\": null}", ""},
      {"two jobs", 200, "{\"jobs\": [{\"job_token\": \"a\"}, {\"job_token\": \"b\"}]}", "", 2},
      {"other 2xx with a valid body", 201, "{\"jobs\": []}", "poll HTTP 201: {\"jobs\": []}"},
      {"server error trims the body", 500, "  \n<h1>Oops</h1>\t ", "poll HTTP 500: <h1>Oops</h1>"},
      {"401 from the store", 401, "{\"code\":\"kestrovia_unauthorized\"}",
       "poll HTTP 401: {\"code\":\"kestrovia_unauthorized\"}"},
      {"not JSON", 200, "<html>", "invalid poll JSON: "},
      {"empty 200", 200, "", "invalid poll JSON: "},
      {"PHP's empty array as the body", 200, "[]", ""},
      {"body is a list", 200, "[1]", "invalid poll JSON: "},
      {"jobs is an object with names", 200, "{\"jobs\": {\"a\": {}}}", "invalid poll JSON: "},
      {"interval as a list", 200, "{\"polling_interval_sec\": [2.5]}", "invalid poll JSON: "},
      {"interval as text", 200, "{\"polling_interval_sec\": \"abc\"}", "invalid poll JSON: "},
      // A job that cannot be read is handed on alone (see UnreadableJobsComeBackOneByOne).
      {"preview line not a string", 200, "{\"jobs\": [{\"preview_lines\": [\"a\", true]}]}", "", 1},
      {"print_ir as a string", 200,
       "{\"jobs\": [{\"job_token\": \"ok\"}, {\"job_token\": \"x\", \"print_ir\": \"{}\"}]}", "",
       2},
      {"valid JSON over the limit is refused whole", 200, bigAnswer,
       "the store's answer is larger than 64 MiB: "},
  };
  for (const auto& c : cases) {
    answerPoll(c.status, c.body);
    auto got = fetchJobs(core::Context::background(), *client, cfg);
    if (c.wantError.empty()) {
      // An ASSERT leaves the whole test, so the cases after a failing one do not run; a failed
      // EXPECT lets the loop go on.
      ASSERT_TRUE(got) << c.name << ": " << got.error().message;
      EXPECT_EQ(got->Jobs.size(), c.wantJobs) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_THAT(got.error().message, StartsWith(c.wantError)) << c.name;
      // Picks out the 204 case, whose message has to end right after "poll HTTP 204: " because
      // there is no body. The prefixes for status 200 also end in a space, but there a cause or
      // advice follows, so the start is all that is compared.
      if (c.wantError.back() == ' ' && c.status != 200) {  // nothing after the prefix
        EXPECT_EQ(got.error().message, c.wantError) << c.name;
      }
    }
  }
}

// A busy store's Retry-After is carried in the error for the poll loop; only 429 and 503
// ask for a wait.
TEST_F(FetchJobs, RetryAfterOfABusyStoreIsPassedOn) {
  using std::chrono::system_clock;
  // An HTTP date 90 s ahead (the note allows for the seconds the request takes).
  const std::time_t ahead = system_clock::to_time_t(system_clock::now() + std::chrono::seconds(90));
  // The format yields 29 characters, the exact length imfFixdate demands, so the buffer has ample
  // room. The English day and month names rely on the "C" locale, in which a program starts.
  char date[64];
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&ahead));
  // The header counts only with the right status and a readable value: 3600 is cut to the cap of
  // 600, "soon" is neither a number nor a date and adds no note, and 500 adds none although its 30
  // is readable. The date row stops before the number, since that depends on how long the request
  // takes.
  struct Case {
    const char* what;
    int status;
    std::string retryAfter;
    std::string want;  // the error up to its body
  } cases[] = {
      {"429 in seconds", 429, "30", "poll HTTP 429 (the store asks to wait 30 s): "},
      {"503 in seconds, capped", 503, "3600", "poll HTTP 503 (the store asks to wait 600 s): "},
      {"503 as a date", 503, date, "poll HTTP 503 (the store asks to wait "},
      {"unreadable", 503, "soon", "poll HTTP 503: "},
      {"500 is no request to wait", 500, "30", "poll HTTP 500: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    store.handle(kPollPath, [=](const SeenRequest&) {
      Reply r;
      r.status = c.status;
      r.headers = {{"Retry-After", c.retryAfter}};
      r.body = "busy";
      return r;
    });
    auto got = fetchJobs(core::Context::background(), *client, cfg);
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error().message, StartsWith(c.want));
    EXPECT_THAT(got.error().message, ::testing::EndsWith("busy"));
    if (c.retryAfter == date) {
      // Reads the wait back out of the message with the function that belongs to the note's
      // writer, so the date row also covers the way there and back. The lower bound of 80 leaves
      // ten seconds for the request.
      auto wait = storeWaitOf(got.error().message);
      ASSERT_TRUE(wait);
      EXPECT_GE(wait->count(), 80);
      EXPECT_LE(wait->count(), 90);
    }
  }
}

// With an error status, a body over the limit is cut and reported instead of being refused for its
// size: of the 5,000 bytes too many none may appear, and the first kPollBodyLimit bytes must all
// be there.
TEST_F(FetchJobs, ErrorPageIsKeptUpToTheLimit) {
  std::string page(kPollBodyLimit + 5000, 'e');
  answerPoll(503, page);
  auto got = fetchJobs(core::Context::background(), *client, cfg);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "poll HTTP 503: " + std::string(kPollBodyLimit, 'e'));
}

// Large answers: read whole up to 64 MiB, a job over 16 MiB of content refused alone (the
// others print), an answer beyond 64 MiB refused whole with what to do about it.
TEST_F(FetchJobs, LargeAnswersAndOversizedJobs) {
  // The token doubles as the order number, since the refusal names the order and the expected text
  // below is built from the token. The size is that of the printer bytes before encoding; base64
  // makes four characters of every three bytes.
  auto jobJSON = [](const std::string& token, size_t bytes) {
    return R"({"job_token":")" + token + R"(","order_number":")" + token +
           R"(","escpos_base64":")" + core::base64Encode(std::string(bytes, 'x')) + R"("})";
  };
  const size_t kMiB = 1 << 20;
  // The two limits measure different things. A job of 16 MiB is 22,369,624 characters in base64
  // and still passes, because its limit applies to the decoded bytes. Four jobs of 13 MiB are each
  // small enough and hold 52 MiB together, but they travel as about 72.7 million characters, over
  // the 67,108,864 bytes allowed for the body.
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, size_t>> jobs;  // token, printer bytes
    std::string wantError;                             // empty: answered
    std::vector<std::string> refused;                  // tokens with a ReadError
  } cases[] = {
      {"five jobs of 1.2 MiB",
       {{"a", 1258291}, {"b", 1258291}, {"c", 1258291}, {"d", 1258291}, {"e", 1258291}},
       "",
       {}},
      {"one job of exactly 16 MiB", {{"a", 16 * kMiB}}, "", {}},
      {"one oversized job among small ones",
       {{"a", 100}, {"big", 16 * kMiB + 1}, {"c", 100}},
       "",
       {"big"}},
      {"an answer over 64 MiB",
       {{"a", 13 * kMiB}, {"b", 13 * kMiB}, {"c", 13 * kMiB}, {"d", 13 * kMiB}},
       "the store's answer is larger than 64 MiB: its jobs wait at the store; lower the batch "
       "size or the image sizes there",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string body = R"({"printer_name":"Front desk","jobs":[)";
    for (size_t i = 0; i < c.jobs.size(); ++i)
      body += (i ? "," : "") + jobJSON(c.jobs[i].first, c.jobs[i].second);
    body += "]}";
    answerPoll(200, body);
    auto got = fetchJobs(core::Context::background(), *client, cfg);
    if (!c.wantError.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, c.wantError);
      continue;
    }
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_EQ(got->Jobs.size(), c.jobs.size());
    for (size_t i = 0; i < c.jobs.size(); ++i) {
      const AgentJob& job = got->Jobs[i];
      EXPECT_EQ(job.JobToken, c.jobs[i].first);
      const bool refused = std::ranges::count(c.refused, job.JobToken) > 0;
      // Checked in both directions: the oversized job must carry an error, and its small
      // neighbours must not. For "big" the message names 16,777,217 bytes, one over the limit.
      ASSERT_EQ(job.ReadError.has_value(), refused) << job.JobToken;
      if (!refused) continue;
      EXPECT_EQ(job.ReadError->message, "order " + job.JobToken + ": the job is " +
                                            std::to_string(c.jobs[i].second) +
                                            " bytes, over the 16 MiB a job may have");
    }
  }
}

TEST_F(FetchJobs, FailuresBeforeAnAnswer) {
  // An unusable address fails before any request, with the address error unchanged.
  config::Config bad = cfg;
  bad.StoreURL = "shop.example";
  auto unusable = fetchJobs(core::Context::background(), *client, bad);
  ASSERT_FALSE(unusable);
  EXPECT_THAT(unusable.error().message, StartsWith("parse "));

  config::Config refused = cfg;
  {
    // The server lives only to the end of this block. Its address is kept, so the call below goes
    // to a port where nothing should be listening any more.
    TestHttpServer gone;
    refused.StoreURL = gone.url();
  }
  auto down = fetchJobs(core::Context::background(), *client, refused);
  ASSERT_FALSE(down);
  EXPECT_THAT(down.error().message, StartsWith("poll request failed: Post \""));

  auto [ctx, cancel] = core::withCancel(core::Context::background());
  // Cancelled before the call, so the poll has to fail without contacting the store. The reason
  // must also be found in the chain of causes, not just in the text.
  cancel();
  auto cancelled = fetchJobs(ctx, *client, cfg);
  ASSERT_FALSE(cancelled);
  EXPECT_THAT(cancelled.error().message, StartsWith("poll request failed: "));
  EXPECT_TRUE(cancelled.error().chainHas("context canceled"));
  // Holds for all three calls: the first had an unusable address, the second went to another
  // server, and the third was cancelled beforehand.
  EXPECT_TRUE(store.requests().empty());
}

using SendAck = Fixture;

TEST_F(SendAck, SendsTheAckAndAcceptsAny2xx) {
  // The 201 round is the one that reports a failed print, so a single loop covers both forms of
  // the request. The quotes in the token check that it is escaped in the JSON.
  for (int status : {200, 201, 204, 299}) {
    answerAck(status, status == 204 ? "" : "{\"ok\":true}");
    auto r = sendAck(core::Context::background(), *client, "jt-\"1\"", status != 201,
                     status == 201 ? "Hardware write failed: paper out" : "", cfg);
    EXPECT_TRUE(r) << status << ": " << r.error().message;
  }
  auto seen = store.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/wp-json/kestrovia-pro/v1/device/agent/ack");
  EXPECT_EQ(seen[0].header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  // On success the error field is sent as an empty string, not left out. Index 0 is the round with
  // 200 and index 1 the one with 201, as requests are recorded in the order of the loop.
  EXPECT_EQ(nlohmann::json::parse(seen[0].body),
            (nlohmann::json{{"job_token", "jt-\"1\""}, {"success", true}, {"error", ""}}));
  EXPECT_EQ(nlohmann::json::parse(seen[1].body),
            (nlohmann::json{{"job_token", "jt-\"1\""},
                            {"success", false},
                            {"error", "Hardware write failed: paper out"}}));
}

// A 2xx counts only with the print plugin's answer: a login or cache page answered 200
// recorded nothing at the store, and the job must be acknowledged again.
TEST_F(SendAck, TwoHundredCountsOnlyWithThePluginsJSON) {
  // The title contains a named and a numeric entity, and both must appear as characters in the
  // message. The 2,000 spaces make the page longer than kAckErrorBodyLimit but keep it well below
  // kAckBodyLimit.
  const std::string login =
      "<!DOCTYPE html>\n<html lang=\"en-US\">\n<head>\n<title>Log In &lsaquo; Kestrovia Shop "
      "&#8212; WordPress</title>\n<style>b{}</style></head><body class=\"login\">" +
      std::string(2000, ' ') + "</body></html>";
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string want;  // empty: the ack counts
  };
  // The JSON may have a PHP notice before it or a comment after it, and any JSON value will do, as
  // will an empty body. What fails is text without JSON. A page with no title is named by its
  // visible text: the script is skipped, and the line break in the heading becomes a single space.
  const Case cases[] = {
      {"the plugin's JSON", 200, "{\"ok\":true}", ""},
      {"any JSON", 200, "true", ""},
      {"no body", 204, "", ""},
      {"only white space", 200, " \r\n", ""},
      {"a PHP notice before the JSON", 200,
       "<br />\n<b>Notice</b>: x in <b>/a.php</b> on line <b>2</b><br />\n{\"ok\":true}", ""},
      {"JSON with a cache comment", 201, "{\"ok\":true}<!-- cached -->", ""},
      {"WordPress's login page", 200, login,
       "ack HTTP 200 without the print plugin's answer: the page \"Log In ‹ Kestrovia Shop — "
       "WordPress\" (a login, cache or security page answered instead; the store did not "
       "record it)"},
      {"a page without a title", 200,
       "<html><head><script>x()</script></head><body>\n<h1>Page "
       "cached</h1> <p>by us</p></body></html>",
       "ack HTTP 200 without the print plugin's answer: the page \"Page cached by us\" (a login, "
       "cache or security page answered instead; the store did not record it)"},
      {"plain text", 202, "OK\n",
       "ack HTTP 202 without the print plugin's answer: \"OK\" (a login, cache or security page "
       "answered instead; the store did not record it)"},
  };
  for (const auto& c : cases) {
    answerAck(c.status, c.body);
    auto r = sendAck(core::Context::background(), *client, "jt", true, "", cfg);
    if (c.want.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().message;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message, c.want) << c.name;
    }
  }
}

TEST_F(SendAck, OtherStatusesReportTheTrimmedStartOfTheBody) {
  std::string page = "\n  <html>" + std::string(3000, 'h') + "</html>";
  struct Case {
    int status;
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      // A page is named by its first text (no title here); its first 1,024 bytes are kept
      // apart for Details.
      {500, page, "ack HTTP 500: the page \"" + std::string(80, 'h') + "\"…"},
      {404, "", "ack HTTP 404: "},
      {302, " moved ", "ack HTTP 302: moved"},  // a redirect without Location is an answer
      {409, "{\"code\":\"already_acked\"}", "ack HTTP 409: {\"code\":\"already_acked\"}"},
  };
  for (const auto& c : cases) {
    answerAck(c.status, c.body);
    auto r = sendAck(core::Context::background(), *client, "jt", true, "", cfg);
    ASSERT_FALSE(r) << c.status;
    EXPECT_EQ(r.error().message, c.want) << c.status;
    if (c.status == 500) {
      // The body is cut first and trimmed afterwards. The page begins with three white-space
      // characters, so 1,021 of the 1,024 bytes remain; trimming first would keep three more.
      EXPECT_EQ(answerOf(r.error()), core::trimCopy(page.substr(0, kAckErrorBodyLimit)));
    }
  }
}

// Unlike a poll, an ack puts no words of its own before a transport error: the message begins with
// the method and the full address.
TEST_F(SendAck, TransportErrorsPassThroughWithoutLead) {
  config::Config refused = cfg;
  {
    TestHttpServer gone;
    refused.StoreURL = gone.url();
  }
  auto r = sendAck(core::Context::background(), *client, "jt", true, "", refused);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message, StartsWith("Post \"" + refused.StoreURL + kAckPath + "\": "));

  config::Config bad = cfg;
  bad.StoreURL = "";
  auto unusable = sendAck(core::Context::background(), *client, "jt", true, "", bad);
  ASSERT_FALSE(unusable);
  EXPECT_THAT(unusable.error().message, StartsWith("parse "));
}

// The token travels only in the Authorization header of requests to the store's own origin:
// never in an address, a body, an error text or the log, and not to a redirect target.
TEST_F(FetchJobs, TokenStaysInTheAuthorizationHeader) {
  // Same path but another port, and so another origin. If the redirect were followed, this server
  // would record the request, and the last line of the test would notice.
  TestHttpServer elsewhere;
  elsewhere.handle(kPollPath,
                   [](const SeenRequest&) { return Reply{.status = 502, .body = "bad gateway"}; });
  // A 307 asks the client to repeat the same POST at the new address, body included. The handler
  // refers to elsewhere, which is destroyed before the fixture's store, so it must not run after
  // the test body ends.
  store.handle(kPollPath, [&](const SeenRequest&) {
    return Reply{.status = 307, .headers = {{"Location", elsewhere.url() + kPollPath}}};
  });
  answerAck(500, "nope");

  std::FILE* logFile = std::tmpfile();
  ASSERT_NE(logFile, nullptr);
  core::log::setOutputs({logFile});
  std::vector<std::string> errors;
  auto poll = fetchJobs(core::Context::background(), *client, cfg);
  ASSERT_FALSE(poll);
  errors.push_back(poll.error().message);
  auto ack = sendAck(core::Context::background(), *client, "jt", false, "x", cfg);
  ASSERT_FALSE(ack);
  errors.push_back(ack.error().message);
  config::Config down = cfg;
  {
    TestHttpServer gone;
    down.StoreURL = gone.url();
  }
  errors.push_back(fetchJobs(core::Context::background(), *client, down).error().message);
  // The log has to leave the temporary file before that is closed below, or later log lines would
  // go to a closed stream.
  core::log::setOutputs({stderr});

  // A move to another port is not followed at all: the shop is told to pair again.
  EXPECT_EQ(errors[0], "the store moved to " + elsewhere.url() + ": pair again");
  std::string logged;
  // Besides going back to the start, this is the positioning step the C library requires between
  // writing to a stream and reading from it.
  std::rewind(logFile);
  for (int ch; (ch = std::fgetc(logFile)) != EOF;) logged.push_back(static_cast<char>(ch));
  std::fclose(logFile);
  EXPECT_EQ(logged.find(kToken), std::string::npos);
  for (const auto& e : errors) EXPECT_EQ(e.find(kToken), std::string::npos) << e;

  // The redirected poll and the ack arrived here; the third call went to the server that was
  // already gone.
  auto seen = store.requests();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& q : seen) {
    EXPECT_EQ(q.target.find(kToken), std::string::npos);
    EXPECT_EQ(q.body.find(kToken), std::string::npos);
    EXPECT_EQ(q.header("Authorization"), std::string("Bearer ") + kToken);
  }
  EXPECT_TRUE(elsewhere.requests().empty());
}

}  // namespace
}  // namespace poller
