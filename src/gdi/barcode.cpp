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

  QRMatrix result() const {
    QRMatrix m(s_, std::vector<bool>(s_, false));
    for (int r = 0; r < s_; ++r)
      for (int c = 0; c < s_; ++c) m[r][c] = dark_[r * s_ + c] != 0;
    return m;
  }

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
  std::vector<uint8_t> gen = rsGenerator(n);
  std::vector<uint8_t> rem(n, 0);
  for (uint8_t b : block) {
    uint8_t factor = b ^ rem[0];
    for (int k = 0; k + 1 < n; ++k) rem[k] = rem[k + 1];
    rem[n - 1] = 0;
    if (factor != 0)
      for (int k = 0; k < n; ++k) rem[k] ^= gfMulFast(factor, gen[k + 1]);
  }
  return rem;
}

std::vector<uint8_t> buildQRCodewords(std::string_view data, const QRVersion& version) {
  const size_t capacity = static_cast<size_t>(version.DataCodewords);
  // Mode 0100, 8-bit count, the bytes, then up to four terminator zeros: with byte-aligned
  // data the stream is 4 + 8 + 8n bits, so packing shifts every byte by four bits.
  std::vector<uint8_t> bytes;
  bytes.reserve(capacity);
  size_t n = std::min(data.size(), static_cast<size_t>(version.ByteCapacity));
  unsigned prev = 0x4;  // pending high nibble: the mode indicator
  auto emit = [&](unsigned value8) {
    bytes.push_back(static_cast<uint8_t>((prev << 4) | (value8 >> 4)));
    prev = value8 & 0x0F;
  };
  emit(static_cast<unsigned>(n));
  for (size_t i = 0; i < n; ++i) emit(static_cast<unsigned char>(data[i]));
  // The last low nibble followed by the terminator's four zero bits. The capacity always
  // leaves room for it (byte capacity + 2 = data codewords).
  bytes.push_back(static_cast<uint8_t>(prev << 4));
  for (bool even = true; bytes.size() < capacity; even = !even) bytes.push_back(even ? 0xEC : 0x11);

  const int blocks = version.Blocks;
  const size_t blockLen = capacity / blocks;
  std::vector<std::vector<uint8_t>> ec(blocks);
  for (int b = 0; b < blocks; ++b) {
    std::vector<uint8_t> block(bytes.begin() + b * blockLen, bytes.begin() + (b + 1) * blockLen);
    ec[b] = reedSolomon(block, version.ECPerBlock);
  }

  std::vector<uint8_t> out;
  out.reserve(capacity + blocks * version.ECPerBlock);
  for (size_t i = 0; i < blockLen; ++i)
    for (int b = 0; b < blocks; ++b) out.push_back(bytes[b * blockLen + i]);
  for (int i = 0; i < version.ECPerBlock; ++i)
    for (int b = 0; b < blocks; ++b) out.push_back(ec[b][i]);
  return out;
}

QRMatrix buildQRMatrix(const QRVersion& version, const std::vector<uint8_t>& codewords) {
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

  const size_t totalBits = codewords.size() * 8;
  size_t bit = 0;
  bool upward = true;
  for (int right = s - 1; right > 0; right -= 2) {
    if (right == 6) right = 5;
    for (int step = 0; step < s; ++step) {
      int r = upward ? s - 1 - step : step;
      for (int c = right; c >= right - 1; --c) {
        if (m.isReserved(r, c)) continue;
        bool dataBit = false;
        if (bit < totalBits) {
          dataBit = (codewords[bit / 8] >> (7 - bit % 8)) & 1;
          ++bit;
        }
        m.place(r, c, dataBit != ((r + c) % 2 == 0));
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

  return m.result();
}

QRMatrix EncodeQR(std::string_view text) {
  std::string_view data = text.empty() ? std::string_view("0") : text;
  if (data.size() > kQRMaxBytes) data = data.substr(0, kQRMaxBytes);
  const QRVersion& version = qrVersionFor(data.size());
  return buildQRMatrix(version, buildQRCodewords(data, version));
}

}  // namespace gdi
