// The substitute store driven by the agent's own protocol code over loopback.
#include "store_sim.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "poller/protocol.h"

namespace store_sim {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Each test gets its own store on a free port, so queues, recorded acks and pending faults do not
// carry over. The agent's protocol calls and the admin requests share one HTTP client.
struct StoreSimTest : ::testing::Test {
  std::unique_ptr<StoreSim> sim;
  net::HttpClientPtr client = net::newPlatformClient();
  config::Config cfg;

  void SetUp() override {
    auto s = StoreSim::start({.token = "sim-token"});
    // A fatal failure here makes gtest skip the test body, so the tests can use sim without a null
    // check.
    ASSERT_TRUE(s) << s.error().message;
    sim = std::move(*s);
    // The port is chosen at start, so the URL has to be read from the running store.
    cfg.StoreURL = sim->url();
    cfg.AuthToken = "sim-token";
    cfg.DeviceUID = "dev-1";
  }

  // Sends no bearer token: the admin endpoints answer without one. A null body means the request
  // carries none.
  nlohmann::json admin(const std::string& method, const std::string& path,
                       const nlohmann::json& body = nullptr) {
    net::HttpRequest req;
    req.method = method;
    req.url = sim->url() + path;
    if (!body.is_null()) req.body = body.dump();
    auto resp = client->send(core::Context::background(), req);
    EXPECT_TRUE(resp) << path;
    // ASSERT_* needs a void function, so the failure is recorded above and null is returned by
    // hand.
    if (!resp) return nullptr;
    EXPECT_EQ(resp->status, 200) << path << ": " << resp->body;
    return nlohmann::json::parse(resp->body);
  }

  // A failed poll is recorded as a test failure and yields an empty list, so it cannot pass for an
  // empty queue.
  std::vector<std::string> pollTokens() {
    auto r = poller::fetchJobs(core::Context::background(), *client, cfg);
    EXPECT_TRUE(r) << r.error().message;
    std::vector<std::string> out;
    if (r)
      for (const auto& j : r->Jobs) out.push_back(j.JobToken);
    return out;
  }
};

TEST_F(StoreSimTest, RefusesAWrongToken) {
  cfg.AuthToken = "other";
  auto poll = poller::fetchJobs(core::Context::background(), *client, cfg);
  ASSERT_FALSE(poll);
  EXPECT_THAT(poll.error().message, StartsWith("poll HTTP 401: "));
  EXPECT_THAT(poll.error().message, HasSubstr("\"code\":\"kestrovia_unauthorized\""));
  auto ack = poller::sendAck(core::Context::background(), *client, "x", true, "", cfg);
  ASSERT_FALSE(ack);
  EXPECT_THAT(ack.error().message, StartsWith("ack HTTP 401: "));
}

TEST_F(StoreSimTest, HandsOutUnacknowledgedJobsAgainAndRecordsAcks) {
  nlohmann::json jobs = nlohmann::json::array();
  for (int i = 1; i <= 7; ++i)
    jobs.push_back({{"job_token", "j" + std::to_string(i)}, {"preview_lines", {"line"}}});
  // Seven jobs are queued here and an eighth is posted next, without a token.
  ASSERT_TRUE(sim->addJobs(jobs));
  EXPECT_EQ(admin("POST", "/admin/jobs", {{"preview_lines", {"posted"}}})["added"], 1);

  auto first = pollTokens();
  // One poll hands out at most five jobs, oldest first.
  EXPECT_EQ(first, (std::vector<std::string>{"j1", "j2", "j3", "j4", "j5"}));
  ASSERT_TRUE(poller::sendAck(core::Context::background(), *client, "j1", true, "", cfg));
  ASSERT_TRUE(poller::sendAck(core::Context::background(), *client, "j3", false, "paper out", cfg));
  // A failure ack removes its job just as a success does: j1 and j3 are gone, j2, j4 and j5
  // repeat, and j6 and j7 fill the batch.
  EXPECT_EQ(pollTokens(), (std::vector<std::string>{"j2", "j4", "j5", "j6", "j7"}));

  auto acks = admin("GET", "/admin/acks");
  // The size is asserted before indexing, as the entries below must exist.
  ASSERT_EQ(acks.size(), 2u);
  EXPECT_EQ(acks[1]["job_token"], "j3");
  EXPECT_EQ(acks[1]["success"], false);
  EXPECT_EQ(acks[1]["error"], "paper out");
  EXPECT_EQ(acks[1]["applied"], true);
  auto polls = admin("GET", "/admin/polls");
  ASSERT_EQ(polls.size(), 2u);
  EXPECT_EQ(polls[0]["user_agent"], "Kestrovia-Local-Agent/1.0");
  // The posted job got a generated token and sits behind the file jobs.
  auto pending = admin("GET", "/admin/jobs");
  // Eight jobs less two acks leaves six, so the posted one is at index 5.
  ASSERT_EQ(pending.size(), 6u);
  EXPECT_THAT(pending[5]["job_token"].get<std::string>(), StartsWith("sim-job-"));
}

TEST_F(StoreSimTest, InjectedFaults) {
  ASSERT_TRUE(sim->addJobs({{"job_token", "j1"}}));
  // A fault hits one request to the named endpoint and is then spent.
  admin("POST", "/admin/fail", {{"endpoint", "poll"}, {"status", 503}, {"body", "<h1>busy</h1>"}});
  auto busy = poller::fetchJobs(core::Context::background(), *client, cfg);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().message, "poll HTTP 503: <h1>busy</h1>");

  admin("POST", "/admin/fail", {{"endpoint", "poll"}, {"drop", true}});
  auto dropped = poller::fetchJobs(core::Context::background(), *client, cfg);
  ASSERT_FALSE(dropped);
  // The drop surfaces as a parse error, not as an HTTP status.
  EXPECT_THAT(dropped.error().message, StartsWith("invalid poll JSON: "));
  EXPECT_EQ(pollTokens(), std::vector<std::string>{"j1"});  // faults were used up

  // A lost ack looks like success to the agent, yet the job comes back.
  admin("POST", "/admin/fail", {{"endpoint", "ack"}, {"lose", true}});
  EXPECT_TRUE(poller::sendAck(core::Context::background(), *client, "j1", true, "", cfg));
  EXPECT_EQ(pollTokens(), std::vector<std::string>{"j1"});
  // A failing ack store is reported, and the job stays too.
  admin("POST", "/admin/fail", {{"endpoint", "ack"}, {"status", 500}, {"body", "db down"}});
  auto failed = poller::sendAck(core::Context::background(), *client, "j1", true, "", cfg);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "ack HTTP 500: db down");
  EXPECT_EQ(pollTokens(), std::vector<std::string>{"j1"});
  EXPECT_TRUE(poller::sendAck(core::Context::background(), *client, "j1", true, "", cfg));
  EXPECT_TRUE(pollTokens().empty());

  auto acks = admin("GET", "/admin/acks");
  // Faulted acks are recorded too: the lost one, the one answered with 500, then the one that
  // removed j1.
  ASSERT_EQ(acks.size(), 3u);
  EXPECT_EQ(acks[0]["lost"], true);
  EXPECT_EQ(acks[1]["applied"], false);
  EXPECT_EQ(acks[2]["applied"], true);
}

TEST(StoreSimStart, ListensOnLoopbackOnly) {
  // A token is given, so only the host can cause the refusal.
  auto s = StoreSim::start({.host = "0.0.0.0", .token = "t"});
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error().message, HasSubstr("loopback"));
  EXPECT_FALSE(StoreSim::start({}));  // no token
}

}  // namespace
}  // namespace store_sim
