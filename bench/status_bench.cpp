// The status snapshot behind every "/api/status" answer and tray tooltip, per output mode:
// naming the configured output against building one to ask its name (what the snapshot did
// before), and the whole snapshot with its JSON.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "config/config.h"
#include "core/context.h"
#include "poller/poller.h"
#include "poller/protocol.h"
#include "spooler/choose.h"
#include "spooler/spooler.h"
#include "tests/support/temp_dir.h"

namespace {

config::Config configFor(int64_t mode) {
  config::Config c;
  switch (mode) {
    case 0:
      c.OutputMode = config::kModeLAN;
      c.LANHost = "127.0.0.1";
      break;
    case 1:
      c.OutputMode = config::kModeRaw;
      c.WindowsPrinterName = "Receipt 80";
      break;
    case 2:
      c.OutputMode = config::kModeGDI;
      c.WindowsPrinterName = "Zebra ZD420";
      break;
    default:
      c.OutputMode = config::kModePreview;
  }
  return c;
}

void BM_NameByBuilding(benchmark::State& state) {
  const config::Config c = configFor(state.range(0));
  for (auto _ : state) {
    auto out = spooler::FromConfig(c);
    std::string name = out ? (*out)->Name() : c.OutputMode;
    benchmark::DoNotOptimize(name.data());
  }
}
BENCHMARK(BM_NameByBuilding)->DenseRange(0, 3);

void BM_OutputName(benchmark::State& state) {
  const config::Config c = configFor(state.range(0));
  for (auto _ : state) {
    std::string name = spooler::outputName(c);
    benchmark::DoNotOptimize(name.data());
  }
}
BENCHMARK(BM_OutputName)->DenseRange(0, 3);

// A raw output that takes every job and keeps nothing.
class DiscardingOutput : public spooler::Spooler {
 public:
  std::string Name() const override { return "Bench output"; }
  core::Result<void> WriteRaw(const std::string&, std::string_view) override { return {}; }
};

// One poll delivering n jobs, each acknowledged at once.
poller::StoreCalls storeDelivering(int n) {
  poller::StoreCalls calls;
  calls.fetchJobs = [n](const core::Context&,
                        const config::Config&) -> core::Result<poller::PollResponse> {
    poller::PollResponse r;
    r.PrinterName = "Bench";
    for (int i = 0; i < n; ++i) {
      poller::AgentJob j;
      j.JobToken = "tok-" + std::to_string(i);
      j.OrderNumber = "1001";
      j.PreviewLines = {"Printed"};
      r.Jobs.push_back(std::move(j));
    }
    return r;
  };
  calls.sendAck = [](const core::Context&, const std::string&, bool, const std::string&,
                     const config::Config&) -> core::Result<void> { return {}; };
  return calls;
}

// A full activity list (50 entries) makes the snapshot the size the page reads every 3 s.
// The entries come from one poll of 50 printed jobs.
void BM_SnapshotJSON(benchmark::State& state) {
  testsupport::TempDir dir;
  auto store = config::Store::Load(dir.path() + "/config.json");
  config::Config c = configFor(state.range(0));
  c.StoreURL = "http://127.0.0.1:9";  // never dialled: the poll is answered in-process
  c.AuthToken = "bench-token";
  if (!store || !(*store)->Update(c)) {
    state.SkipWithError("no configuration store");
    return;
  }
  auto p = poller::Poller::newWithCalls(
      store->get(), storeDelivering(50), [](config::Config) -> core::Result<spooler::SpoolerPtr> {
        return spooler::SpoolerPtr(std::make_shared<DiscardingOutput>());
      });
  p->PollOnce(core::Context::background());
  if (p->Snapshot().RecentActivity.size() != 50) {
    state.SkipWithError("the poll did not fill the activity list");
    return;
  }
  for (auto _ : state) {
    std::string body = poller::toJSON(p->Snapshot()).dump();
    benchmark::DoNotOptimize(body.data());
  }
}
BENCHMARK(BM_SnapshotJSON)->DenseRange(0, 3);

}  // namespace

BENCHMARK_MAIN();
