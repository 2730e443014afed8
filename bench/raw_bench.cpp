// LAN scan and LAN output figures, all on loopback. The scans run inside a network namespace
// of their own (root only): 762 hosts that stay silent, or that refuse at once.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "spooler/lan/lan_scanner.h"
#include "spooler/lan/socket.h"
#include "spooler/lan/tcp9100.h"
#include "spooler/queue/printer_list.h"
#include "spooler/queue/raw_queue_output.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/scripted_printer.h"
#include "tests/support/silent_loopback.h"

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

// One receipt-sized job per iteration to a printer that reads everything and closes at once:
//   0: today's delivery without confirmation (connect, write, close), the baseline;
//   1: the LAN output to a printer that does not answer the status query (asked once), so
//      the difference to 0 is what the confirmed close adds;
//   2: the LAN output to a printer that answers the status query before every job.
void BM_LanJob(benchmark::State& state) {
  const int variant = static_cast<int>(state.range(0));
  spooler::testing::PrinterScript script{.keepBytes = false};
  if (variant == 2) script.statusAnswer = std::string("\x12\x12\x12");
  auto printer = spooler::testing::ScriptedPrinter::start(script);
  if (!printer) {
    state.SkipWithError(printer.error().message.c_str());
    return;
  }
  const int port = (*printer)->port();
  spooler::TCPSpooler out("127.0.0.1", port, std::chrono::seconds(8));
  if (variant == 1) (void)out.WriteRaw("bench", "warm-up: the printer is found silent");
  const std::string job(600, '\x1b');
  const std::string address = "127.0.0.1:" + std::to_string(port);
  size_t baselineJobs = 0;
  for (auto _ : state) {
    if (variant == 0) {
      auto conn = spooler::dialTCP(address, std::chrono::seconds(8));
      if (!conn) {
        state.SkipWithError(conn.error().message.c_str());
        break;
      }
      for (size_t sent = 0; sent < job.size();) {
        auto n = (*conn)->write(std::string_view(job).substr(sent));
        if (!n) break;
        sent += *n;
      }
      conn->reset();  // closed without waiting for the printer
      // Untimed: let the printer finish this job so connections never queue up.
      state.PauseTiming();
      (*printer)->waitForJobs(++baselineJobs);
      state.ResumeTiming();
      continue;
    }
    if (auto r = out.WriteRaw("bench", job); !r) {
      state.SkipWithError(r.error().message.c_str());
      break;
    }
  }
}
BENCHMARK(BM_LanJob)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One receipt-sized job into the RAW queue "kv-raw" (scripts/test-services), natively CUPS or
// winspool under Wine: 0 hands it over only, 1 also follows it until the queue has printed
// it (or 3 s pass), which is what the RAW output does.
void BM_RawQueueJob(benchmark::State& state) {
  auto names = spooler::ListSystemPrinters();
  if (!names || std::find(names->begin(), names->end(), "kv-raw") == names->end()) {
    state.SkipWithError("needs the queue kv-raw (scripts/test-services start)");
    return;
  }
  spooler::FollowTimes follow;
  if (state.range(0) == 0) follow.bound = std::chrono::milliseconds(0);
  spooler::WindowsRawSpooler out(
      "kv-raw", [] { return spooler::newSystemPrintQueue(); }, &spooler::systemQueueWatch(),
      follow);
  const std::string job(600, '\x1b');
  for (auto _ : state) {
    if (auto r = out.WriteRaw("kv-raw-bench", job); !r) {
      state.SkipWithError(r.error().message.c_str());
      break;
    }
  }
}
// Following first: the jobs handed over without waiting pile up in the queue behind them.
BENCHMARK(BM_RawQueueJob)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
