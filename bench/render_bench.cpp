// The driver output on the Linux stand-in: planning plus drawing the driver test page (cairo,
// PDF, no CUPS), and a logo from the process cache versus downloaded from a loopback server.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/png.h"
#include "gdi/builtin_docs.h"
#include "gdi/logo.h"
#include "spooler/driver/gdi_device_cairo.h"
#include "spooler/driver/gdi_renderer.h"
#include "tests/support/test_http_server.h"

namespace {

// A 4 x 6 inch PDF queue whose finished jobs are dropped.
class DiscardingPdfDevice : public spooler::CairoGdiDevice {
 public:
  using CairoGdiDevice::CairoGdiDevice;
  size_t bytes = 0;

 protected:
  bool queuePaper(const std::string&, int& w, int& l) override {
    w = 1016;
    l = 1524;
    return true;
  }
  core::Result<void> submitPdf(const std::string&, const std::string&,
                               const std::string& pdf) override {
    bytes += pdf.size();
    return {};
  }
};

void BM_PlanAndDrawTestPage(benchmark::State& state) {
  DiscardingPdfDevice dev(static_cast<int32_t>(state.range(0)));
  const gdi::Document doc = gdi::BuildLocalTestDocument("Bench", "bench-device");
  for (auto _ : state) {
    auto r = spooler::renderDocument(dev, "Bench", "bench", doc, nullptr);
    if (!r) state.SkipWithError(r.error().message.c_str());
  }
  state.counters["pdf_bytes_per_page"] =
      benchmark::Counter(double(dev.bytes) / double(state.iterations()));
}
BENCHMARK(BM_PlanAndDrawTestPage)->Arg(203)->Arg(300)->Unit(benchmark::kMillisecond);

// A 300 x 100 logo, as a shop's header picture might be.
std::string logoPNG() {
  std::vector<uint8_t> px(300 * 100 * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 7);
  return core::encodePNG(300, 100, 4, px.data(), 300 * 4);
}

void BM_Logo(benchmark::State& state) {
  const bool hit = state.range(0) == 1;
  net::testing::TestHttpServer server;
  const std::string png = logoPNG();
  server.handle("/logo.png", [&](const net::testing::SeenRequest&) {
    net::testing::Reply r;
    r.body = png;
    r.contentType = "image/png";
    return r;
  });
  const std::string url = server.url() + "/logo.png";
  const core::Context ctx = core::Context::background();
  gdi::clearLogoCache();
  if (hit && !gdi::FetchLogoDIB(ctx, url)) state.SkipWithError("warm-up fetch failed");
  for (auto _ : state) {
    if (!hit) gdi::clearLogoCache();
    auto r = gdi::FetchLogoDIB(ctx, url);
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
  gdi::clearLogoCache();
}
BENCHMARK(BM_Logo)->ArgName("cache_hit")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
