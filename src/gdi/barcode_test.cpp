#include "gdi/barcode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace gdi {
namespace {

using ::testing::ElementsAre;

// ---- Code 128 ----

struct Code128Case {
  const char* name;
  std::string text;
  // Drives both size formulas below, so it counts characters kept, not bytes passed in.
  int encodedChars;  // after dropping bytes outside 32..126 ("0" for nothing)
};

TEST(EncodeCode128B, SizesFollowTheEncodedCharacterCount) {
  // In the case with bytes 31 and 127 the literal is split after \x1f because "A" is a hex digit
  // and would join the escape.
  const std::vector<Code128Case> cases = {
      {"three letters", "ABC", 3},
      {"digits stay in set B", "12345", 5},
      {"empty encodes 0", "", 1},
      {"only control bytes encode 0", "\t\n", 1},
      {"UTF-8 letter vanishes", "caf\xc3\xa9", 3},
      {"bytes 31 and 127 dropped",
       std::string("\x1f"
                   "A\x7f",
                   3),
       1},
      {"long text", std::string(5000, 'x'), 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [runs, total] = EncodeCode128B(c.text);
    // Start, check and each character take 11 modules, stop takes 13 and the quiet zones 20, hence
    // 11n + 55. Bars are 3 per symbol and 4 in the stop, hence 3n + 10. "ABC" gives 88 modules and
    // 19 runs.
    EXPECT_EQ(total, 11 * c.encodedChars + 55);
    EXPECT_EQ(runs.size(), static_cast<size_t>(3 * c.encodedChars + 10));
    // Bars only, 1 to 4 modules, left to right with a gap of at least one module.
    int end = kCode128QuietZone;
    // The variable end holds the right edge of the previous bar; the strict comparison with it
    // below is what demands a gap, since touching bars would have equal values.
    for (size_t i = 0; i < runs.size(); ++i) {
      EXPECT_TRUE(runs[i].Black);
      EXPECT_GE(runs[i].Width, 1);
      EXPECT_LE(runs[i].Width, 4);
      if (i == 0) {
        EXPECT_EQ(runs[i].X, kCode128QuietZone);
      } else {
        EXPECT_GT(runs[i].X, end);
      }
      end = runs[i].X + runs[i].Width;
    }
    // Stop ends with its 2-module termination bar, right before the trailing quiet zone.
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.back().Width, 2);
    EXPECT_EQ(end, total - kCode128QuietZone);
  }
}

TEST(EncodeCode128B, StartBThenDataBars) {
  auto sym = EncodeCode128B("ABC");
  // Start and first character take three bars each; the check keeps the iterator range below
  // within the vector.
  ASSERT_GE(sym.Runs.size(), 6u);
  // Start B is 2 1 1 2 1 4: bars at 10 (2 wide), 13 and 16.
  EXPECT_THAT(
      std::vector<BarcodeRun>(sym.Runs.begin(), sym.Runs.begin() + 3),
      ElementsAre(BarcodeRun{10, 2, true}, BarcodeRun{13, 1, true}, BarcodeRun{16, 1, true}));
  // The start symbol fills modules 10 to 20, so the first character begins at 21.
  EXPECT_EQ(sym.Runs[3].X, 21);
}

// Both characters begin at module 21, after the start symbol. For the tilde, a 1-wide bar at 21
// and a 3-wide gap put the next bar at 25, and a 1-wide gap after that puts the 4-wide bar at 27.
TEST(EncodeCode128B, EdgesOfThePrintableRange) {
  // Blank is value 0 (2 1 2 2 2 2), tilde value 94 (1 3 1 1 4 1).
  auto blank = EncodeCode128B(" ");
  auto tilde = EncodeCode128B("~");
  ASSERT_GE(blank.Runs.size(), 6u);
  ASSERT_GE(tilde.Runs.size(), 6u);
  EXPECT_THAT(
      std::vector<BarcodeRun>(blank.Runs.begin() + 3, blank.Runs.begin() + 6),
      ElementsAre(BarcodeRun{21, 2, true}, BarcodeRun{24, 2, true}, BarcodeRun{28, 2, true}));
  EXPECT_THAT(
      std::vector<BarcodeRun>(tilde.Runs.begin() + 3, tilde.Runs.begin() + 6),
      ElementsAre(BarcodeRun{21, 1, true}, BarcodeRun{25, 1, true}, BarcodeRun{27, 4, true}));
}

// Comparing all runs covers the check symbol too, so a dropped byte must not count towards the
// checksum weights either.
TEST(EncodeCode128B, DroppedBytesLeaveTheSameSymbolAsTheirAbsence) {
  auto withJunk = EncodeCode128B("A\x01\x1f\x7f\xc3\xa9\nB");
  auto clean = EncodeCode128B("AB");
  EXPECT_EQ(withJunk.Runs, clean.Runs);
  EXPECT_EQ(withJunk.Total, clean.Total);
  EXPECT_EQ(EncodeCode128B("").Runs, EncodeCode128B("0").Runs);
}

// ---- QR: field and Reed-Solomon ----

TEST(QRField, PowersAndInverses) {
  EXPECT_EQ(gfPow(2, 0), 1);
  EXPECT_EQ(gfPow(2, 7), 0x80);
  EXPECT_EQ(gfPow(2, 8), 0x1D);  // x^8 reduced by 0x11D
  EXPECT_EQ(gfPow(2, 255), 1);   // 2 generates the whole multiplicative group
  EXPECT_EQ(gfMul(0x80, 2), 0x1D);
  // Zero has no inverse, so the loop starts at 1. Each non-zero element satisfies x^255 = 1, which
  // makes x^254 its inverse.
  for (int a = 1; a < 256; ++a) {
    auto x = static_cast<uint8_t>(a);
    EXPECT_EQ(gfMul(x, gfPow(x, 254)), 1) << a;
    EXPECT_EQ(gfMul(x, 0), 0);
    EXPECT_EQ(gfMul(x, 1), x);
  }
}

TEST(QRReedSolomon, KnownVersion1MBlock) {
  // "HELLO WORLD" in alphanumeric mode, 1-M: the widely published worked example.
  std::vector<uint8_t> data = {32, 91, 11,  120, 209, 114, 220, 77,
                               67, 64, 236, 17,  236, 17,  236, 17};
  EXPECT_THAT(reedSolomon(data, 10), ElementsAre(196, 35, 39, 119, 235, 215, 231, 226, 93, 23));
}

TEST(QRReedSolomon, EveryBlockSizeLeavesARemainderTheGeneratorDivides) {
  // Data followed by its error-correction codewords is a multiple of the generator, so the
  // whole codeword's own remainder is zero.
  for (int n : {7, 10, 13, 15, 16, 17, 18, 20, 22, 24, 26, 28, 30}) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> block;
    for (int i = 0; i < 40; ++i) block.push_back(static_cast<uint8_t>(i * 53 + n));
    std::vector<uint8_t> ec = reedSolomon(block, n);
    ASSERT_EQ(ec.size(), static_cast<size_t>(n));
    std::vector<uint8_t> whole = block;
    whole.insert(whole.end(), ec.begin(), ec.end());
    EXPECT_EQ(reedSolomon(whole, n), std::vector<uint8_t>(static_cast<size_t>(n), 0));
  }
}

