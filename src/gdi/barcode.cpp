// Code 128 always in code set B, QR always mask 0 (no mask evaluation). Everything of a QR
// version that does not depend on the data (function patterns, format information, the mask
// over the data area, the data modules' order) is a template built once per version, and the
// Reed-Solomon generators' products are tables built once per block size, so an encode is a
// copy, the codewords and one XOR per data bit. barcode_peer_test reads the symbols back and
// compares every QR matrix with an independent encoder.
#include "gdi/barcode.h"

#include <algorithm>
#include <cstdlib>

namespace gdi {

// ---------------------------------------------------------------------------------------
// Code 128

namespace {

// Element widths (bar, space, bar, space, bar, space[, bar]) of symbol values 0..106, as
// published with the symbology. Value 106 is Stop with its termination bar.
constexpr const char* kCode128Patterns[107] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312",  "132212",
    "221213", "221312", "231212", "112232", "122132", "122231", "113222", "123122",  "123221",
    "223211", "221132", "221231", "213212", "223112", "312131", "311222", "321122",  "321221",
    "312212", "322112", "322211", "212123", "212321", "232121", "111323", "131123",  "131321",
    "112313", "132113", "132311", "211313", "231113", "231311", "112133", "112331",  "132131",
    "113123", "113321", "133121", "313121", "211331", "231131", "213113", "213311",  "213131",
    "311123", "311321", "331121", "312113", "312311", "332111", "314111", "221411",  "431111",
    "111224", "111422", "121124", "121421", "141122", "141221", "112214", "112412",  "122114",
    "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111",  "111242",
    "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211",  "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113",  "411311",
    "113141", "114131", "311141", "411131", "211412", "211214", "211232", "2331112",
};

constexpr int kStartB = 104;
constexpr int kStop = 106;

void appendSymbolChar(int value, int& x, std::vector<BarcodeRun>& runs) {
  const char* p = kCode128Patterns[value];
  for (int i = 0; p[i] != '\0'; ++i) {
    int w = p[i] - '0';
    if (i % 2 == 0) runs.push_back(BarcodeRun{x, w, true});
    x += w;
  }
}

}  // namespace

Code128Symbol EncodeCode128B(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (char ch : text) {
    auto b = static_cast<unsigned char>(ch);
    if (b >= 32 && b <= 126) kept += ch;
  }
  if (kept.empty()) kept.push_back('0');  // not = "0": GCC 12 warns of an overlap (-Wrestrict)

  Code128Symbol sym;
  sym.Runs.reserve(3 * kept.size() + 10);
  int x = kCode128QuietZone;
  appendSymbolChar(kStartB, x, sym.Runs);
  // The sum is taken modulo 103 as it grows so that arbitrarily long texts cannot overflow.
  int checksum = kStartB;
  for (size_t i = 0; i < kept.size(); ++i) {
    int value = static_cast<unsigned char>(kept[i]) - 32;
    checksum = (checksum + value * static_cast<int>((i + 1) % 103)) % 103;
    appendSymbolChar(value, x, sym.Runs);
  }
  appendSymbolChar(checksum, x, sym.Runs);
  appendSymbolChar(kStop, x, sym.Runs);
  sym.Total = x + kCode128QuietZone;
  return sym;
}

// ---------------------------------------------------------------------------------------
// QR Code

