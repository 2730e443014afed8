/*
 * Checks the barcode encoders from the inside out, against hand-worked values and structural
 * rules, without any decoder. The Code 128 tests look at bar positions and totals. The QR tests
 * start with the field arithmetic, go on to error correction and the codeword stream, and end with
 * the finished matrix. Later tests lean on earlier ones: the codeword tests take reedSolomon as
 * their reference, which a published example pins down first.
 */
#include "gdi/barcode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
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

TEST(QRCodewords, BitStreamPaddingAndLengths) {
  // 0100 | 00000001 | 01000001 | 0000 -> 40 14 10, then EC 11 alternating.
  auto cw = buildQRCodewords("A", qrVersions()[0]);
  ASSERT_EQ(cw.size(), 26u);
  EXPECT_THAT(std::vector<uint8_t>(cw.begin(), cw.begin() + 16),
              ElementsAre(0x40, 0x14, 0x10, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11, 0xEC,
                          0x11, 0xEC, 0x11, 0xEC));
  std::vector<uint8_t> data(cw.begin(), cw.begin() + 16);
  // Version 1 has a single block, so nothing is interleaved and the 10 error-correction codewords
  // follow the 16 data codewords directly.
  EXPECT_EQ(std::vector<uint8_t>(cw.begin() + 16, cw.end()), reedSolomon(data, 10));

  // Total codewords of versions 1 to 6. Filling each version to its byte capacity also checks that
  // the header and data fit together.
  const size_t expected[] = {26, 44, 70, 100, 134, 172};
  for (size_t i = 0; i < 6; ++i) {
    const auto& v = qrVersions()[i];
    EXPECT_EQ(buildQRCodewords(std::string(v.ByteCapacity, 'z'), v).size(), expected[i]);
  }
}

TEST(QRCodewords, BlocksAreInterleaved) {
  // Version 4 has two blocks of 32 data codewords: data alternate between the blocks, then
  // the error-correction codewords of each block alternate.
  const auto& v4 = qrVersions()[3];
  std::string data(40, '\0');
  // Multiplying by 7 gives 40 distinct bytes even after wrapping past 255, so a misplaced codeword
  // shows up.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 1);
  auto cw = buildQRCodewords(data, v4);
  ASSERT_EQ(cw.size(), 100u);
  std::vector<uint8_t> b1, b2;
  // Undoes the interleaving: even positions belong to the first block, odd ones to the second.
  for (int i = 0; i < 32; ++i) {
    b1.push_back(cw[2 * i]);
    b2.push_back(cw[2 * i + 1]);
  }
  // The mode 0100 fills the high half and the top four bits of the 8-bit length the low half: 40
  // is 0x28, giving 0x42.
  EXPECT_EQ(b1[0], 0x40 | (40 >> 4));
  auto ec1 = reedSolomon(b1, 18), ec2 = reedSolomon(b2, 18);
  for (int i = 0; i < 18; ++i) {
    EXPECT_EQ(cw[64 + 2 * i], ec1[i]) << i;
    EXPECT_EQ(cw[64 + 2 * i + 1], ec2[i]) << i;
  }
  // 42 bytes of stream, so the second block turns to padding at its 11th byte.
  EXPECT_EQ(b2[10], 0xEC);
  EXPECT_EQ(b2.back(), 0x11);
}

// ---- QR: symbol ----

TEST(EncodeQR, VersionFollowsTheDataLength) {
  // Pairs of length and side, with both ends of each version's range. The side grows by 4 per
  // version, from 21 to 41.
  const std::vector<std::pair<size_t, int>> cases = {
      {0, 21},  {1, 21},  {14, 21}, {15, 25}, {26, 25}, {27, 29},  {42, 29},
      {43, 33}, {62, 33}, {63, 37}, {84, 37}, {85, 41}, {106, 41}, {200, 41},
  };
  for (auto [len, side] : cases) {
    SCOPED_TRACE(len);
    auto m = EncodeQR(std::string(len, 'k'));
    ASSERT_EQ(m.size(), static_cast<size_t>(side));
    EXPECT_EQ(m.Modules.size(), static_cast<size_t>(side * side));
  }
}