// ---- QR: versions and codewords ----

TEST(QRVersions, CapacitiesAndCodewordsOfTheSymbologyTable) {
  const struct {
    int version;
    QRLevel level;
    int bytes, total, blocks, ec;
  } cases[] = {
      {1, QRLevel::L, 17, 26, 1, 7},        {1, QRLevel::M, 14, 26, 1, 10},
      {1, QRLevel::Q, 11, 26, 1, 13},       {1, QRLevel::H, 7, 26, 1, 17},
      {6, QRLevel::M, 106, 172, 4, 16},     {7, QRLevel::M, 122, 196, 4, 18},
      {9, QRLevel::M, 180, 292, 5, 22},     {10, QRLevel::L, 271, 346, 4, 18},
      {10, QRLevel::M, 213, 346, 5, 26},    {10, QRLevel::Q, 151, 346, 8, 24},
      {10, QRLevel::H, 119, 346, 8, 28},    {40, QRLevel::L, 2953, 3706, 25, 30},
      {40, QRLevel::M, 2331, 3706, 49, 28}, {40, QRLevel::Q, 1663, 3706, 68, 30},
      {40, QRLevel::H, 1273, 3706, 81, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + std::string(qrLevelName(c.level)));
    const QRVersion& v = qrVersion(c.version, c.level);
    EXPECT_EQ(v.Side, 17 + 4 * c.version);
    EXPECT_EQ(v.ByteCapacity, c.bytes);
    EXPECT_EQ(v.TotalCodewords, c.total);
    EXPECT_EQ(v.Blocks, c.blocks);
    EXPECT_EQ(v.ECPerBlock, c.ec);
  }
  EXPECT_EQ(qrCapacity(QRLevel::M), 2331u);
  // Every version holds more than the one before it, so the smallest fitting one is unique.
  for (QRLevel level : {QRLevel::L, QRLevel::M, QRLevel::Q, QRLevel::H})
    for (int v = 2; v <= kQRMaxVersion; ++v)
      EXPECT_GT(qrVersion(v, level).ByteCapacity, qrVersion(v - 1, level).ByteCapacity) << v;
}

