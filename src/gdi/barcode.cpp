// Code 128 always in code set B, QR always mask 0 (no mask evaluation). Everything of a QR
// version that does not depend on the data (function patterns, version information, the mask
// over the data area, the data modules' order) is a template built the first time that version
// is asked for, and the Reed-Solomon generators' products are tables built the first time a
// block size is needed, so an encode is a copy, the codewords and one XOR per data bit. Only
// the 15 format modules depend on the error-correction level. barcode_peer_test reads the
// symbols back and compares every QR matrix with two independent encoders.
#include "gdi/barcode.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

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

constexpr int kLevels = 4;

constexpr int levelIndex(QRLevel level) {
  return static_cast<int>(level);
}

// Error-correction codewords per block and number of blocks, per level (L, M, Q, H) and
// version, as the symbology's table lists them.
constexpr int kECPerBlock[kLevels][kQRMaxVersion + 1] = {
    {0,  7,  10, 15, 20, 26, 18, 20, 24, 30, 18, 20, 24, 26, 30, 22, 24, 28, 30, 28, 28,
     28, 28, 30, 30, 26, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {0,  10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
     26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28},
    {0,  13, 22, 18, 26, 18, 24, 18, 22, 20, 24, 28, 26, 24, 20, 30, 24, 28, 28, 26, 30,
     28, 30, 30, 30, 30, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {0,  17, 28, 22, 16, 22, 28, 26, 26, 24, 28, 24, 28, 22, 24, 24, 30, 28, 28, 26, 28,
     30, 24, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
};
constexpr int kBlocks[kLevels][kQRMaxVersion + 1] = {
    {0, 1, 1, 1,  1,  1,  2,  2,  2,  2,  4,  4,  4,  4,  4,  6,  6,  6,  6,  7, 8,
     8, 9, 9, 10, 12, 12, 12, 13, 14, 15, 16, 17, 18, 19, 19, 20, 21, 22, 24, 25},
    {0,  1,  1,  1,  2,  2,  4,  4,  4,  5,  5,  5,  8,  9,  9,  10, 10, 11, 13, 14, 16,
     17, 17, 18, 20, 21, 23, 25, 26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49},
    {0,  1,  1,  2,  2,  4,  4,  6,  6,  8,  8,  8,  10, 12, 16, 12, 17, 16, 18, 21, 20,
     23, 23, 25, 27, 29, 34, 34, 35, 38, 40, 43, 45, 48, 51, 53, 56, 59, 62, 65, 68},
    {0,  1,  1,  2,  4,  4,  4,  5,  6,  8,  8,  11, 11, 16, 16, 18, 16, 19, 21, 25, 25,
     25, 34, 30, 32, 35, 37, 40, 42, 45, 48, 51, 54, 57, 60, 63, 66, 70, 74, 77, 81},
};

// Modules left for data and error correction once the function patterns (finders with
// separators, timing, alignment, format and version areas, the dark module) are taken.
constexpr int dataModules(int version) {
  int n = (16 * version + 128) * version + 64;
  if (version >= 2) {
    const int align = version / 7 + 2;
    n -= (25 * align - 10) * align - 55;
    if (version >= 7) n -= 36;
  }
  return n;
}

// Bits of the character count in byte mode.
constexpr int countBits(int version) {
  return version <= 9 ? 8 : 16;
}

constexpr std::array<QRVersion, kLevels * kQRMaxVersion> makeVersions() {
  std::array<QRVersion, kLevels * kQRMaxVersion> all{};
  for (int l = 0; l < kLevels; ++l) {
    for (int v = 1; v <= kQRMaxVersion; ++v) {
      QRVersion& row = all[static_cast<size_t>(l * kQRMaxVersion + v - 1)];
      row.Version = v;
      row.Level = static_cast<QRLevel>(l);
      row.Side = 17 + 4 * v;
      row.TotalCodewords = dataModules(v) / 8;
      row.Blocks = kBlocks[l][v];
      row.ECPerBlock = kECPerBlock[l][v];
      row.DataCodewords = row.TotalCodewords - row.Blocks * row.ECPerBlock;
      // Mode (4 bits) and count, then whole bytes.
      row.ByteCapacity = (row.DataCodewords * 8 - 4 - countBits(v)) / 8;
    }
  }
  return all;
}

constexpr std::array<QRVersion, kLevels* kQRMaxVersion> kVersions = makeVersions();

// The 15 format bits of a level with mask 0: the level's two bits and the mask's three,
// a BCH(15,5) remainder, then the standard's XOR mask.
constexpr uint16_t formatBits(QRLevel level) {
  constexpr int kLevelBits[kLevels] = {1, 0, 3, 2};  // L, M, Q, H
  const unsigned data = static_cast<unsigned>(kLevelBits[levelIndex(level)]) << 3;
  unsigned rem = data;
  for (int i = 0; i < 10; ++i) rem = (rem << 1) ^ ((rem >> 9) * 0x537);
  return static_cast<uint16_t>(((data << 10) | (rem & 0x3FF)) ^ 0x5412);
}

// The 18 version bits of versions 7 and up: the version and a BCH(18,6) remainder.
constexpr uint32_t versionBits(int version) {
  unsigned rem = static_cast<unsigned>(version);
  for (int i = 0; i < 12; ++i) rem = (rem << 1) ^ ((rem >> 11) * 0x1F25);
  return (static_cast<uint32_t>(version) << 12) | (rem & 0xFFF);
}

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

// Built on first use and kept: each slot is written once under the lock and read without it.
template <typename T, size_t N>
class LazySlots {
 public:
  template <typename Make>
  const T& get(size_t i, Make make) {
    if (const T* t = ready_[i].load(std::memory_order_acquire)) return *t;
    std::lock_guard lock(mutex_);
    if (!owned_[i]) {
      owned_[i] = std::make_unique<const T>(make());
      ready_[i].store(owned_[i].get(), std::memory_order_release);
    }
    return *owned_[i];
  }

 private:
  std::array<std::atomic<const T*>, N> ready_{};
  std::array<std::unique_ptr<const T>, N> owned_;
  std::mutex mutex_;
};

// The generator's coefficients (after the leading 1) multiplied by every byte value, so one
// division step of the remainder is one row of XORs: row[f * n + k] = f * g[k + 1].
std::vector<uint8_t> makeProducts(int n) {
  const std::vector<uint8_t> g = rsGenerator(n);
  std::vector<uint8_t> row(256 * static_cast<size_t>(n));
  for (int f = 0; f < 256; ++f)
    for (int k = 0; k < n; ++k) row[f * n + k] = gfMulFast(static_cast<uint8_t>(f), g[k + 1]);
  return row;
}

const uint8_t* productsFor(int n) {
  static LazySlots<std::vector<uint8_t>, kMaxECPerBlock + 1> slots;
  return slots.get(static_cast<size_t>(n), [n] { return makeProducts(n); }).data();
}

// The remainder of one block into ec[0..n): the division register, shifted in place.
void reedSolomonInto(const uint8_t* block, size_t len, int n, uint8_t* ec) {
  std::fill(ec, ec + n, 0);
  const uint8_t* products = productsFor(n);
  for (size_t i = 0; i < len; ++i) {
    const uint8_t* row = products + static_cast<size_t>(block[i] ^ ec[0]) * n;
    for (int k = 0; k + 1 < n; ++k) ec[k] = ec[k + 1] ^ row[k];
    ec[n - 1] = row[n - 1];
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

const QRVersion& qrVersion(int version, QRLevel level) {
  version = std::clamp(version, 1, kQRMaxVersion);
  return kVersions[static_cast<size_t>(levelIndex(level) * kQRMaxVersion + version - 1)];
}

const QRVersion* qrVersionFor(size_t n, QRLevel level) {
  for (int v = 1; v <= kQRMaxVersion; ++v) {
    const QRVersion& row = qrVersion(v, level);
    if (n <= static_cast<size_t>(row.ByteCapacity)) return &row;
  }
  return nullptr;
}

size_t qrCapacity(QRLevel level) {
  return static_cast<size_t>(qrVersion(kQRMaxVersion, level).ByteCapacity);
}

std::vector<int> qrAlignmentCentres(int version) {
  if (version < 2) return {};
  const int count = version / 7 + 2;
  const int side = 17 + 4 * version;
  // Evenly spaced from the far side back to 6, the step even (version 32 is the exception
  // the table makes).
  const int step = version == 32 ? 26 : (version * 4 + count * 2 + 1) / (count * 2 - 2) * 2;
  std::vector<int> centres(static_cast<size_t>(count));
  centres[0] = 6;
  for (int i = count - 1, pos = side - 7; i >= 1; --i, pos -= step)
    centres[static_cast<size_t>(i)] = pos;
  return centres;
}

std::string_view qrLevelName(QRLevel level) {
  constexpr std::string_view kNames[kLevels] = {"L", "M", "Q", "H"};
  return kNames[levelIndex(level)];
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

// Version 40: 3,706 codewords, of which at most 2,956 data (level L).
constexpr size_t kMaxCodewords = 3706;
constexpr size_t kMaxDataCodewords = 2956;

// Data and error-correction codewords into out (room for kMaxCodewords); returns the count.
size_t codewordsInto(std::string_view data, const QRVersion& version, uint8_t* out) {
  const size_t capacity = static_cast<size_t>(version.DataCodewords);
  // Mode 0100, 8- or 16-bit count, the bytes, then up to four terminator zeros: with
  // byte-aligned data the stream is 4 + count + 8n bits, so packing shifts every byte by
  // four bits.
  std::array<uint8_t, kMaxDataCodewords> bytes;
  size_t len = 0;
  const size_t n = std::min(data.size(), static_cast<size_t>(version.ByteCapacity));
  unsigned prev = 0x4;  // pending high nibble: the mode indicator
  auto emit = [&](unsigned value8) {
    bytes[len++] = static_cast<uint8_t>((prev << 4) | (value8 >> 4));
    prev = value8 & 0x0F;
  };
  if (countBits(version.Version) == 16) emit(static_cast<unsigned>(n >> 8));
  emit(static_cast<unsigned>(n & 0xFF));
  for (size_t i = 0; i < n; ++i) emit(static_cast<unsigned char>(data[i]));
  // The last low nibble followed by the terminator's four zero bits. The byte capacity
  // always leaves room for it.
  bytes[len++] = static_cast<uint8_t>(prev << 4);
  for (bool even = true; len < capacity; even = !even) bytes[len++] = even ? 0xEC : 0x11;

  // The first blocks are one data codeword shorter than the rest when the data codewords do
  // not divide evenly.
  const int blocks = version.Blocks;
  const int ecLen = version.ECPerBlock;
  const size_t shortLen = capacity / static_cast<size_t>(blocks);
  const int shortBlocks = blocks - static_cast<int>(capacity % static_cast<size_t>(blocks));
  std::array<size_t, 82> start;
  std::array<uint8_t, kMaxCodewords> ec;  // up to 81 blocks x 30 at level H
  for (int b = 0, at = 0; b < blocks; ++b) {
    const size_t blen = shortLen + (b < shortBlocks ? 0 : 1);
    start[static_cast<size_t>(b)] = static_cast<size_t>(at);
    reedSolomonInto(bytes.data() + at, blen, ecLen, ec.data() + static_cast<size_t>(b) * ecLen);
    at += static_cast<int>(blen);
  }

  size_t o = 0;
  for (size_t i = 0; i < shortLen; ++i)
    for (int b = 0; b < blocks; ++b) out[o++] = bytes[start[static_cast<size_t>(b)] + i];
  for (int b = shortBlocks; b < blocks; ++b)
    out[o++] = bytes[start[static_cast<size_t>(b)] + shortLen];
  for (int i = 0; i < ecLen; ++i)
    for (int b = 0; b < blocks; ++b) out[o++] = ec[static_cast<size_t>(b) * ecLen + i];
  return o;
}

// Everything of a version's symbol that does not depend on the data or the level: the
// function patterns and version information, every data module set to mask 0's value (dark
// where row + column is even) and the data modules' order of placement. A data bit of 1
// flips its module; the format information is written per level.
struct QRTemplate {
  std::vector<uint8_t> base;
  std::vector<uint16_t> order;
};

QRTemplate makeTemplate(int version) {
  const int s = 17 + 4 * version;
  MatrixBuilder m(s);

  m.finder(0, 0);
  m.finder(0, s - 7);
  m.finder(s - 7, 0);

  for (int i = 8; i <= s - 9; ++i) {
    m.set(6, i, i % 2 == 0);
    m.set(i, 6, i % 2 == 0);
  }

  const std::vector<int> centres = qrAlignmentCentres(version);
  for (int r : centres) {
    for (int c : centres) {
      // These three would overlap the finder patterns.
      if ((r == 6 && c == 6) || (r == 6 && c == s - 7) || (r == s - 7 && c == 6)) continue;
      m.alignment(r, c);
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

  // Two 6 x 3 copies: above the bottom-left finder and left of the top-right one.
  if (version >= 7) {
    const uint32_t bits = versionBits(version);
    for (int i = 0; i < 18; ++i) {
      const bool dark = ((bits >> i) & 1) != 0;
      const int a = s - 11 + i % 3, b = i / 3;
      m.set(a, b, dark);
      m.set(b, a, dark);
    }
  }

  QRTemplate t;
  t.order.reserve(static_cast<size_t>(dataModules(version)));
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

  t.base = m.modules();
  return t;
}

const QRTemplate& templateFor(int version) {
  static LazySlots<QRTemplate, kQRMaxVersion + 1> slots;
  return slots.get(static_cast<size_t>(version), [version] { return makeTemplate(version); });
}

void placeFormat(uint8_t* modules, int s, QRLevel level) {
  const uint16_t format = formatBits(level);
  auto fbit = [format](int i) { return static_cast<uint8_t>((format >> i) & 1); };
  auto at = [modules, s](int r, int c) -> uint8_t& { return modules[r * s + c]; };
  for (int i = 14; i >= 9; --i) at(8, 14 - i) = fbit(i);
  at(8, 7) = fbit(8);
  at(8, 8) = fbit(7);
  at(7, 8) = fbit(6);
  for (int i = 5; i >= 0; --i) at(i, 8) = fbit(i);
  for (int i = 14; i >= 8; --i) at(s - 1 - (14 - i), 8) = fbit(i);
  for (int i = 7; i >= 0; --i) at(8, s - 1 - i) = fbit(i);
}

QRMatrix matrixFrom(const QRVersion& version, const uint8_t* codewords, size_t count) {
  const QRTemplate& t = templateFor(version.Version);
  QRMatrix m{version.Side, t.base};
  uint8_t* modules = m.Modules.data();
  placeFormat(modules, version.Side, version.Level);
  // Modules past the last codeword (the remainder bits) keep the mask's value.
  const size_t bytes = std::min(count, t.order.size() / 8);
  const uint16_t* at = t.order.data();
  for (size_t i = 0; i < bytes; ++i, at += 8) {
    const unsigned b = codewords[i];
    for (int k = 0; k < 8; ++k) modules[at[k]] ^= (b >> (7 - k)) & 1;
  }
  return m;
}

}  // namespace

std::vector<uint8_t> buildQRCodewords(std::string_view data, const QRVersion& version) {
  std::vector<uint8_t> out(kMaxCodewords);
  out.resize(codewordsInto(data, version, out.data()));
  return out;
}

QRMatrix buildQRMatrix(const QRVersion& version, const std::vector<uint8_t>& codewords) {
  return matrixFrom(version, codewords.data(), codewords.size());
}

core::Result<QRMatrix> EncodeQR(std::string_view text, QRLevel level) {
  const std::string_view data = text.empty() ? std::string_view("0") : text;
  const QRVersion* version = qrVersionFor(data.size(), level);
  if (version == nullptr)
    return core::fail("qr data too long: " + std::to_string(data.size()) +
                      " bytes, a QR code holds at most " + std::to_string(qrCapacity(level)) +
                      " at level " + std::string(qrLevelName(level)));
  std::array<uint8_t, kMaxCodewords> codewords;
  return matrixFrom(*version, codewords.data(), codewordsInto(data, *version, codewords.data()));
}

}  // namespace gdi
