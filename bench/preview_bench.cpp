// Pictures of receipts: reading the printer bytes, planning and drawing them at 203 dpi with
// the driver output's own device (cairo here) and encoding the PNG, per job. The picture
// maker does this after each job's ack; the target is well under 20 ms a receipt.
#include <benchmark/benchmark.h>

#include <string>

#include "escpos/builder.h"
#include "escpos/reader.h"
#include "spooler/picture/pictures.h"

namespace {

using namespace std::string_literals;

// About 2 KB: a 192 x 48 dot logo raster, a centred title, twenty item rows, totals, a Code 128
// barcode, a QR code and the cut.
std::string receiptWithLogo() {
  std::string r = "\x1b@\x1bt\x13\x1b\x61\x01"s;
  r += "\x1dv0\x00\x18\x00\x30\x00"s;  // 24 bytes x 48 rows
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 24; ++x) r += static_cast<char>(((x + y / 8) % 3) ? 0xF0 : 0x0F);
  r += "\n\x1b\x45\x01\x1d!\x11"
       "Caf\x82 Zo\x89\n\x1d!\x00\x1b\x45\x00"s;
  r += "Order #10452  2026-03-07 14:05\n\x1b\x61\x00"s;
  for (int k = 1; k <= 20; ++k) {
    std::string item = std::to_string(k) + " x Item number " + std::to_string(k);
    std::string price = std::to_string(k) + ",50 \xD5";
    r += item + std::string(48 - item.size() - price.size(), ' ') + price + "\n";
  }
  r += "\x1b\x45\x01TOTAL" + std::string(36, ' ') + "210,00 \xD5\n\x1b\x45\x00"s;
  r += "\x1b\x61\x01\x1dh\x50\x1dH\x02\x1dk\x49\x0b{B#10452-KV"s;
  const std::string url = "https://shop.example/order/10452?key=wc_order_Zq8t";
  r += "\x1d(k"s + char(url.size() + 3) + "\x00\x31\x50\x30"s + url + "\x1d(k\x03\x00\x31\x51\x30"s;
  r += "\n\n\n\x1dV\x42\x00"s;
  return r;
}

void run(benchmark::State& state, const std::string& bytes) {
  size_t png = 0;
  int64_t height = 0;
  for (auto _ : state) {
    auto p = spooler::DrawReceiptPicture(bytes, {});
    if (!p) {
      state.SkipWithError(p.error().message.c_str());
      return;
    }
    png = p->PNG.size();
    height = p->Height;
  }
  state.counters["payload_bytes"] = double(bytes.size());
  state.counters["png_bytes"] = double(png);
  state.counters["height_px"] = double(height);
}

void BM_TestTicketPicture(benchmark::State& state) {
  run(state, escpos::BuildLocalTestTicket("TCP 127.0.0.1:9100", "bench-device"));
}
BENCHMARK(BM_TestTicketPicture)->Unit(benchmark::kMillisecond);

void BM_ReceiptWithLogoPicture(benchmark::State& state) {
  run(state, receiptWithLogo());
}
BENCHMARK(BM_ReceiptWithLogoPicture)->Unit(benchmark::kMillisecond);

// Read, planned and drawn, without the PNG encoding.
void drawOnly(benchmark::State& state, const std::string& bytes) {
  for (auto _ : state) {
    const escpos::ReadDocument r = escpos::ReadEscPos(bytes);
    auto pages = spooler::DrawDocumentPages(r.Doc, r.Loader());
    if (!pages) state.SkipWithError(pages.error().message.c_str());
    benchmark::DoNotOptimize(pages);
  }
}

void BM_TestTicketDrawnOnly(benchmark::State& state) {
  drawOnly(state, escpos::BuildLocalTestTicket("TCP 127.0.0.1:9100", "bench-device"));
}
BENCHMARK(BM_TestTicketDrawnOnly)->Unit(benchmark::kMillisecond);

void BM_ReceiptWithLogoDrawnOnly(benchmark::State& state) {
  drawOnly(state, receiptWithLogo());
}
BENCHMARK(BM_ReceiptWithLogoDrawnOnly)->Unit(benchmark::kMillisecond);

// The reader alone, for the share of the whole it takes.
void BM_ReadReceiptWithLogo(benchmark::State& state) {
  const std::string bytes = receiptWithLogo();
  for (auto _ : state) benchmark::DoNotOptimize(escpos::ReadEscPos(bytes));
}
BENCHMARK(BM_ReadReceiptWithLogo)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