namespace {

constexpr std::array<QRVersion, 6> kVersions = {{
    {1, 21, 14, 16, 1, 10, {0, 0}},
    {2, 25, 26, 28, 1, 16, {6, 18}},
    {3, 29, 42, 44, 1, 26, {6, 22}},
    {4, 33, 62, 64, 2, 18, {6, 26}},
    {5, 37, 84, 86, 2, 24, {6, 30}},
    {6, 41, 106, 108, 4, 16, {6, 34}},
}};

// Level M, mask 0, already XORed with the standard's format mask.
constexpr uint16_t kFormatBits = 0x5412;

constexpr uint8_t gfMulBits(uint8_t a, uint8_t b) {
  uint8_t product = 0;
  unsigned other = b;
  for (int bit = 0; bit < 8; ++bit) {
    if (a & (1u << bit)) product ^= static_cast<uint8_t>(other);
    bool top = other & 0x80;
    other = (other << 1) & 0xFF;
    if (top) other ^= 0x1D;
  }
  return product;
}

// Exponent and logarithm tables of the generator 2, built from the bitwise product so that
// the fast path below cannot disagree with gfMul.
struct GfTables {
  std::array<uint8_t, 512> exp{};
  std::array<int, 256> log{};
};

constexpr GfTables makeGfTables() {
  GfTables t;
  uint8_t v = 1;
  for (int i = 0; i < 255; ++i) {
    t.exp[i] = v;
    t.exp[i + 255] = v;
    t.log[v] = i;
    v = gfMulBits(v, 2);
  }
  return t;
}

constexpr GfTables kGf = makeGfTables();

inline uint8_t gfMulFast(uint8_t a, uint8_t b) {
  if (a == 0 || b == 0) return 0;
  return kGf.exp[kGf.log[a] + kGf.log[b]];
}

constexpr int kMaxECPerBlock = 30;

// Generator polynomial of degree n, highest coefficient first (leading 1 included).
std::vector<uint8_t> rsGenerator(int n) {
  std::vector<uint8_t> g{1};
  g.reserve(n + 1);
  for (int i = 0; i < n; ++i) {
    uint8_t root = kGf.exp[i];
    // Multiply by (x - root); subtraction is XOR in GF(2^8).
    g.push_back(0);
    for (size_t k = g.size() - 1; k > 0; --k) g[k] ^= gfMulFast(g[k - 1], root);
  }
  return g;
}

// For each block size the versions use, the generator's coefficients (after the leading 1)
// multiplied by every byte value: one division step of the remainder is then one row of
// XORs. Built once (about 24 KB), not per block.
class GeneratorTables {
 public:
  static const GeneratorTables& instance() {
    static const GeneratorTables t;
    return t;
  }
  // products(n)[f * n + k] = f * g_n[k + 1]; null for a degree no version uses.
  const uint8_t* products(int n) const {
    return n >= 1 && n <= kMaxECPerBlock && !rows_[n].empty() ? rows_[n].data() : nullptr;
  }

 private:
  GeneratorTables() {
    for (const QRVersion& v : kVersions) {
      std::vector<uint8_t>& row = rows_[v.ECPerBlock];
      if (!row.empty()) continue;
      const int n = v.ECPerBlock;
      const std::vector<uint8_t> g = rsGenerator(n);
      row.resize(256 * static_cast<size_t>(n));
      for (int f = 0; f < 256; ++f)
        for (int k = 0; k < n; ++k) row[f * n + k] = gfMulFast(static_cast<uint8_t>(f), g[k + 1]);
    }
  }
  std::array<std::vector<uint8_t>, kMaxECPerBlock + 1> rows_;
};

// The remainder of one block into ec[0..n): the division register, shifted in place.
void reedSolomonInto(const uint8_t* block, size_t len, int n, uint8_t* ec) {
  std::fill(ec, ec + n, 0);
  if (const uint8_t* products = GeneratorTables::instance().products(n)) {
    for (size_t i = 0; i < len; ++i) {
      const uint8_t* row = products + static_cast<size_t>(block[i] ^ ec[0]) * n;
      for (int k = 0; k + 1 < n; ++k) ec[k] = ec[k + 1] ^ row[k];
      ec[n - 1] = row[n - 1];
    }
    return;
  }
  // Other sizes (the building-block tests): the same division with the product computed.
  const std::vector<uint8_t> g = rsGenerator(n);
  for (size_t i = 0; i < len; ++i) {
    const uint8_t factor = block[i] ^ ec[0];
    for (int k = 0; k + 1 < n; ++k) ec[k] = ec[k + 1] ^ gfMulFast(factor, g[k + 1]);
    ec[n - 1] = gfMulFast(factor, g[n]);
  }
}

class MatrixBuilder {
 public:
  explicit MatrixBuilder(int side) : s_(side), dark_(side * side, 0), reserved_(side * side, 0) {}

  void set(int r, int c, bool dark) {
    dark_[r * s_ + c] = dark;
    reserved_[r * s_ + c] = 1;
  }
  void reserve(int r, int c) { reserved_[r * s_ + c] = 1; }
  bool isReserved(int r, int c) const { return reserved_[r * s_ + c]; }
  void place(int r, int c, bool dark) { dark_[r * s_ + c] = dark; }

