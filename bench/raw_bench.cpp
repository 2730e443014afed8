// LAN scan and LAN output figures, all on loopback. The scans run inside a network namespace
// of their own (root only): 762 hosts that stay silent, or that refuse at once.
#include <benchmark/benchmark.h>

#include <chrono>

#include "spooler/lan/lan_scanner.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/silent_loopback.h"
#include "spooler/lan/tcp9100.h"

namespace {

using spooler::testing::LoopbackListener;

const std::vector<std::string>& fullScanHosts() {
  static const auto hosts = spooler::subnetHosts({"127.0.1", "127.0.2", "127.0.3"});
  return hosts;
}

// The bound a full scan has to fit: 762 hosts / 64 connects = 12 rounds of 350 ms.
constexpr double kBoundSeconds = 12 * 0.350;

void scanIn(benchmark::State& state, bool silent) {
  size_t hits = 0;
  std::chrono::steady_clock::duration spent{};
  auto loop = [&] {
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
      auto r = spooler::ScanHosts(core::Context::background(), fullScanHosts(), 9100,
                                  spooler::kScanConnectTimeout);
      hits = r.size();
      benchmark::DoNotOptimize(r);
    }
    spent = std::chrono::steady_clock::now() - start;
  };
  auto ok = silent ? spooler::testing::runWithSilentLoopback(9100, {}, loop)
                   : spooler::testing::runWithFreshLoopback(loop);
  if (!ok) {
    state.SkipWithError(("needs network namespaces (root): " + ok.error().message).c_str());
    return;
  }
  state.counters["hosts"] = static_cast<double>(fullScanHosts().size());
  state.counters["hits"] = static_cast<double>(hits);
  if (state.iterations() > 0) {
    double perScan = std::chrono::duration<double>(spent).count() / state.iterations();
    state.counters["ratio_to_bound"] = perScan / kBoundSeconds;
  }
}

void BM_ScanHosts762Silent(benchmark::State& state) {
  scanIn(state, true);
}
BENCHMARK(BM_ScanHosts762Silent)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ScanHosts762Refused(benchmark::State& state) {
  scanIn(state, false);
}
BENCHMARK(BM_ScanHosts762Refused)->Unit(benchmark::kMillisecond)->UseRealTime();

// One job per iteration, delivered completely: connect, write, close, and the sink has read
// every byte (64 KiB fits the socket buffers, so the sink can read after the write returns).
void BM_WriteRaw64KiB(benchmark::State& state) {
  auto sink = LoopbackListener::open("127.0.0.1");
  if (!sink) {
    state.SkipWithError(sink.error().message.c_str());
    return;
  }
  spooler::TCPSpooler out("127.0.0.1", (*sink)->port(), std::chrono::seconds(8));
  const std::string job(64 << 10, '\x1b');
  for (auto _ : state) {
    auto r = out.WriteRaw("bench", job);
    auto got = (*sink)->acceptAndReadAll(std::chrono::seconds(5));
    if (!r || !got || got->size() != job.size()) {
      state.SkipWithError(!r ? r.error().message.c_str() : "sink did not get the whole job");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * job.size());
}
BENCHMARK(BM_WriteRaw64KiB)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