TEST(QRVersions, AlignmentCentres) {
  const std::vector<std::pair<int, std::vector<int>>> cases = {
      {1, {}},
      {2, {6, 18}},
      {6, {6, 34}},
      {7, {6, 22, 38}},
      {14, {6, 26, 46, 66}},
      {32, {6, 34, 60, 86, 112, 138}},
      {36, {6, 24, 50, 76, 102, 128, 154}},
      {40, {6, 30, 58, 86, 114, 142, 170}},
  };
  for (const auto& [version, centres] : cases)
    EXPECT_EQ(qrAlignmentCentres(version), centres) << version;
}

TEST(QRCodewords, BitStreamPaddingAndLengths) {
  // 0100 | 00000001 | 01000001 | 0000 -> 40 14 10, then EC 11 alternating.
  auto cw = buildQRCodewords("A", qrVersion(1, QRLevel::M));
  ASSERT_EQ(cw.size(), 26u);
  EXPECT_THAT(std::vector<uint8_t>(cw.begin(), cw.begin() + 16),
              ElementsAre(0x40, 0x14, 0x10, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11, 0xEC,
                          0x11, 0xEC, 0x11, 0xEC));
  std::vector<uint8_t> data(cw.begin(), cw.begin() + 16);
  EXPECT_EQ(std::vector<uint8_t>(cw.begin() + 16, cw.end()), reedSolomon(data, 10));

  // From version 10 the count takes 16 bits: 0100 | 00000000 11001000 | 01111010 ...
  auto v10 = buildQRCodewords(std::string(200, 'z'), qrVersion(10, QRLevel::M));
  ASSERT_EQ(v10.size(), 346u);
  // Version 10-M has five blocks: block 1's first bytes land at positions 0, 5 and 10.
  EXPECT_EQ(v10[0], 0x40);
  EXPECT_EQ(v10[5], 0x0C);
  EXPECT_EQ(v10[10], 0x87);

  for (QRLevel level : {QRLevel::L, QRLevel::M, QRLevel::Q, QRLevel::H}) {
    for (int version : {1, 6, 7, 9, 10, 26, 27, 40}) {
      const QRVersion& v = qrVersion(version, level);
      EXPECT_EQ(buildQRCodewords(std::string(v.ByteCapacity, 'z'), v).size(),
                static_cast<size_t>(v.TotalCodewords))
          << version;
    }
  }
}

TEST(QRCodewords, BlocksAreInterleaved) {
  // Version 4-M has two blocks of 32 data codewords; version 5-Q two of 15 and then two of
  // 16. Data alternate between the blocks (the longer ones give their last byte after the
  // rest), then the error-correction codewords of each block alternate.
  const struct {
    int version;
    QRLevel level;
    std::vector<size_t> lengths;
  } cases[] = {
      {4, QRLevel::M, {32, 32}},
      {5, QRLevel::Q, {15, 15, 16, 16}},
      {10, QRLevel::L, {68, 68, 69, 69}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    const QRVersion& v = qrVersion(c.version, c.level);
    std::string data(static_cast<size_t>(v.ByteCapacity) - 3, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 1);
    const auto cw = buildQRCodewords(data, v);
    ASSERT_EQ(cw.size(), static_cast<size_t>(v.TotalCodewords));
    const size_t blocks = c.lengths.size();
    std::vector<std::vector<uint8_t>> block(blocks);
    size_t at = 0;
    for (size_t i = 0; i < c.lengths.back(); ++i)
      for (size_t b = 0; b < blocks; ++b)
        if (i < c.lengths[b]) block[b].push_back(cw[at++]);
    ASSERT_EQ(at, static_cast<size_t>(v.DataCodewords));
    EXPECT_EQ(block[0][0] & 0xF0, 0x40);  // the mode indicator opens the first block
    for (size_t b = 0; b < blocks; ++b) {
      auto ec = reedSolomon(block[b], v.ECPerBlock);
      for (int i = 0; i < v.ECPerBlock; ++i)
        EXPECT_EQ(cw[at + static_cast<size_t>(i) * blocks + b], ec[static_cast<size_t>(i)])
            << "block " << b << " ec " << i;
    }
  }
}

// ---- QR: symbol ----

// The symbol of a text that fits; a failed encode fails the test.
QRMatrix qr(std::string_view text, QRLevel level = QRLevel::M) {
  auto m = EncodeQR(text, level);
  EXPECT_TRUE(m) << m.error().what();
  return m ? *m : QRMatrix{};
}

TEST(EncodeQR, VersionFollowsTheDataLengthAndLevel) {
  const struct {
    size_t len;
    QRLevel level;
    int side;  // 0: too long
  } cases[] = {
      {0, QRLevel::M, 21},     {14, QRLevel::M, 21},  {15, QRLevel::M, 25},
      {106, QRLevel::M, 41},   {107, QRLevel::M, 45}, {150, QRLevel::M, 49},
      {213, QRLevel::M, 57},   {214, QRLevel::M, 61}, {2331, QRLevel::M, 177},
      {2332, QRLevel::M, 0},   {17, QRLevel::L, 21},  {2953, QRLevel::L, 177},
      {2954, QRLevel::L, 0},   {11, QRLevel::Q, 21},  {12, QRLevel::Q, 25},
      {1663, QRLevel::Q, 177}, {1664, QRLevel::Q, 0}, {7, QRLevel::H, 21},
      {1273, QRLevel::H, 177}, {1274, QRLevel::H, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.len) + std::string(qrLevelName(c.level)));
    auto m = EncodeQR(std::string(c.len, 'k'), c.level);
    if (c.side == 0) {
      ASSERT_FALSE(m);
      EXPECT_EQ(m.error().what(),
                "qr data too long: " + std::to_string(c.len) + " bytes, a QR code holds at most " +
                    std::to_string(c.len - 1) + " at level " + std::string(qrLevelName(c.level)));
      continue;
    }
    ASSERT_TRUE(m) << m.error().what();
    ASSERT_EQ(m->size(), static_cast<size_t>(c.side));
    EXPECT_EQ(m->Modules.size(), static_cast<size_t>(c.side * c.side));
  }
}