  void finder(int top, int left) {
    for (int j = -1; j <= 7; ++j) {
      for (int k = -1; k <= 7; ++k) {
        int r = top + j, c = left + k;
        if (r < 0 || r >= s_ || c < 0 || c >= s_) continue;
        bool inside = j >= 0 && j <= 6 && k >= 0 && k <= 6;
        bool ring = inside && (j == 0 || j == 6 || k == 0 || k == 6);
        bool core = j >= 2 && j <= 4 && k >= 2 && k <= 4;
        set(r, c, ring || core);
      }
    }
  }

  void alignment(int cr, int cc) {
    for (int dr = -2; dr <= 2; ++dr) {
      for (int dc = -2; dc <= 2; ++dc) {
        int d = std::max(std::abs(dr), std::abs(dc));
        set(cr + dr, cc + dc, d != 1);
      }
    }
  }

  const std::vector<uint8_t>& modules() const { return dark_; }

 private:
  int s_;
  std::vector<uint8_t> dark_;
  std::vector<uint8_t> reserved_;
};

}  // namespace

const std::array<QRVersion, 6>& qrVersions() {
  return kVersions;
}

const QRVersion& qrVersionFor(size_t n) {
  for (const auto& v : kVersions)
    if (n <= static_cast<size_t>(v.ByteCapacity)) return v;
  return kVersions.back();
}

uint8_t gfMul(uint8_t a, uint8_t b) {
  return gfMulBits(a, b);
}

uint8_t gfPow(uint8_t base, int exponent) {
  uint8_t v = 1;
  for (int i = 0; i < exponent; ++i) v = gfMulBits(v, base);
  return v;
}

std::vector<uint8_t> reedSolomon(const std::vector<uint8_t>& block, int n) {
  if (n <= 0) return {};
  std::vector<uint8_t> rem(static_cast<size_t>(std::min(n, kMaxECPerBlock)));
  reedSolomonInto(block.data(), block.size(), static_cast<int>(rem.size()), rem.data());
  return rem;
}

