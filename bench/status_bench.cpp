// The status snapshot behind every "/api/status" answer and tray tooltip, per output mode:
// naming the configured output against building one to ask its name (what the snapshot did
// before), and the whole snapshot with its JSON.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "config/config.h"
#include "poller/poller.h"
#include "spooler/choose.h"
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

// A full activity list (50 entries) makes the snapshot the size the page reads every 3 s.
void BM_SnapshotJSON(benchmark::State& state) {
  testsupport::TempDir dir;
  auto store = config::Store::Load(dir.path() + "/config.json");
  if (!store || !(*store)->Update(configFor(state.range(0)))) {
    state.SkipWithError("no configuration store");
    return;
  }
  auto p = poller::Poller::newWithCalls(store->get(), poller::StoreCalls{});
  for (int i = 0; i < 50; ++i) p->addActivity(poller::kLevelInfo, "tok", "1001", "Printed");
  for (auto _ : state) {
    std::string body = poller::toJSON(p->Snapshot()).dump();
    benchmark::DoNotOptimize(body.data());
  }
}
BENCHMARK(BM_SnapshotJSON)->DenseRange(0, 3);

}  // namespace

BENCHMARK_MAIN();