TEST(EncodeQR, EmptyIsZeroAndLongDataIsWhole) {
  EXPECT_EQ(qr(""), qr("0"));
  std::string long200;
  for (int i = 0; i < 200; ++i) long200 += static_cast<char>('a' + i % 26);
  // Each byte counts: nothing past 106 bytes is dropped any more.
  EXPECT_NE(qr(long200), qr(long200.substr(0, 106)));
  EXPECT_NE(qr(long200), qr(long200.substr(0, 199)));
  std::string changedLast = long200;
  changedLast.back() = '!';
  EXPECT_NE(qr(long200), qr(changedLast));
  EXPECT_NE(qr(long200), qr(long200, QRLevel::H));
}

// Reads 15 format bits (or 18 version bits) from the cells, first cell most significant.
int readBits(const QRMatrix& m, const std::vector<std::pair<int, int>>& cells) {
  int v = 0;
  for (auto [r, c] : cells) v = (v << 1) | (m[r][c] ? 1 : 0);
  return v;
}

TEST(EncodeQR, FunctionPatternsAndFormatInformation) {
  // The published format words of mask 0 at each level.
  const std::pair<QRLevel, int> formats[] = {
      {QRLevel::L, 0x77C4}, {QRLevel::M, 0x5412}, {QRLevel::Q, 0x355F}, {QRLevel::H, 0x1689}};
  for (auto [level, format] : formats) {
    for (size_t len : {1, 20, 100, 300, 1200}) {
      SCOPED_TRACE(std::to_string(len) + std::string(qrLevelName(level)));
      auto encoded = EncodeQR(std::string(len, '#'), level);
      ASSERT_TRUE(encoded);
      const QRMatrix& m = *encoded;
      const int s = static_cast<int>(m.size());
      // Finders: dark ring, light ring, dark 3x3 core; light separators.
      for (auto [top, left] : {std::pair{0, 0}, {0, s - 7}, {s - 7, 0}}) {
        for (int j = 0; j < 7; ++j) {
          for (int k = 0; k < 7; ++k) {
            bool ring = j == 0 || j == 6 || k == 0 || k == 6;
            bool core = j >= 2 && j <= 4 && k >= 2 && k <= 4;
            EXPECT_EQ(m[top + j][left + k], ring || core) << top << "," << left << " " << j << k;
          }
        }
      }
      for (int i = 0; i < 8; ++i) {
        EXPECT_FALSE(m[7][i]);
        EXPECT_FALSE(m[i][7]);
        EXPECT_FALSE(m[7][s - 1 - i]);
        EXPECT_FALSE(m[s - 8][i]);
      }
      for (int i = 8; i <= s - 9; ++i) {
        EXPECT_EQ(m[6][i], i % 2 == 0);
        EXPECT_EQ(m[i][6], i % 2 == 0);
      }
      EXPECT_TRUE(m[s - 8][8]);

      std::vector<std::pair<int, int>> first, second;
      for (int c = 0; c <= 5; ++c) first.push_back({8, c});
      first.insert(first.end(), {{8, 7}, {8, 8}, {7, 8}});
      for (int r = 5; r >= 0; --r) first.push_back({r, 8});
      for (int r = s - 1; r >= s - 7; --r) second.push_back({r, 8});
      for (int c = s - 8; c <= s - 1; ++c) second.push_back({8, c});
      EXPECT_EQ(readBits(m, first), format);
      EXPECT_EQ(readBits(m, second), format);
    }
  }
}