namespace {

// Version 6 at level M: 108 data and 4 x 16 error-correction codewords.
constexpr size_t kMaxCodewords = 172;

// Data and error-correction codewords into out (room for kMaxCodewords); returns the count.
size_t codewordsInto(std::string_view data, const QRVersion& version, uint8_t* out) {
  const size_t capacity = static_cast<size_t>(version.DataCodewords);
  // Mode 0100, 8-bit count, the bytes, then up to four terminator zeros: with byte-aligned
  // data the stream is 4 + 8 + 8n bits, so packing shifts every byte by four bits.
  std::array<uint8_t, kMaxCodewords> bytes;
  size_t len = 0;
  size_t n = std::min(data.size(), static_cast<size_t>(version.ByteCapacity));
  unsigned prev = 0x4;  // pending high nibble: the mode indicator
  auto emit = [&](unsigned value8) {
    bytes[len++] = static_cast<uint8_t>((prev << 4) | (value8 >> 4));
    prev = value8 & 0x0F;
  };
  emit(static_cast<unsigned>(n));
  for (size_t i = 0; i < n; ++i) emit(static_cast<unsigned char>(data[i]));
  // The last low nibble followed by the terminator's four zero bits. The capacity always
  // leaves room for it (byte capacity + 2 = data codewords).
  bytes[len++] = static_cast<uint8_t>(prev << 4);
  for (bool even = true; len < capacity; even = !even) bytes[len++] = even ? 0xEC : 0x11;

  const int blocks = version.Blocks;
  const int ecLen = version.ECPerBlock;
  const size_t blockLen = capacity / blocks;
  std::array<uint8_t, kMaxCodewords> ec;
  for (int b = 0; b < blocks; ++b)
    reedSolomonInto(bytes.data() + b * blockLen, blockLen, ecLen, ec.data() + b * ecLen);

  size_t o = 0;
  for (size_t i = 0; i < blockLen; ++i)
    for (int b = 0; b < blocks; ++b) out[o++] = bytes[b * blockLen + i];
  for (int i = 0; i < ecLen; ++i)
    for (int b = 0; b < blocks; ++b) out[o++] = ec[b * ecLen + i];
  return o;
}

// Everything of a version's symbol that does not depend on the data: the function patterns
// and format information, every data module set to mask 0's value (dark where row + column
// is even) and the data modules' order of placement. A data bit of 1 flips its module.
struct QRTemplate {
  std::vector<uint8_t> base;
  std::vector<uint16_t> order;
};

QRTemplate makeTemplate(const QRVersion& version) {
  const int s = version.Side;
  MatrixBuilder m(s);

  m.finder(0, 0);
  m.finder(0, s - 7);
  m.finder(s - 7, 0);

  for (int i = 8; i <= s - 9; ++i) {
    m.set(6, i, i % 2 == 0);
    m.set(i, 6, i % 2 == 0);
  }

  if (version.Alignment[0] != 0) {
    for (int r : version.Alignment) {
      for (int c : version.Alignment) {
        // These three would overlap the finder patterns.
        if ((r == 6 && c == 6) || (r == 6 && c == s - 7) || (r == s - 7 && c == 6)) continue;
        m.alignment(r, c);
      }
    }
  }

  m.set(s - 8, 8, true);

  for (int i = 0; i <= 8; ++i) {
    m.reserve(8, i);
    m.reserve(i, 8);
  }
  for (int i = s - 8; i < s; ++i) {
    m.reserve(8, i);
    m.reserve(i, 8);
  }

  QRTemplate t;
  bool upward = true;
  for (int right = s - 1; right > 0; right -= 2) {
    if (right == 6) right = 5;
    for (int step = 0; step < s; ++step) {
      int r = upward ? s - 1 - step : step;
      for (int c = right; c >= right - 1; --c) {
        if (m.isReserved(r, c)) continue;
        m.place(r, c, (r + c) % 2 == 0);
        t.order.push_back(static_cast<uint16_t>(r * s + c));
      }
    }
    upward = !upward;
  }

  auto fbit = [](int i) { return ((kFormatBits >> i) & 1) != 0; };
  for (int i = 14; i >= 9; --i) m.place(8, 14 - i, fbit(i));
  m.place(8, 7, fbit(8));
  m.place(8, 8, fbit(7));
  m.place(7, 8, fbit(6));
  for (int i = 5; i >= 0; --i) m.place(i, 8, fbit(i));
  for (int i = 14; i >= 8; --i) m.place(s - 1 - (14 - i), 8, fbit(i));
  for (int i = 7; i >= 0; --i) m.place(8, s - 1 - i, fbit(i));

  t.base = m.modules();
  return t;
}

const QRTemplate& templateFor(const QRVersion& version) {
  static const std::array<QRTemplate, 6> templates = [] {
    std::array<QRTemplate, 6> all;
    for (size_t i = 0; i < all.size(); ++i) all[i] = makeTemplate(kVersions[i]);
    return all;
  }();
  return templates[static_cast<size_t>(version.Version - 1)];
}

QRMatrix matrixFrom(const QRVersion& version, const uint8_t* codewords, size_t count) {
  const QRTemplate& t = templateFor(version);
  QRMatrix m{version.Side, t.base};
  // Modules past the last codeword (the remainder bits) keep the mask's value.
  const size_t bytes = std::min(count, t.order.size() / 8);
  uint8_t* modules = m.Modules.data();
  const uint16_t* at = t.order.data();
  for (size_t i = 0; i < bytes; ++i, at += 8) {
    const unsigned b = codewords[i];
    for (int k = 0; k < 8; ++k) modules[at[k]] ^= (b >> (7 - k)) & 1;
  }
  return m;
}

}  // namespace

std::vector<uint8_t> buildQRCodewords(std::string_view data, const QRVersion& version) {
  std::array<uint8_t, kMaxCodewords> out;
  return {out.begin(), out.begin() + codewordsInto(data, version, out.data())};
}

QRMatrix buildQRMatrix(const QRVersion& version, const std::vector<uint8_t>& codewords) {
  return matrixFrom(version, codewords.data(), codewords.size());
}

QRMatrix EncodeQR(std::string_view text) {
  std::string_view data = text.empty() ? std::string_view("0") : text;
  if (data.size() > kQRMaxBytes) data = data.substr(0, kQRMaxBytes);
  const QRVersion& version = qrVersionFor(data.size());
  std::array<uint8_t, kMaxCodewords> codewords;
  return matrixFrom(version, codewords.data(), codewordsInto(data, version, codewords.data()));
}

}  // namespace gdi
