#include "escpos/reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "escpos/builder.h"

namespace escpos {
namespace {

using namespace std::string_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// One operation as a short line: op, then its set members.
std::string describe(const gdi::IROp& op) {
  std::string s = op.Op;
  auto add = [&](const std::string& k, const std::string& v) {
    if (!v.empty()) s += " " + k + "=" + v;
  };
  if (op.Op == "text") {
    add("align", op.Align == "left" ? "" : op.Align);
    add("scale", op.Scale == "1x1" ? "" : op.Scale);
    if (op.Bold) s += " bold";
    if (op.Underline) s += " underline";
    if (op.Invert) s += " invert";
    if (op.Box) s += " box";
    s += " [" + op.Text + "]";
  }
  if (op.Op == "spacer") add("lines", std::to_string(op.Lines));
  if (op.Op == "divider") add("pattern", op.Pattern);
  if (op.Op == "barcode" || op.Op == "qr") {
    add("align", op.Align == "left" ? "" : op.Align);
    add("size", op.Size);
    add("level", op.Level == "M" ? "" : op.Level);
    add("caption", op.Caption);
    s += " [" + op.Value + "]";
  }
  if (op.Op == "image") add("url", op.URL);
  return s;
}

// Reads the first copy only; at(0) throws if the document has no copy, which fails the test
// instead of reading out of range.
std::vector<std::string> ops(const ReadDocument& r) {
  std::vector<std::string> out;
  for (const gdi::IROp& op : r.Doc.Copies.at(0).Ops) out.push_back(describe(op));
  return out;
}

// The operations without the closing note of what was not shown.
std::vector<std::string> shown(const ReadDocument& r) {
  auto v = ops(r);
  // Relies on the reader adding exactly one closing operation whenever Notes is not empty, however
  // many notes there are.
  if (!r.Notes.empty()) v.pop_back();
  return v;
}

// One row of the table. The last two members have defaults, so most rows stop after want; a row
// that sets table must also spell out note, even when it is empty.
struct Case {
  const char* name;
  std::string bytes;
  std::vector<std::string> want;
  std::string note = "";  // a note that must be among the notes; empty: no notes at all
  CodeTable table = CodeTable::Utf8;
};

TEST(ReadEscPos, EachCommand) {
  const std::string qrStore = "\x1d(k\x08\x00\x31\x50\x30https"s;
  const std::string qrPrint = "\x1d(k\x03\x00\x31\x51\x30"s;
  auto qrOf = [](const std::string& data) {
    const size_t n = data.size() + 3;
    return "\x1d(k"s + static_cast<char>(n & 0xFF) + static_cast<char>(n >> 8) + "\x31\x50\x30"s +
           data;
  };
  const std::vector<Case> cases = {
      {"plain line", "Hello\n", {"text [Hello]"}},
      {"text without a final line feed", "Tail", {"text [Tail]"}},
      {"carriage returns print nothing", "A\r\nB\r\n", {"text [A]", "text [B]"}},
      {"centred, bold, underlined",
       "\x1b\x61\x01\x1b\x45\x01\x1b\x2d\x01Title\n\x1b\x61\x00\x1b\x45\x00\x1b\x2d\x00x\n"s,
       {"text align=center bold underline [Title]", "text [x]"}},
      {"alignment as ASCII digits", "\x1b\x61\x32R\n", {"text align=right [R]"}},
      {"ESC ! double width and height with bold",
       "\x1b!\x38"
       "Big\n\x1b!\x00small\n"s,
       {"text scale=2x2 bold [Big]", "text [small]"}},
      {"GS ! sizes",
       "\x1d!\x11"
       "a\n\x1d!\x01"
       "b\n\x1d!\x10"
       "c\n\x1d!\x00"
       "d\n"s,
       {"text scale=2x2 [a]", "text scale=1x2 [b]", "text scale=2x1 [c]", "text [d]"}},
      {"GS B reverse", "\x1d\x42\x01Inv\n", {"text invert [Inv]"}},
      {"style of a line is the one at its first letter",
       "\x1b\x45\x01"
       "A\x1b\x45\x00"
       "B\n"s,
       {"text bold [AB]"}},
      {"ESC @ resets the style", "\x1b\x45\x01\x1b@x\n", {"text [x]"}},
      {"tab to the next 8 columns", "ab\tc\n", {"text [ab      c]"}},
      {"blank lines become a spacer", "a\n\n\nb\n", {"text [a]", "spacer lines=3", "text [b]"}},
      {"ESC d feeds lines",
       "a\x1b\x64\x03"
       "b\n"s,
       {"text [a]", "spacer lines=3", "text [b]"}},
      {"GS V cut, with and without feed",
       "a\n\x1dV\x42\x00"
       "b\n\x1dV\x00"s,
       {"text [a]", "divider pattern=dashed", "text [b]", "divider pattern=dashed"}},
      {"ESC i cut", "x\x1bi", {"text [x]", "divider pattern=dashed"}},
      {"ESC t 19: PC858 euro", "\x1bt\x13\xD5 1,00\n"s, {"text [€ 1,00]"}},
      {"ESC t 16: WPC1252 euro and e acute", "\x1bt\x10\x80\xE9\n"s, {"text [€é]"}},
      {"table changes inside a line", "\x1bt\x13\x82\x1bt\x10\xE9\n"s, {"text [éé]"}},
      {"GB18030 by default on a Chinese printer",
       "\xC4\xE3\xBA\xC3\n"s,
       {"text [你好]"},
       "",
       CodeTable::GB18030},
      {"FS & reads double-byte text", "\x1c&\xC4\xE3\x1c.\n"s, {"text [你]"}},
      {"ESC t 0: PC437, the table printers start in", "\x1bt\x00\xC4\xC4\x82\n"s, {"text [──é]"}},
      {"unknown code table shows ? beyond ASCII",
       "\x1bt\x07\x82x\n"s,
       {"text [?x]"},
       "code table 7"},
      {"malformed UTF-8 is replaced",
       "a\xFF"
       "b\n"s,
       {"text [a\xEF\xBF\xBD"
        "b]"}},
      {"Code 128 set B", "\x1dk\x49\x09{BABC-123"s, {"barcode size=lg [ABC-123]"}},
      {"Code 128 set C digits", "\x1dk\x49\x04{C\x0c\x22"s, {"barcode size=lg [1234]"}},
      {"Code 128 with HRI and height",
       "\x1dh\x32\x1dH\x02\x1b\x61\x01\x1dk\x49\x05{B#42"s,
       {"barcode align=center size=sm caption=#42 [#42]"}},
      {"Code 39 shown as its value",
       "\x1dk\x04"
       "CODE39\x00"
       "after\n"s,
       {"text box [Code 39 CODE39]", "text [after]"}},
      {"EAN-13 with a length byte",
       "\x1dk\x43\x0d"
       "4006381333931"s,
       {"text box [EAN-13 4006381333931]"}},
      {"QR stored then printed",
       "\x1b\x61\x01\x1d(k\x03\x00\x31\x43\x08"s + qrStore + qrPrint,
       {"qr align=center size=lg [https]"}},
      {"QR printed without data draws nothing", qrPrint, {}},
      {"QR error correction level as sent (fn 69, 48 to 51 = L to H)",
       "\x1d(k\x03\x00\x31\x45\x33"s + qrStore + qrPrint + "\x1d(k\x03\x00\x31\x45\x30"s + qrPrint +
           "\x1d(k\x03\x00\x31\x45\x39"s + qrPrint,
       {"qr size=sm level=H [https]", "qr size=sm level=L [https]", "qr size=sm level=L [https]"}},
      {"QR of 150 bytes printed whole",
       qrOf(std::string(150, 'w')) + qrPrint,
       {"qr size=sm [" + std::string(150, 'w') + "]"}},
      {"QR longer than any QR code holds is left out with a note",
       qrOf(std::string(2332, 'w')) + qrPrint + "after\n"s,
       {"text [after]"},
       "a QR code of 2332 bytes (more than the 2331 a QR code holds at level M)"},
      {"raster image", "\x1dv0\x00\x01\x00\x02\x00\x80\x01"s, {"image url=escpos:picture/0"}},
      {"bit image band",
       "\x1b*\x21\x02\x00\x80\x00\x00\x00\x00\x01\n"s,
       {"image url=escpos:picture/0"}},
      {"skipped commands with parameters",
       "\x1b\x33\x18\x1b\x4d\x01\x1d\x4c\x00\x00\x1b\x70\x00\x19\xfa\x1b\x44\x08\x10\x00ok\n"s,
       {"text [ok]"}},
      {"unknown ESC command skipped with its letter",
       "\x1b\x7fok\n"s,
       {"text [ok]"},
       "unknown command ESC 0x7F"},
      {"unknown GS command", "\x1d\x01ok\n"s, {"text [ok]"}, "unknown command GS 0x01"},
      {"truncated: ESC at the end", "ab\n\x1b"s, {"text [ab]"}, "(ESC) is cut off"},
      {"truncated: ESC t without its number", "ab\x1bt"s, {"text [ab]"}, "(ESC t) is cut off"},
      {"truncated: GS V", "ab\n\x1dV"s, {"text [ab]"}, "(GS V) is cut off"},
      {"truncated: GS k without NUL",
       "\x1dk\x04"
       "ABC"s,
       {},
       "(GS k) is cut off"},
      {"truncated: GS k with a long length", "\x1dk\x49\x20{B"s, {}, "(GS k) is cut off"},
      {"truncated: GS ( k", "\x1d(k\xff\x00\x31\x50"s, {}, "(GS ( k) is cut off"},
      {"truncated: raster header", "\x1dv0\x00\x01"s, {}, "(GS v 0) is cut off"},
      {"truncated: ESC * header", "\x1b*\x21"s, {}, "(ESC *) is cut off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadDocument r = ReadEscPos(c.bytes, {.DefaultTable = c.table});
    EXPECT_EQ(shown(r), c.want);
    if (c.note.empty()) {
      EXPECT_THAT(r.Notes, ElementsAre());
    } else {
      EXPECT_THAT(r.Notes, testing::Contains(HasSubstr(c.note)));
      // The notes close the receipt as one framed line.
      const gdi::IROp& last = r.Doc.Copies[0].Ops.back();
      EXPECT_TRUE(last.Box);
      EXPECT_THAT(last.Text, HasSubstr(c.note));
    }
  }
}

TEST(ReadEscPos, PicturesHoldTheirDots) {
  // Two raster rows of 16 dots: the first and last dot of row 0, dot 8 of row 1.
  ReadDocument r = ReadEscPos("\x1dv0\x00\x02\x00\x02\x00\x80\x01\x00\x80"s);
  // Stops the test here if the count is wrong, because the next line dereferences the first
  // picture.
  ASSERT_EQ(r.Pictures.size(), 1u);
  const gdi::BGRBitmap& b = *r.Pictures[0];
  EXPECT_EQ(b.Width, 16);
  EXPECT_EQ(b.Height, 2);
  // Rows are stored bottom-up with three bytes per pixel, and one channel is enough to tell black
  // from white. With a height of 2, dot (8, 1) is in stored row 0 at byte 24.
  auto black = [&](int x, int y) { return b.Pixels[(b.Height - 1 - y) * b.Stride + 3 * x] == 0; };
  std::vector<std::pair<int, int>> dots;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 16; ++x)
      if (black(x, y)) dots.emplace_back(x, y);
  // The highest bit of a byte is the leftmost dot: row 0 is 0x80 0x01, giving x 0 and 15, and row
  // 1 is 0x00 0x80, giving x 8.
  EXPECT_THAT(dots, ElementsAre(std::pair{0, 0}, std::pair{15, 0}, std::pair{8, 1}));
  // The loader hands the planner the picture its URL names, and nothing for other URLs.
  auto load = r.Loader();
  ASSERT_TRUE(load("escpos:picture/0"));
  // Compares pointers, so the loader must hand out the very bitmap held in Pictures and not an
  // equal copy.
  EXPECT_EQ(load("escpos:picture/0")->get(), r.Pictures[0].get());
  EXPECT_FALSE(load("escpos:picture/1"));
  EXPECT_FALSE(load("http://example.invalid/logo.png"));

  // Two 24-dot bands of ESC * 33 stack into one picture 48 dots tall; the line feeds between
  // bands add no blank lines.
  std::string band = "\x1b*\x21\x03\x00"s + std::string(9, '\xff') + "\n";
  // A band is 3 columns of 3 bytes, 24 dots down each column, which is why it carries 9 data
  // bytes.
  ReadDocument bands = ReadEscPos(band + band + "x\n");
  EXPECT_THAT(ops(bands), ElementsAre("image url=escpos:picture/0", "text [x]"));
  ASSERT_EQ(bands.Pictures.size(), 1u);
  EXPECT_EQ(bands.Pictures[0]->Width, 3);
  EXPECT_EQ(bands.Pictures[0]->Height, 48);

  // Double width and height (m 3) doubles every dot.
  ReadDocument twice = ReadEscPos("\x1dv0\x03\x01\x00\x01\x00\xff"s);
  // The header gives one byte by one row, 8 x 1 dots, so doubling both ways makes 16 x 2.
  EXPECT_EQ(twice.Pictures[0]->Width, 16);
  EXPECT_EQ(twice.Pictures[0]->Height, 2);
}

TEST(ReadEscPos, HugeRasterHeaderWithFewBytes) {
  // 2048 bytes a row, 8192 rows: a header promising 16 MB, followed by 10 bytes.
  const std::string bytes = "\x1dv0\x00\x00\x08\x00\x20"s + std::string(10, '\xff');
  ReadDocument r = ReadEscPos(bytes);
  ASSERT_EQ(r.Pictures.size(), 1u);
  // What was there: one row, as wide as a picture may be, with its 80 dots black.
  EXPECT_EQ(r.Pictures[0]->Width, kMaxPictureWidthDots);
  EXPECT_EQ(r.Pictures[0]->Height, 1);
  // One row of 2048 dots at three bytes each is 6144 bytes; the bound shows that memory follows
  // the bytes received and not the size in the header.
  EXPECT_LT(r.Pictures[0]->Pixels.size(), 16u * 1024);
  EXPECT_THAT(r.Notes, ElementsAre(HasSubstr("10 of 16777216 bytes")));
  EXPECT_THAT(ops(r), ElementsAre("image url=escpos:picture/0", HasSubstr("Not shown:")));
}

TEST(ReadEscPos, BoundsOnWhatAPayloadCanHold) {
  // A hundred full-width rasters of 4096 rows each: pictures stop at the budget.
  std::string many;
  // The 72 bytes must match the 0x48 in the raster header below, or the rows would no longer line
  // up with the data.
  const std::string row(72, '\x55');
  for (int k = 0; k < 4; ++k) {
    many += "\x1dv0\x00\x48\x00\x00\x10"s;  // 72 bytes x 4096 rows
    for (int y = 0; y < 4096; ++y) many += row;
  }
  ReadDocument r = ReadEscPos(many);
  int64_t dots = 0;
  // One raster is 576 x 4096 = 2,359,296 dots. Three make 7,077,888 and fit the budget of
  // 8,388,608; the fourth would bring the total to 9,437,184.
  for (const auto& p : r.Pictures) dots += p->Width * p->Height;
  EXPECT_LE(dots, kMaxPictureDots);
  EXPECT_THAT(r.Notes, testing::Contains(HasSubstr("pictures beyond")));

  // Line feeds and letters without end: the operations stop at their limit.
  std::string lines;
  for (size_t k = 0; k < kMaxOps + 10; ++k) lines += "x\n";
  ReadDocument l = ReadEscPos(lines);
  // The closing note is added on top of the limit, so a full document holds one operation more
  // than kMaxOps.
  EXPECT_EQ(l.Doc.Copies[0].Ops.size(), kMaxOps + 1);  // and the note
  // Ten lines are over the limit, yet exactly one note is expected, not one for each dropped line.
  EXPECT_THAT(l.Notes, ElementsAre(HasSubstr("the rest of the receipt")));
}

TEST(ReadEscPos, PaperAndLanguage) {
  ReadDocument wide = ReadEscPos("x\n");
  EXPECT_EQ(wide.Doc.PaperSize, "80mm");
  EXPECT_EQ(wide.Doc.PaperWidthMM, 80);
  EXPECT_EQ(wide.Doc.CharsPerLine, 48);
  EXPECT_EQ(wide.Doc.Locale, "en");
  // Changes both options at once: the paper width shows in the size and the 32 columns, the
  // Chinese table in the locale.
  ReadDocument narrow = ReadEscPos("x\n", {.PaperWidthMM = 58, .DefaultTable = CodeTable::GB18030});
  EXPECT_EQ(narrow.Doc.PaperSize, "58mm");
  EXPECT_EQ(narrow.Doc.PaperWidthMM, 58);
  EXPECT_EQ(narrow.Doc.CharsPerLine, 32);
  EXPECT_EQ(narrow.Doc.Locale, "zh");
}

TEST(ReadEscPos, TestTicketReadsBackToItsLines) {
  const auto at = std::chrono::system_clock::from_time_t(1700000000);
  const std::string ticket = BuildLocalTestTicket("TCP 127.0.0.1:9100", "kv-123", at);
  ReadDocument r = ReadEscPos(ticket);
  EXPECT_THAT(r.Notes, ElementsAre());
  std::vector<std::string> lines;
  for (const gdi::IROp& op : r.Doc.Copies[0].Ops)
    if (op.Op == "text") lines.push_back(op.Text);
  std::string time;
  // Finds the time line by its prefix, so the test does not depend on how the builder formats the
  // instant. The list below then checks only that the line is there and in its place.
  for (const std::string& l : lines)
    if (l.rfind("Time   : ", 0) == 0) time = l;
  ASSERT_FALSE(time.empty());
  EXPECT_THAT(lines, ElementsAre("KESTROVIA AGENT", "LOCAL HARDWARE TEST OK", std::string(42, '='),
                                 "Target : TCP 127.0.0.1:9100", "UID    : kv-123", time,
                                 std::string(42, '-'), "If you can read this receipt cleanly,",
                                 "your thermal printer connection is ready",
                                 "for hands-free WooCommerce auto-printing!", std::string(42, '='),
                                 std::string(kVendorWebAddress)));
  const auto& o = r.Doc.Copies[0].Ops;
  EXPECT_EQ(describe(o.front()), "text align=center scale=2x2 bold [KESTROVIA AGENT]");
  // Index 1 also asserts that no spacer stands between the two headings.
  EXPECT_EQ(describe(o[1]), "text align=center bold [LOCAL HARDWARE TEST OK]");
  EXPECT_EQ(describe(o.back()), "divider pattern=dashed");
}

TEST(ReadEscPos, BuiltReceiptsReadBack) {
  // Preview lines in each table come back as the same text, read as the agent reads its own
  // jobs: starting in the table the code page names.
  const struct {
    const char* page;
    std::string text;
  } cases[] = {
      {"cp858", "Café 2 x 3,50 €"},      {"cp1252", "Café 2 x 3,50 €"},
      {"", "Café 2 x 3,50 ±"},           {"iso-8859-15", "Café 2 x 3,50 €"},
      {"cp866", "Привет 2 x 3,50"},      {"windows-1251", "Привет 2 x 3,50"},
      {"cp737", "Καλή 2 x 3,50"},        {"cp862", "שלום 2 x 3,50"},
      {"katakana", "ｶﾞｲ 2 x 3,50"},      {"cp1257", "Rīga 2 x 3,50"},
      {"utf-8", "Café 2 x 3,50 € 订单"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    auto built = DecodeOrBuild("", {c.text, "", "[--- CUT ---]", "Total"}, c.page);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->replaced, 0u);
    ReadDocument r = ReadEscPos(built->bytes, {.DefaultTable = codeTableFor(c.page)});
    // The blank line and the cut's three feeds: four blank lines before the cut.
    EXPECT_THAT(ops(r), ElementsAre("text [" + c.text + "]", "spacer lines=5", "spacer lines=1",
                                    "divider pattern=dashed", "text [Total]", "spacer lines=5",
                                    "divider pattern=dashed"));
  }
  auto zh = DecodeOrBuild("", {"订单 #12"}, "gb18030");
  ReadDocument r = ReadEscPos(zh->bytes, {.DefaultTable = codeTableFor("gb18030")});
  EXPECT_EQ(describe(r.Doc.Copies[0].Ops[0]), "text [订单 #12]");
  // Kanji mode (FS &) reads GB18030 whatever the starting table.
  r = ReadEscPos(zh->bytes);
  EXPECT_EQ(describe(r.Doc.Copies[0].Ops[0]), "text [订单 #12]");
}

TEST(ReadEscPos, EveryTableOfEscT) {
  // Each standard table read from its ESC t number; the bytes as Python's codecs encode the
  // text.
  const struct {
    uint8_t n;
    std::string bytes, text;
  } cases[] = {
      {0, "Caf\x82 \x9c", "Café £"},
      {1, "\xb6\xde\xb1", "ｶﾞｱ"},
      {2,
       "\xa5"
       "and\xa3 \xb8",
       "Ñandú ©"},
      {3, "A\x87\x84o", "Ação"},
      {4,
       "Qu\x82"
       "bec \x86",
       "Québec ¶"},
      {5,
       "Sm\x9brbr\x9b"
       "d",
       "Smørbrød"},
      {13, "\x9ei\x9fli", "Şişli"},
      {14, "\x89\x98\xa2\xe3", "Καλή"},
      {15, "\xca\xe1\xeb\xde", "Καλή"},
      {16, "Caf\xe9 \x80", "Café €"},
      {17, "\x8f\xe0\xa8\xa2\xa5\xe2", "Привет"},
      {18,
       "\x9d\xa2"
       "d\xab",
       "Łódź"},
      {19, "Caf\x82 \xd5", "Café €"},
      {33, "R\x8cga", "Rīga"},
      {34, "\xdd\xe1\xb7\xeb\xa8\xe5", "Привет"},
      {36, "\x99\x8c\x85\x8d", "שלום"},
      {37, "\xd3\xef \xb3", "\ufeb3\ufee1 \u0663"},
      {39,
       "\xa3\xf3"
       "d\xbc",
       "Łódź"},
      {40, "\xa4 \xbcuvre", "€ Œuvre"},
      {45,
       "\xa3\xf3"
       "d\x9f",
       "Łódź"},
      {46, "\xcf\xf0\xe8\xe2\xe5\xf2", "Привет"},
      {47, "\xca\xe1\xeb\xde", "Καλή"},
      {48, "\xdei\xfeli", "Şişli"},
      {51, "R\xeega", "Rīga"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.n));
    // After ESC @ the printer is back at its power-on table, PC437, where 0x82 is "é".
    ReadDocument r = ReadEscPos("\x1bt"s + static_cast<char>(c.n) + c.bytes + "\n\x1b@\x82\n"s);
    EXPECT_THAT(shown(r), ElementsAre("text [" + c.text + "]", "text [é]"));
    EXPECT_THAT(r.Notes, ElementsAre());
  }
  // A number outside the list: its letters beyond ASCII show as "?", with a note.
  ReadDocument unknown = ReadEscPos(
      "\x1bt\x06"
      "a\xb6\n"s);
  EXPECT_THAT(shown(unknown), ElementsAre("text [a?]"));
  EXPECT_THAT(unknown.Notes, ElementsAre(HasSubstr("code table 6")));
}

}  // namespace
}  // namespace escpos
