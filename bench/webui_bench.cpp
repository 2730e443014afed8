// The icon drawn for every "/icon.png" request, and the look-up of a connection's user (once
// per connection) with few and with 200 other loopback connections open.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "config/config.h"
#include "icon/icon.h"
#include "tests/support/loopback_listener.h"
#include "webui/peer_owner.h"
#include "webui/server.h"

static void BM_RenderIconPNG64(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(icon::RenderIconPNG(64));
}
BENCHMARK(BM_RenderIconPNG64)->Unit(benchmark::kMicrosecond);

static void BM_RenderIconPNG256(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(icon::RenderIconPNG(256));
}
BENCHMARK(BM_RenderIconPNG256)->Unit(benchmark::kMicrosecond);

// A loopback listener with `n` accepted connections; the look-up is for the first one.
static void BM_PeerOwner(benchmark::State& state) {
  auto listener = spooler::testing::LoopbackListener::open("127.0.0.1");
  if (!listener) return state.SkipWithError(listener.error().message.c_str());
  std::vector<std::unique_ptr<spooler::testing::PeerConn>> open;
  for (int64_t i = 0; i < state.range(0); ++i) {
    open.push_back(spooler::testing::connectLoopback("127.0.0.1", (*listener)->port()));
    open.push_back((*listener)->accept(std::chrono::seconds(10)));
    if (!open[open.size() - 2] || !open.back()) return state.SkipWithError("no connection");
  }
  const net::SocketEnd here = open[1]->localEnd(), there = open[1]->remoteEnd();
  const webui::Endpoint local{here.ip, here.port}, peer{there.ip, there.port};
  for (auto _ : state) {
    auto owner = webui::peerOwner(local, peer);
    if (owner.user != webui::PeerUser::Same) state.SkipWithError("not found as the same user");
    benchmark::DoNotOptimize(owner);
  }
}
BENCHMARK(BM_PeerOwner)->Arg(8)->Arg(200)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
