// The icon drawn for every "/icon.png" request, and the status answer built in process.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "icon/icon.h"
#include "webui/server.h"

static void BM_RenderIconPNG64(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(icon::RenderIconPNG(64));
}
BENCHMARK(BM_RenderIconPNG64)->Unit(benchmark::kMicrosecond);

static void BM_RenderIconPNG256(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(icon::RenderIconPNG(256));
}
BENCHMARK(BM_RenderIconPNG256)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
