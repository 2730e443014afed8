// Page planning speed with the fixed-width measurer: the driver test page on a label printer,
// and a 40-page A4 packing list of 800 two-column rows. Reports time and MeasureWidth calls
// per planned page.
#include <benchmark/benchmark.h>

#include <string>

#include "gdi/builtin_docs.h"
#include "gdi/layout.h"
#include "gdi/text_fit.h"
#include "tests/support/fixed_width_measurer.h"

namespace {

void reportPerPage(benchmark::State& state, int64_t pages, int64_t calls) {
  state.counters["pages"] = static_cast<double>(pages);
  state.counters["time_per_page"] =
      benchmark::Counter(static_cast<double>(pages) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["measure_calls_per_page"] =
      static_cast<double>(calls) / static_cast<double>(pages);
}

// Plans doc on every iteration with a fresh fixed-width measurer; reports per-page figures.
void planRepeatedly(benchmark::State& state, const gdi::PageMetrics& metrics,
                    const gdi::Document& doc) {
  int64_t pages = 0, calls = 0;
  for (auto _ : state) {
    gdi::FixedWidthMeasurer measurer(11);
    auto planned = gdi::PlanDocument(metrics, measurer, {}, doc);
    benchmark::DoNotOptimize(planned.data());
    pages = static_cast<int64_t>(planned.size());
    calls = measurer.calls();
  }
  reportPerPage(state, pages, calls);
}

void BM_PlanTestDocument(benchmark::State& state) {
  const gdi::Document doc = gdi::BuildLocalTestDocument("Zebra ZD420", "dev-42");
  planRepeatedly(state, {.DpiX = 203, .DpiY = 203, .WidthPx = 812, .HeightPx = 1218}, doc);
}
BENCHMARK(BM_PlanTestDocument);

gdi::Document packingList(int rows) {
  gdi::Document d;
  d.PaperSize = "a4";
  gdi::IRCopy copy{.CopyIndex = 1};
  copy.Ops.push_back(
      {.Op = "text", .Text = "PACKING LIST", .Align = "center", .Scale = "2x2", .Invert = true});
  for (int i = 0; i < rows; ++i) {
    std::string n = std::to_string(i + 1);
    copy.Ops.push_back({.Op = "columns",
                        .Left = "[ ] 2x Artisan Coffee Beans, house blend no. " + n +
                                " (500g)\n    Grind: Espresso\n    Roast: Medium\n    Note: "
                                "gift wrap, no invoice in the parcel",
                        .Right = "COF-" + n,
                        .Bold = i % 2 == 0});
  }
  d.Copies.push_back(std::move(copy));
  return d;
}

void BM_PlanPackingList(benchmark::State& state) {
  planRepeatedly(state, {.DpiX = 203, .DpiY = 203, .WidthPx = 1680, .HeightPx = 2374},
                 packingList(800));
}
BENCHMARK(BM_PlanPackingList)->Unit(benchmark::kMillisecond);

// One long paragraph (a customer's note) wrapped to an 80 mm receipt line: time and
// measurements per paragraph.
void BM_WrapParagraph(benchmark::State& state) {
  std::string text;
  for (int i = 0; text.size() < static_cast<size_t>(state.range(0)); ++i)
    text += std::string(1 + i % 9, static_cast<char>('a' + i % 26)) + " ";
  text.resize(static_cast<size_t>(state.range(0)));
  int64_t calls = 0;
  for (auto _ : state) {
    gdi::FixedWidthMeasurer measurer(12);
    auto lines = gdi::wrapByPixelWidth(text, 576, {.HeightPx = 24}, measurer);
    benchmark::DoNotOptimize(lines.data());
    calls = measurer.calls();
  }
  state.counters["measure_calls"] = static_cast<double>(calls);
}
BENCHMARK(BM_WrapParagraph)
    ->Arg(1 << 10)
    ->Arg(1 << 14)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
