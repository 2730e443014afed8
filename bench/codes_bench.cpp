// Our encoders beside established ones on the same data: QR (level M) against libqrencode,
// Code 128 against zint. libqrencode evaluates all eight masks, we always use mask 0, so it is
// also timed with mask 0 forced (the same work, the same matrices); zint chooses code sets,
// we always use set B.
#include <benchmark/benchmark.h>
#include <zint.h>

#include <string>

#include "gdi/barcode.h"
#include "tests/support/qrencode_mask.h"

namespace {

std::string sampleText(size_t n) {
  static const std::string pattern = "https://shop.example/order/10452?key=wc_order_Zq8t-";
  std::string s;
  while (s.size() < n) s += pattern;
  s.resize(n);
  return s;
}

void BM_EncodeQR(benchmark::State& state) {
  const std::string text = sampleText(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto m = gdi::EncodeQR(text);
    if (!m) state.SkipWithError("EncodeQR failed");
    benchmark::DoNotOptimize(m);
  }
}

void BM_libqrencode_M(benchmark::State& state) {
  const std::string text = sampleText(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    QRcode* code =
        QRcode_encodeData(static_cast<int>(text.size()),
                          reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M);
    if (code == nullptr) state.SkipWithError("libqrencode failed");
    benchmark::DoNotOptimize(code);
    QRcode_free(code);
  }
}

void BM_libqrencode_M_mask0(benchmark::State& state) {
  const std::string text = sampleText(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    QRinput* input = QRinput_new2(0, QR_ECLEVEL_M);
    QRinput_append(input, QR_MODE_8, static_cast<int>(text.size()),
                   reinterpret_cast<const unsigned char*>(text.data()));
    QRcode* code = QRcode_encodeMask(input, 0);
    if (code == nullptr) state.SkipWithError("libqrencode failed");
    benchmark::DoNotOptimize(code);
    QRcode_free(code);
    QRinput_free(input);
  }
}

void BM_EncodeCode128B(benchmark::State& state) {
  const std::string text = sampleText(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(gdi::EncodeCode128B(text));
}

void BM_zint_Code128(benchmark::State& state) {
  const std::string text = sampleText(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    zint_symbol* sym = ZBarcode_Create();
    sym->symbology = BARCODE_CODE128;
    int rc = ZBarcode_Encode(sym, reinterpret_cast<const unsigned char*>(text.data()),
                             static_cast<int>(text.size()));
    if (rc >= ZINT_ERROR) state.SkipWithError("zint failed");
    benchmark::DoNotOptimize(sym->width);
    ZBarcode_Delete(sym);
  }
}

// 14 to 106 bytes: versions 1 to 6, order links; 500 and 1,000: long links and contact cards.
void qrSizes(benchmark::internal::Benchmark* b) {
  for (int n : {14, 62, 106, 500, 1000}) b->Arg(n);
}

BENCHMARK(BM_EncodeQR)->Apply(qrSizes);
BENCHMARK(BM_libqrencode_M)->Apply(qrSizes);
BENCHMARK(BM_libqrencode_M_mask0)->Apply(qrSizes);
BENCHMARK(BM_EncodeCode128B)->Arg(8)->Arg(40);
BENCHMARK(BM_zint_Code128)->Arg(8)->Arg(40);

}  // namespace

BENCHMARK_MAIN();