TEST(EncodeQR, VersionInformationFromVersion7) {
  // The published version words; bit i sits at row s - 11 + i % 3, column i / 3 (bottom
  // left) and mirrored across the diagonal (top right).
  const std::pair<size_t, int> cases[] = {{122, 0x07C94}, {2331, 0x28C69}};
  for (auto [len, word] : cases) {
    auto m = EncodeQR(std::string(len, 'v'));
    ASSERT_TRUE(m);
    const int s = static_cast<int>(m->size());
    SCOPED_TRACE(s);
    std::vector<std::pair<int, int>> bottomLeft, topRight;
    for (int i = 17; i >= 0; --i) {
      bottomLeft.push_back({s - 11 + i % 3, i / 3});
      topRight.push_back({i / 3, s - 11 + i % 3});
    }
    EXPECT_EQ(readBits(*m, bottomLeft), word);
    EXPECT_EQ(readBits(*m, topRight), word);
  }
  // Version 6 has none: the area is data.
  const QRMatrix v6 = qr(std::string(106, 'v')), v6b = qr(std::string(106, 'w'));
  ASSERT_EQ(v6.size(), 41u);
  int differing = 0;
  for (int i = 0; i < 18; ++i) differing += v6[30 + i % 3][i / 3] != v6b[30 + i % 3][i / 3];
  EXPECT_GT(differing, 0);
}

TEST(EncodeQR, AlignmentPatternsAtEveryCentre) {
  for (size_t len : {20, 100, 122, 600, 2331}) {
    auto encoded = EncodeQR(std::string(len, '#'));
    ASSERT_TRUE(encoded);
    const QRMatrix& m = *encoded;
    const int s = static_cast<int>(m.size());
    SCOPED_TRACE(s);
    const std::vector<int> centres = qrAlignmentCentres((s - 17) / 4);
    for (int r : centres) {
      for (int c : centres) {
        if ((r == 6 && c == 6) || (r == 6 && c == s - 7) || (r == s - 7 && c == 6)) continue;
        for (int dr = -2; dr <= 2; ++dr)
          for (int dc = -2; dc <= 2; ++dc)
            EXPECT_EQ(m[r + dr][c + dc], std::max(std::abs(dr), std::abs(dc)) != 1)
                << r << "," << c << " " << dr << dc;
      }
    }
  }
}

TEST(EncodeQR, VersionsFirstAskedForOnManyThreadsAtOnce) {
  // Each version's template and block tables are built by whichever encode needs them first;
  // four threads racing through all versions (two upwards, two downwards, so pairs ask for
  // the same version at the same moment) must get the same symbols as one thread afterwards.
  constexpr int kThreads = 4;
  std::vector<std::vector<QRMatrix>> got(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t, &got] {
        for (int i = 0; i < kQRMaxVersion; ++i) {
          const int version = t % 2 == 0 ? i + 1 : kQRMaxVersion - i;
          const QRLevel level = static_cast<QRLevel>((version + t) % 4);
          auto m = EncodeQR(
              std::string(static_cast<size_t>(qrVersion(version, level).ByteCapacity), 'r'), level);
          got[static_cast<size_t>(t)].push_back(m ? *m : QRMatrix{});
        }
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kQRMaxVersion; ++i) {
      const int version = t % 2 == 0 ? i + 1 : kQRMaxVersion - i;
      const QRLevel level = static_cast<QRLevel>((version + t) % 4);
      const QRMatrix& m = got[static_cast<size_t>(t)][static_cast<size_t>(i)];
      EXPECT_EQ(m.Side, 17 + 4 * version) << t << " " << version;
      EXPECT_EQ(m, qr(std::string(static_cast<size_t>(qrVersion(version, level).ByteCapacity), 'r'),
                      level))
          << t << " " << version;
    }
  }
}

}  // namespace
}  // namespace gdi
