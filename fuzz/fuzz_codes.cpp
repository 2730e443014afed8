#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gdi/barcode.h"

// Any bytes into both encoders: besides no crash, the symbol's shape must hold for every input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto [runs, total] = gdi::EncodeCode128B(text);
  size_t kept = 0;
  for (unsigned char b : text) kept += (b >= 32 && b <= 126) ? 1 : 0;
  if (kept == 0) kept = 1;
  if (total != static_cast<int>(11 * kept + 55) || runs.size() != 3 * kept + 10) __builtin_trap();
  if (runs.back().X + runs.back().Width != total - gdi::kCode128QuietZone) __builtin_trap();

  // The first byte picks the level; data fail only when no version holds them.
  const auto level = static_cast<gdi::QRLevel>(size == 0 ? 1 : data[0] % 4);
  auto matrix = gdi::EncodeQR(text, level);
  const gdi::QRVersion* version = gdi::qrVersionFor(size == 0 ? 1 : size, level);
  if (matrix.has_value() != (version != nullptr)) __builtin_trap();
  if (!matrix) return 0;
  if (matrix->size() != static_cast<size_t>(version->Side)) __builtin_trap();
  if (matrix->Modules.size() != matrix->size() * matrix->size()) __builtin_trap();
  return 0;
}
