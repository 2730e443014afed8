// Receipt text into the printer's tables and back, beside glibc's iconv on the same lines.
// The first GB18030 call also builds the table's reverse lookup once per process.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>

#include "escpos/code_page.h"

namespace {

// One 42-column receipt line of each kind.
const std::string kLatin = "2 x Caf\u00e9 cr\u00e8me (gro\u00df)          \u20ac 24,00";
const std::string kChinese = "\u5bab\u4fdd\u9e21\u4e01 x1 \u5408\u8ba1\uff1a\uffe538.00";

void BM_Encode(benchmark::State& state, escpos::CodeTable table, const std::string* line) {
  for (auto _ : state) benchmark::DoNotOptimize(escpos::encodeText(*line, table));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(line->size()));
}

void BM_iconv(benchmark::State& state, const char* to, const std::string* line) {
  iconv_t cd = iconv_open(to, "UTF-8");
  std::string out(line->size() * 4, '\0');
  for (auto _ : state) {
    char* in = const_cast<char*>(line->data());
    size_t inLeft = line->size(), outLeft = out.size();
    char* dst = out.data();
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(iconv(cd, &in, &inLeft, &dst, &outLeft));
  }
  iconv_close(cd);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(line->size()));
}

void BM_DecodeGb18030(benchmark::State& state) {
  const std::string bytes = escpos::encodeText(kChinese, escpos::CodeTable::GB18030).bytes;
  for (auto _ : state)
    benchmark::DoNotOptimize(escpos::decodeText(bytes, escpos::CodeTable::GB18030));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

BENCHMARK_CAPTURE(BM_Encode, pc858_latin, escpos::CodeTable::PC858, &kLatin);
BENCHMARK_CAPTURE(BM_iconv, pc858_latin, "CP858", &kLatin);
BENCHMARK_CAPTURE(BM_Encode, gb18030_chinese, escpos::CodeTable::GB18030, &kChinese);
BENCHMARK_CAPTURE(BM_iconv, gb18030_chinese, "GB18030", &kChinese);
BENCHMARK(BM_DecodeGb18030);

}  // namespace

BENCHMARK_MAIN();
