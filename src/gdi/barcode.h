// Code 128 (code set B) and QR Code (byte mode, level M, versions 1-6, mask 0) encoders.
// Pure computation: both encoders accept any text and never fail; the planner scales their
// module units to device pixels and adds captions.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// Longest QR data; longer texts are cut to this many bytes.
inline constexpr size_t kQRMaxBytes = 106;

// Encodes the text's bytes (UTF-8 as is, no character-set indicator) in byte mode, level M,
// mask 0, in the smallest of versions 1 to 6 that holds them. The empty text encodes "0";
// more than 106 bytes are cut to the first 106, even inside a multi-byte character.
QRMatrix EncodeQR(std::string_view text);

// ---- QR building blocks (package-internal; exposed for the tests) ----

// One row of the level-M version table.
struct QRVersion {
  int Version;
  int Side;                      // modules per side
  int ByteCapacity;              // most data bytes in byte mode
  int DataCodewords;             // all blocks together
  int Blocks;                    // equal-sized blocks
  int ECPerBlock;                // error-correction codewords per block
  std::array<int, 2> Alignment;  // alignment centres; {0, 0} when the version has none
};

// The six supported versions, in order.
const std::array<QRVersion, 6>& qrVersions();
// The smallest version whose byte capacity holds n bytes (n at most 106).
const QRVersion& qrVersionFor(size_t n);

// Multiplication and power in GF(256) with polynomial 0x11D.
uint8_t gfMul(uint8_t a, uint8_t b);
uint8_t gfPow(uint8_t base, int exponent);

// The n error-correction codewords of one block (n at most 30).
std::vector<uint8_t> reedSolomon(const std::vector<uint8_t>& block, int n);

// Data and error-correction codewords, interleaved across the version's blocks.
// data must fit the version's byte capacity.
std::vector<uint8_t> buildQRCodewords(std::string_view data, const QRVersion& version);

// Function patterns, data bits (masked with pattern 0) and format information.
QRMatrix buildQRMatrix(const QRVersion& version, const std::vector<uint8_t>& codewords);

}  // namespace gdi