TEST(EncodeQR, EmptyIsZeroAndLongDataIsCut) {
  EXPECT_EQ(EncodeQR(""), EncodeQR("0"));
  std::string long200;
  for (int i = 0; i < 200; ++i) long200 += static_cast<char>('a' + i % 26);
  EXPECT_EQ(EncodeQR(long200), EncodeQR(long200.substr(0, 106)));
  // Shows that byte 106 is really encoded and the cut does not come one byte early.
  EXPECT_NE(EncodeQR(long200.substr(0, 106)), EncodeQR(long200.substr(0, 105)));
  // The cut may split a multi-byte character; the bytes before it are kept.
  std::string euros;
  // The cut keeps 35 whole characters (105 bytes) and the first byte of the 36th.
  for (int i = 0; i < 40; ++i) euros += "\xe2\x82\xac";  // 120 bytes
  EXPECT_EQ(EncodeQR(euros), EncodeQR(euros.substr(0, 106)));
}

TEST(EncodeQR, FunctionPatternsAndFormatInformation) {
  // One length for each version from 1 to 6.
  for (size_t len : {1, 20, 30, 50, 70, 100}) {
    SCOPED_TRACE(len);
    auto m = EncodeQR(std::string(len, '#'));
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
    // The timing patterns run between the separators and are dark at even coordinates.
    for (int i = 8; i <= s - 9; ++i) {
      EXPECT_EQ(m[6][i], i % 2 == 0);
      EXPECT_EQ(m[i][6], i % 2 == 0);
    }
    // The fixed dark module, which belongs to neither format copy.
    EXPECT_TRUE(m[s - 8][8]);

    // Both copies of the format information read 101010000010010 (level M, mask 0).
    auto read = [&](const std::vector<std::pair<int, int>>& cells) {
      int v = 0;
      for (auto [r, c] : cells) v = (v << 1) | (m[r][c] ? 1 : 0);
      return v;
    };
    std::vector<std::pair<int, int>> first, second;
    // The first copy skips column 6 and then row 6, where the timing patterns run. The second
    // stops at row s - 7 because the dark module sits at s - 8. Each list must hold 15 cells, most
    // significant bit first.
    for (int c = 0; c <= 5; ++c) first.push_back({8, c});
    first.insert(first.end(), {{8, 7}, {8, 8}, {7, 8}});
    for (int r = 5; r >= 0; --r) first.push_back({r, 8});
    for (int r = s - 1; r >= s - 7; --r) second.push_back({r, 8});
    for (int c = s - 8; c <= s - 1; ++c) second.push_back({8, c});
    // Level M and mask 0 are all zero bits, and so is their check code; what remains is the
    // standard's fixed XOR pattern, 0x5412.
    EXPECT_EQ(read(first), 0x5412);
    EXPECT_EQ(read(second), 0x5412);
  }
}

TEST(EncodeQR, AlignmentPatternFromVersion2) {
  for (size_t len : {20, 30, 50, 70, 100}) {
    auto m = EncodeQR(std::string(len, '#'));
    const int s = static_cast<int>(m.size());
    const int c = s - 7;  // the one alignment centre of versions 2 to 6
    SCOPED_TRACE(s);
    // The distance from the centre is the larger of the two offsets: 0 is the dark centre, 1 the
    // light ring, 2 the dark border.
    for (int dr = -2; dr <= 2; ++dr)
      for (int dc = -2; dc <= 2; ++dc)
        EXPECT_EQ(m[c + dr][c + dc], std::max(std::abs(dr), std::abs(dc)) != 1) << dr << dc;
  }
}

}  // namespace
}  // namespace gdi
