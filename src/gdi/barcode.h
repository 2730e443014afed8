// Code 128 (code set B) and QR Code (byte mode, versions 1-40, mask 0) encoders. Pure
// computation: Code 128 accepts any text; QR fails only for data longer than its largest
// version holds. The planner scales their module units to device pixels and adds captions.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace gdi {

// One bar of a Code 128 symbol, in modules. Spaces are the gaps between runs.
struct BarcodeRun {
  int X = 0;      // left edge, counted from the left edge of the leading quiet zone
  int Width = 0;  // 1 to 4 modules
  bool Black = true;

  bool operator==(const BarcodeRun&) const = default;
};

// The bars of a symbol and its total width in modules, both quiet zones included.
// Unpacks as `auto [runs, total] = EncodeCode128B(text);`.
struct Code128Symbol {
  std::vector<BarcodeRun> Runs;
  int Total = 0;
};

// Quiet zone on each side of a Code 128 symbol, in modules.
inline constexpr int kCode128QuietZone = 10;

// Encodes the printable ASCII bytes (32..126) of text in code set B; every other byte is
// dropped, and a text with nothing left encodes "0". n characters give 11n + 55 modules and
// 3n + 10 runs, left to right.
Code128Symbol EncodeCode128B(std::string_view text);

// QR module matrix, no quiet zone: m[row][column] is 1 for a dark module, row 0 at the top.
// One flat block of Side x Side bytes.
struct QRMatrix {
  int Side = 0;
  std::vector<uint8_t> Modules;  // row-major

  size_t size() const { return static_cast<size_t>(Side); }
  const uint8_t* operator[](size_t row) const { return Modules.data() + row * Side; }
  bool operator==(const QRMatrix&) const = default;
};

// Error-correction levels, from the least (about 7 % of the symbol recoverable) to the most
// (about 30 %).
enum class QRLevel { L, M, Q, H };

inline constexpr int kQRMaxVersion = 40;

// Encodes the text's bytes (UTF-8 as is, no character-set indicator) in byte mode, mask 0, in
// the smallest version that holds them at the level. The empty text encodes "0". Data longer
// than version 40 holds (2,953 / 2,331 / 1,663 / 1,273 bytes at L / M / Q / H) is an error,
// "qr data too long: ...": it is never cut.
core::Result<QRMatrix> EncodeQR(std::string_view text, QRLevel level = QRLevel::M);

// ---- QR building blocks (package-internal; exposed for the tests) ----

// One version at one level.
struct QRVersion {
  int Version = 0;
  QRLevel Level = QRLevel::M;
  int Side = 0;            // modules per side
  int ByteCapacity = 0;    // most data bytes in byte mode
  int TotalCodewords = 0;  // data and error correction
  int DataCodewords = 0;   // all blocks together
  int Blocks = 0;          // the first blocks may be one data codeword shorter than the rest
  int ECPerBlock = 0;      // error-correction codewords per block
};

// Version 1 to 40 (clamped) at a level.
const QRVersion& qrVersion(int version, QRLevel level);
// The smallest version whose byte capacity holds n bytes; null when none does.
const QRVersion* qrVersionFor(size_t n, QRLevel level);
// The most bytes any version holds at the level.
size_t qrCapacity(QRLevel level);
// Row (and column) centres of the version's alignment patterns, ascending; none for version 1.
std::vector<int> qrAlignmentCentres(int version);
// "L", "M", "Q" or "H".
std::string_view qrLevelName(QRLevel level);

// Multiplication and power in GF(256) with polynomial 0x11D.
uint8_t gfMul(uint8_t a, uint8_t b);
uint8_t gfPow(uint8_t base, int exponent);

// The n error-correction codewords of one block (n at most 30).
std::vector<uint8_t> reedSolomon(const std::vector<uint8_t>& block, int n);

// Data and error-correction codewords, interleaved across the version's blocks.
// data must fit the version's byte capacity.
std::vector<uint8_t> buildQRCodewords(std::string_view data, const QRVersion& version);

// Function patterns, data bits (masked with pattern 0), format and version information.
QRMatrix buildQRMatrix(const QRVersion& version, const std::vector<uint8_t>& codewords);

}  // namespace gdi
