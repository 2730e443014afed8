// Test fixture: a poller over a configuration file in a temporary directory, with the store
// requests and the output replaced by recorders.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/context.h"
#include "core/os.h"
#include "gdi/document.h"
#include "poller/poller.h"
#include "poller/protocol.h"
#include "spooler/preview.h"
#include "tests/support/temp_dir.h"

namespace poller {

// A scripted store: answers polls from a queue (an empty answer when it runs dry) and
// records every ack.
struct FakeStore {
  struct Ack {
    std::string token;
    bool success = false;
    std::string error;
    bool cancelled = false;  // the ack's context had ended (a real request would fail)
  };

  std::mutex mu;
  std::deque<core::Result<PollResponse>> answers;
  std::vector<Ack> acks;
  std::deque<core::Result<void>> ackResults;  // consumed per ack; success when empty
  int polls = 0;
  std::function<void(int poll)> onPoll;  // runs inside the poll request, without mu held

  void answer(core::Result<PollResponse> r) {
    std::lock_guard lk(mu);
    answers.push_back(std::move(r));
  }
  int pollCount() {
    std::lock_guard lk(mu);
    return polls;
  }
  std::vector<Ack> ackList() {
    std::lock_guard lk(mu);
    return acks;
  }

  StoreCalls calls() {
    StoreCalls c;
    c.fetchJobs = [this](const core::Context&,
                         const config::Config&) -> core::Result<PollResponse> {
      int n;
      std::function<void(int)> hook;
      {
        std::lock_guard lk(mu);
        n = ++polls;
        hook = onPoll;
      }
      if (hook) hook(n);
      std::lock_guard lk(mu);
      if (answers.empty()) return PollResponse{};
      auto r = std::move(answers.front());
      answers.pop_front();
      return r;
    };
    c.sendAck = [this](const core::Context& ctx, const std::string& token, bool success,
                       const std::string& error, const config::Config&) -> core::Result<void> {
      std::lock_guard lk(mu);
      acks.push_back({token, success, error, ctx.done()});
      if (ackResults.empty()) return {};
      auto r = std::move(ackResults.front());
      ackResults.pop_front();
      return r;
    };
    return c;
  }
};

// A raw output that records what it is given and can be told to fail.
class RecordingSpooler : public spooler::Spooler {
 public:
  std::string Name() const override { return "Recorder (test)"; }
  core::Result<void> WriteRaw(const std::string& docName, std::string_view data) override {
    std::lock_guard lk(mu);
    if (failWith) return core::fail(*failWith);
    raw.push_back({docName, std::string(data)});
    return {};
  }
  struct Write {
    std::string docName;
    std::string data;
  };
  std::mutex mu;
  std::vector<Write> raw;
  std::optional<std::string> failWith;
};

// The driver-style output: takes print documents as well.
class RecordingDocumentSpooler : public spooler::DocumentSpooler {
 public:
  std::string Name() const override { return "Driver recorder (test)"; }
  core::Result<void> WriteRaw(const std::string&, std::string_view) override {
    return core::fail("raw write on a document output");
  }
  core::Result<void> WriteDocument(const std::string& docName, gdi::Document doc) override {
    std::lock_guard lk(mu);
    if (failWith) return core::fail(*failWith);
    docs.push_back({docName, std::move(doc)});
    return {};
  }
  struct Write {
    std::string docName;
    gdi::Document doc;
  };
  std::mutex mu;
  std::vector<Write> docs;
  std::optional<std::string> failWith;
};

class PollerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = config::Store::Load(core::os::joinPath(dir.path(), "config.json"));
    ASSERT_TRUE(s) << s.error().message;
    store = std::move(*s);
    config::Config c = store->Get();
    c.OutputMode = config::kModePreview;
    ASSERT_TRUE(store->Update(c));
  }

  void configure(int64_t intervalSec = 5) {
    config::Config c = store->Get();
    c.StoreURL = "http://127.0.0.1:9";
    c.AuthToken = "secret-token";
    c.PollIntervalSec = intervalSec;
    ASSERT_TRUE(store->Update(c));
  }

  // A poller whose every output is `out` (a fresh preview output when null).
  std::shared_ptr<Poller> makePoller(spooler::SpoolerPtr out = nullptr) {
    return Poller::newWithCalls(store.get(), fake.calls(),
                                [out](config::Config) -> core::Result<spooler::SpoolerPtr> {
                                  if (out) return out;
                                  return spooler::SpoolerPtr(spooler::NewPreviewSpooler());
                                });
  }

  static AgentJob job(std::string token, std::string order = "1001") {
    AgentJob j;
    j.JobToken = std::move(token);
    j.OrderNumber = std::move(order);
    j.Locale = "de";
    j.Codepage = "cp858";
    j.PreviewLines = {"Order " + j.OrderNumber};
    return j;
  }
  static PollResponse withJobs(int n, int64_t interval = 0) {
    PollResponse r;
    r.PrinterName = "Front desk";
    r.PollingIntervalSec = interval;
    for (int i = 1; i <= n; ++i)
      r.Jobs.push_back(job("tok-" + std::to_string(i), std::to_string(i)));
    return r;
  }

  // One poll of p whose answer (printer "Front desk") delivers jobs through st; the poller's
  // wait after it.
  static std::chrono::seconds deliver(FakeStore& st, Poller& p, std::vector<AgentJob> jobs) {
    PollResponse r = withJobs(0);
    r.Jobs = std::move(jobs);
    st.answer(std::move(r));
    return p.PollOnce(core::Context::background());
  }
  std::chrono::seconds deliver(Poller& p, std::vector<AgentJob> jobs) {
    return deliver(fake, p, std::move(jobs));
  }

  testsupport::TempDir dir;
  std::unique_ptr<config::Store> store;
  FakeStore fake;
};

}  // namespace poller
