#include "escpos/reader.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "core/text.h"
#include "gdi/barcode.h"

namespace escpos {
namespace {

constexpr uint8_t LF = 0x0A, HT = 0x09, ESC = 0x1B, GS = 0x1D, FS = 0x1C, DLE = 0x10;
constexpr size_t kMaxNotes = 20;

struct Style {
  int align = 0;  // 0 left, 1 centre, 2 right
  bool bold = false;
  bool underline = false;
  bool invert = false;
  int width = 1, height = 1;  // character magnification
};

std::string_view alignName(int a) {
  return a == 1 ? "center" : a == 2 ? "right" : "left";
}

std::string scaleName(const Style& s) {
  if (s.width >= 2 && s.height >= 2) return "2x2";
  if (s.height >= 2) return "1x2";
  if (s.width >= 2) return "2x1";
  return "1x1";
}

std::string hex(uint8_t b) {
  const char* d = "0123456789ABCDEF";
  return std::string("0x") + d[b >> 4] + d[b & 15];
}

std::string commandName(uint8_t lead, uint8_t c) {
  std::string name = lead == ESC ? "ESC" : lead == GS ? "GS" : lead == FS ? "FS" : "DLE";
  name += ' ';
  if (c > 0x20 && c < 0x7F)
    name += static_cast<char>(c);
  else
    name += hex(c);
  return name;
}

// One-bit dots, top row first, 1 for black.
struct Dots {
  int64_t w = 0, h = 0;
  std::vector<uint8_t> px;
  void addRows(int64_t width, int64_t rows) {
    if (width > w) {
      std::vector<uint8_t> wider(static_cast<size_t>(width * h), 0);
      for (int64_t y = 0; y < h; ++y) std::copy_n(px.begin() + y * w, w, wider.begin() + y * width);
      px = std::move(wider);
      w = width;
    }
    h += rows;
    px.resize(static_cast<size_t>(w * h), 0);
  }
  void set(int64_t x, int64_t y) {
    if (x >= 0 && x < w && y >= 0 && y < h) px[static_cast<size_t>(y * w + x)] = 1;
  }
};

gdi::BGRBitmapPtr toBitmap(const Dots& d) {
  auto bmp = std::make_shared<gdi::BGRBitmap>();
  bmp->Width = d.w;
  bmp->Height = d.h;
  bmp->Stride = (3 * d.w + 3) / 4 * 4;
  bmp->Pixels.assign(static_cast<size_t>(bmp->Stride * d.h), 0xFF);
  for (int64_t y = 0; y < d.h; ++y) {
    uint8_t* row = bmp->Pixels.data() + (d.h - 1 - y) * bmp->Stride;  // bottom-up
    for (int64_t x = 0; x < d.w; ++x)
      if (d.px[static_cast<size_t>(y * d.w + x)]) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = 0;
    for (int64_t x = 3 * d.w; x < bmp->Stride; ++x) row[x] = 0;  // row padding is zero
  }
  return bmp;
}

std::string symbologyName(int m) {
  switch (m) {
    case 0:
    case 65:
      return "UPC-A";
    case 1:
    case 66:
      return "UPC-E";
    case 2:
    case 67:
      return "EAN-13";
    case 3:
    case 68:
      return "EAN-8";
    case 4:
    case 69:
      return "Code 39";
    case 5:
    case 70:
      return "ITF";
    case 6:
    case 71:
      return "Codabar";
    case 72:
      return "Code 93";
    case 73:
    case 79:
      return "Code 128";
    case 74:
      return "GS1-128";
  }
  return "GS1 DataBar";
}

// Code 128 data as the printer takes it: "{A", "{B", "{C" choose the code set ("{{" is a
// brace), and in set C every byte is two digits. Function codes carry no text.
std::string code128Text(std::string_view data) {
  if (data.empty() || data[0] != '{') return std::string(data);
  std::string out;
  char set = 'B';
  for (size_t i = 0; i < data.size(); ++i) {
    const auto b = static_cast<uint8_t>(data[i]);
    if (b == '{' && i + 1 < data.size()) {
      const char next = data[++i];
      if (next == 'A' || next == 'B' || next == 'C') {
        set = next;
      } else if (next == '{') {
        out += '{';
      } else if (next == 'S') {
        // Shift: one character of the other of A and B; both read as themselves here.
      }
      continue;
    }
    if (set == 'C') {
      if (b < 100) {
        out += static_cast<char>('0' + b / 10);
        out += static_cast<char>('0' + b % 10);
      }
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

// Lengths, command bytes included, of the commands that change nothing a picture shows (line
// spacing, fonts, character sets, margins, drawer pulses, paper sensors...); 0 for others.
size_t fixedLength(uint8_t lead, uint8_t c) {
  struct Group {
    uint8_t lead;
    size_t length;
    std::string_view commands;
  };
  static constexpr Group kGroups[] = {
      {ESC, 2, "2<LSv"},      {ESC, 3, " %3=?KMRTUVeru{k"},
      {ESC, 4, "$\\Bcf"},     {ESC, 5, "p"},
      {ESC, 10, "W"},         {GS, 2, ":c"},
      {GS, 3, "IabfjrwETZ/"}, {GS, 4, "LWP$\\A"},
      {GS, 5, "^"},           {FS, 3, "!-CW"},
      {FS, 4, "Sp"},          {FS, 76, "2"},
  };
  for (const Group& g : kGroups)
    if (g.lead == lead && g.commands.find(static_cast<char>(c)) != std::string_view::npos)
      return g.length;
  return 0;
}

class Reader {
 public:
  Reader(std::string_view in, const ReadOptions& o) : in_(in), opt_(o) {
    table_ = o.DefaultTable;
    narrow_ = o.PaperWidthMM == 58;
    contentDots_ = narrow_ ? 384 : 576;
  }

  ReadDocument run() {
    while (i_ < in_.size() && !full_) step();
    endLine(false);
    flushDots();
    emitBlanks();
    if (!out_.Notes.empty()) {
      std::string text = "Not shown:";
      for (const std::string& n : out_.Notes) text += " " + n + ".";
      ops_.push_back({.Op = "text", .Text = text, .Align = "left", .Scale = "1x1", .Box = true});
    }
    gdi::Document& d = out_.Doc;
    d.Version = 1;
    d.PaperSize = narrow_ ? "58mm" : "80mm";
    d.PaperWidthMM = narrow_ ? 58 : 80;
    // The printable width of the roll (72 or 48 mm of 576 or 384 dots), centred.
    d.MarginMM = narrow_ ? 5 : 4;
    d.CharsPerLine = narrow_ ? 32 : 48;  // Font A, 12 dots a character
    d.Locale = opt_.DefaultTable == CodeTable::GB18030 ? "zh" : "en";
    d.Copies.push_back({.CopyIndex = 1, .Ops = std::move(ops_)});
    d = d.Normalize();
    return std::move(out_);
  }

 private:
  size_t left() const { return in_.size() - i_; }
  uint8_t at(size_t k) const { return static_cast<uint8_t>(in_[i_ + k]); }

  void note(std::string text) {
    if (std::find(out_.Notes.begin(), out_.Notes.end(), text) != out_.Notes.end()) return;
    if (out_.Notes.size() < kMaxNotes) out_.Notes.push_back(std::move(text));
  }
  // A command whose parameters run past the end: nothing more can be read.
  void cutOff(const std::string& name) {
    note("the last command (" + name + ") is cut off");
    i_ = in_.size();
  }
  // Skips a command of n bytes in all; false when the bytes end first.
  bool skip(size_t n, const std::string& name) {
    if (left() < n) {
      cutOff(name);
      return false;
    }
    i_ += n;
    return true;
  }

  void push(gdi::IROp op) {
    if (ops_.size() >= kMaxOps) {
      if (!full_) note("the rest of the receipt (more than " + std::to_string(kMaxOps) + " lines)");
      full_ = true;
      return;
    }
    ops_.push_back(std::move(op));
  }

  // ---- text ----

  void decodeRun() {
    if (run_.empty()) return;
    if (kanji_) {
      line_ += decodeText(run_, CodeTable::GB18030);
    } else if (!tableKnown_) {
      for (char c : run_) line_ += static_cast<uint8_t>(c) < 0x80 ? c : '?';
    } else if (table_ == CodeTable::Utf8) {
      // Malformed UTF-8 becomes U+FFFD, so the text stays valid wherever it goes.
      for (size_t k = 0; k < run_.size();) core::appendUtf8(line_, core::decodeRune(run_, k));
    } else {
      line_ += decodeText(run_, table_);
    }
    run_.clear();
  }

  // A line takes the style of its first letter. Blanks before it (encoders centre text with
  // them) are counted in columns and kept as blanks of the letter's width, so the text keeps
  // its place when it is larger than they were.
  void textByte(uint8_t b) {
    if (!lineOpen_) {
      flushDots();
      lineOpen_ = true;
      leadColumns_ = 0;
      lineStyle_ = style_;
    }
    const bool blank = b == ' ' || b == HT;
    if (!lettered_) {
      if (blank) {
        leadColumns_ = b == HT ? (leadColumns_ / 8 + 1) * 8 : leadColumns_ + style_.width;
        return;
      }
      lettered_ = true;
      lineStyle_ = style_;
      line_.append(static_cast<size_t>((leadColumns_ + style_.width / 2) / style_.width), ' ');
    }
    if (b == HT) {
      decodeRun();
      const size_t cols = core::codePoints(line_).size();
      line_.append(8 - cols % 8, ' ');
      return;
    }
    run_ += static_cast<char>(b);
  }

  // The end of a printed line (line feed, feed or anything that prints the buffer first).
  void endLine(bool feed) {
    decodeRun();
    const bool blank = core::trim(line_).empty();
    if (!blank) {
      emitBlanks();
      push({.Op = "text",
            .Text = line_,
            .Align = std::string(alignName(lineStyle_.align)),
            .Scale = scaleName(lineStyle_),
            .Bold = lineStyle_.bold,
            .Invert = lineStyle_.invert,
            .Underline = lineStyle_.underline,
            .Mono = true});
    } else if (feed && !dots_.h) {
      ++blankLines_;
    }
    line_.clear();
    lineOpen_ = false;
    lettered_ = false;
  }

  // Blank lines become spacers: a spacer line is half a text line plus a gap.
  void emitBlanks() {
    int64_t halves = (3 * blankLines_ + 1) / 2;
    blankLines_ = 0;
    while (halves > 0 && !full_) {
      const int64_t n = std::min<int64_t>(halves, 5);
      push({.Op = "spacer", .Lines = n});
      halves -= n;
    }
  }

  // Prints what is in the line buffer before a graphic or a cut.
  void beforeGraphic() {
    if (lineOpen_) endLine(false);
    flushDots();
    emitBlanks();
  }

  // ---- pictures ----

  // Rows of a picture w dots wide that still fit the budget.
  int64_t rowsWithinBudget(int64_t w, int64_t rows) {
    if (w <= 0) return 0;
    const int64_t fit = (kMaxPictureDots - dotsUsed_) / w;
    if (fit < rows) note("pictures beyond " + std::to_string(kMaxPictureDots) + " dots");
    return std::clamp<int64_t>(fit, 0, rows);
  }

  void addPicture(const Dots& d, int align) {
    if (d.w <= 0 || d.h <= 0) return;
    dotsUsed_ += d.w * d.h;
    const size_t n = out_.Pictures.size();
    out_.Pictures.push_back(toBitmap(d));
    // Drawn dot for dot: the box is the picture's own size in the printer's dots.
    const int64_t pct = std::clamp<int64_t>((d.w * 100 + contentDots_ - 1) / contentDots_, 1, 100);
    push({.Op = "image",
          .Align = std::string(alignName(align)),
          .URL = std::string(kPictureURLPrefix) + std::to_string(n),
          .MaxWidthPct = pct,
          .MaxHeightPx = std::max<int64_t>(1, (d.h * 96 + 101) / 203)});
  }

  void flushDots() {
    if (dots_.h == 0) return;
    Dots d = std::move(dots_);
    dots_ = Dots{};
    addPicture(d, dotsAlign_);
  }

  // GS v 0 m xL xH yL yH d1...dk
  void rasterImage() {
    if (left() < 8) return cutOff("GS v 0");
    const int m = at(3);
    const int64_t bytesPerRow = at(4) | (at(5) << 8), rows = at(6) | (at(7) << 8);
    i_ += 8;
    const int64_t total = bytesPerRow * rows;
    const int64_t present = std::min<int64_t>(total, static_cast<int64_t>(left()));
    const int sx = (m & 1) ? 2 : 1, sy = (m & 2) ? 2 : 1;
    beforeGraphic();
    if (present < total) {
      note("a raster image of " + std::to_string(bytesPerRow * 8) + " x " + std::to_string(rows) +
           " dots is cut short: " + std::to_string(present) + " of " + std::to_string(total) +
           " bytes are there");
    }
    if (bytesPerRow > 0 && present > 0) {
      const int64_t srcW = std::min<int64_t>(bytesPerRow * 8, kMaxPictureWidthDots / sx);
      const int64_t w = srcW * sx;
      const int64_t haveRows = (present + bytesPerRow - 1) / bytesPerRow;
      const int64_t keep = rowsWithinBudget(w, haveRows * sy) / sy;
      Dots d;
      d.addRows(w, keep * sy);
      for (int64_t y = 0; y < keep; ++y) {
        for (int64_t x = 0; x < srcW; ++x) {
          const int64_t k = y * bytesPerRow + x / 8;
          if (k >= present || !((at(static_cast<size_t>(k)) >> (7 - x % 8)) & 1)) continue;
          for (int dy = 0; dy < sy; ++dy)
            for (int dx = 0; dx < sx; ++dx) d.set(x * sx + dx, y * sy + dy);
        }
      }
      addPicture(d, style_.align);
    }
    i_ += static_cast<size_t>(present);
  }

  // ESC * m nL nH d1...dk: one band of columns, 8 or 24 dots tall; bands printed one under
  // the other make one picture.
  void bitImage() {
    if (left() < 5) return cutOff("ESC *");
    const int m = at(2);
    const int64_t cols = at(3) | (at(4) << 8);
    if (m != 0 && m != 1 && m != 32 && m != 33) {
      note("bit images of mode " + std::to_string(m));
      i_ += 5;
      return;
    }
    const int bytesPerCol = m >= 32 ? 3 : 1;
    // Single density doubles each dot across; 8-dot bands are a third of the resolution down.
    const int sx = (m == 0 || m == 32) ? 2 : 1, sy = m < 32 ? 3 : 1;
    i_ += 5;
    const int64_t total = cols * bytesPerCol;
    const int64_t present = std::min<int64_t>(total, static_cast<int64_t>(left()));
    if (present < total) note("a bit image band is cut short");
    if (lineOpen_) endLine(false);
    emitBlanks();
    const int64_t srcW = std::min<int64_t>(cols, kMaxPictureWidthDots / sx);
    const int64_t bandH = 8 * bytesPerCol * sy;
    const int64_t w = std::max(srcW * sx, dots_.w);
    if (srcW > 0 && rowsWithinBudget(w, dots_.h + bandH) == dots_.h + bandH) {
      const int64_t top = dots_.h;
      if (top == 0) dotsAlign_ = style_.align;  // bands take the alignment of the first
      dots_.addRows(w, bandH);
      for (int64_t x = 0; x < srcW; ++x) {
        for (int b = 0; b < bytesPerCol; ++b) {
          const int64_t k = x * bytesPerCol + b;
          if (k >= present) continue;
          const uint8_t v = at(static_cast<size_t>(k));
          for (int bit = 0; bit < 8; ++bit) {
            if (!((v >> (7 - bit)) & 1)) continue;
            const int64_t y = top + (b * 8 + bit) * sy;
            for (int dy = 0; dy < sy; ++dy)
              for (int dx = 0; dx < sx; ++dx) dots_.set(x * sx + dx, y + dy);
          }
        }
      }
    }
    i_ += static_cast<size_t>(present);
  }

  // ---- codes ----

  void barcode(int m, std::string data) {
    beforeGraphic();
    const std::string name = symbologyName(m);
    std::string value = (m == 73) ? code128Text(data) : data;
    const bool printable = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
      return static_cast<uint8_t>(c) >= 0x20 && static_cast<uint8_t>(c) < 0x7F;
    });
    if ((m == 73 || m == 79) && printable) {
      push({.Op = "barcode",
            .Align = std::string(alignName(style_.align)),
            .Value = value,
            .Caption = hri_ ? value : "",
            .Size = barHeight_ < 80    ? "sm"
                    : barHeight_ > 140 ? "lg"
                                       : ""});
      return;
    }
    // Our encoder draws Code 128 only: another symbology is shown as its value, framed, rather
    // than as bars a scanner would read as a different code.
    std::string shown;
    for (size_t k = 0; k < value.size();) core::appendUtf8(shown, core::decodeRune(value, k));
    push({.Op = "text",
          .Text = name + " " + shown,
          .Align = std::string(alignName(style_.align)),
          .Scale = "1x1",
          .Box = true,
          .Mono = true});
  }

  // GS k m d1...dk NUL, or GS k m n d1...dn
  void gsK() {
    if (left() < 3) return cutOff("GS k");
    const int m = at(2);
    if (m <= 6) {
      const size_t end = in_.find('\0', i_ + 3);
      if (end == std::string_view::npos) return cutOff("GS k");
      std::string data(in_.substr(i_ + 3, end - i_ - 3));
      i_ = end + 1;
      return barcode(m, std::move(data));
    }
    if (left() < 4) return cutOff("GS k");
    const size_t n = at(3);
    if (left() < 4 + n) return cutOff("GS k");
    std::string data(in_.substr(i_ + 4, n));
    i_ += 4 + n;
    barcode(m, std::move(data));
  }

  // GS ( k pL pH cn fn ...: two-dimensional codes; QR (cn 49) is stored, then printed.
  void gsParenK(std::string_view p) {
    if (p.size() < 2) return;
    const auto cn = static_cast<uint8_t>(p[0]), fn = static_cast<uint8_t>(p[1]);
    if (cn != 49) {
      note("two-dimensional codes other than QR");
      return;
    }
    if (fn == 67 && p.size() >= 3) qrModule_ = static_cast<uint8_t>(p[2]);
    // fn 69: error correction 48 to 51 (L, M, Q, H); other values leave the level as it was.
    if (fn == 69 && p.size() >= 3 && static_cast<uint8_t>(p[2]) >= 48 &&
        static_cast<uint8_t>(p[2]) <= 51)
      qrLevel_ = static_cast<gdi::QRLevel>(static_cast<uint8_t>(p[2]) - 48);
    if (fn == 80 && p.size() >= 3) qrData_ = std::string(p.substr(3));
    if (fn == 81) {
      beforeGraphic();
      if (qrData_.empty()) return;
      // The printer prints nothing for data no QR code holds; neither does the picture.
      if (qrData_.size() > gdi::qrCapacity(qrLevel_)) {
        note("a QR code of " + std::to_string(qrData_.size()) + " bytes (more than the " +
             std::to_string(gdi::qrCapacity(qrLevel_)) + " a QR code holds at level " +
             std::string(gdi::qrLevelName(qrLevel_)) + ")");
        return;
      }
      push({.Op = "qr",
            .Align = std::string(alignName(style_.align)),
            .Value = qrData_,
            .Size = qrModule_ <= 3   ? "sm"
                    : qrModule_ >= 7 ? "lg"
                                     : "",
            .Level = std::string(gdi::qrLevelName(qrLevel_))});
    }
  }

  // ---- commands ----

  void cut() {
    beforeGraphic();
    push({.Op = "divider", .Pattern = "dashed"});
  }

  void unknown(uint8_t lead, uint8_t c) {
    note("unknown command " + commandName(lead, c));
    i_ += 2;
  }

  void feedLines(int64_t n) {
    decodeRun();
    if (lineOpen_ && !core::trim(line_).empty()) {
      endLine(true);
      --n;
    } else if (lineOpen_) {
      endLine(false);
    }
    if (!dots_.h) blankLines_ += std::max<int64_t>(0, n);
  }

  // The one parameter byte of a three-byte command.
  std::optional<uint8_t> param(const std::string& name) {
    if (left() < 3) {
      cutOff(name);
      return std::nullopt;
    }
    const uint8_t v = at(2);
    i_ += 3;
    return v;
  }

  // Skips a command of a fixed length that changes nothing shown; false when c is not one.
  bool skipFixed(uint8_t lead, uint8_t c, const std::string& name) {
    const size_t n = fixedLength(lead, c);
    if (n == 0) return false;
    (void)skip(n, name);
    return true;
  }

  void escCommand() {
    if (left() < 2) return cutOff("ESC");
    const uint8_t c = at(1);
    const std::string name = commandName(ESC, c);
    switch (c) {
      case '@':
        i_ += 2;
        style_ = Style{};
        table_ = opt_.DefaultTable;
        tableKnown_ = true;
        kanji_ = false;
        return;
      case 'a':
        if (auto v = param(name)) style_.align = (*v % 48) <= 2 ? *v % 48 : 0;
        return;
      case 'E':
      case 'G':
        if (auto v = param(name)) style_.bold = *v & 1;
        return;
      case '-':
        if (auto v = param(name)) style_.underline = (*v % 48) != 0;
        return;
      case '!':
        if (auto v = param(name)) {
          style_.bold = *v & 0x08;
          style_.height = (*v & 0x10) ? 2 : 1;
          style_.width = (*v & 0x20) ? 2 : 1;
          style_.underline = *v & 0x80;
        }
        return;
      case 't':
        if (auto v = param(name)) {
          decodeRun();
          if (auto t = tableForEscT(*v)) {
            table_ = *t;
            tableKnown_ = true;
          } else {
            tableKnown_ = false;
            note("code table " + std::to_string(*v) + " (its letters beyond ASCII show as ?)");
          }
        }
        return;
      case 'd':
        if (auto v = param(name)) feedLines(*v);
        return;
      case 'J':
        if (auto v = param(name)) feedLines((*v + 15) / 30);  // dots; a line is about 30
        return;
      case 'i':
      case 'm':
        i_ += 2;
        return cut();
      case '*':
        return bitImage();
      case 'D': {  // tab positions, up to 32, ended by NUL
        size_t k = 2;
        while (k < left() && k < 35 && at(k) != 0) ++k;
        if (k >= left()) return cutOff(name);
        i_ += k + 1;
        return;
      }
      case 'Z': {  // ESC Z m n k dL dH data: another way to print a QR code
        if (left() < 7) return cutOff(name);
        const size_t n = at(5) | (at(6) << 8);
        note("two-dimensional codes sent with ESC Z");
        (void)skip(7 + n, name);
        return;
      }
      case '(': {
        if (left() < 5) return cutOff(name);
        (void)skip(5 + (at(3) | (at(4) << 8)), name);
        return;
      }
      case '&': {  // ESC & y c1 c2 [x d1...d(y*x)]...: user-defined characters
        if (left() < 5) return cutOff(name);
        const size_t y = at(2), count = at(4) >= at(3) ? at(4) - at(3) + 1u : 0u;
        size_t k = 5;
        for (size_t ch = 0; ch < count; ++ch) {
          if (k >= left()) return cutOff(name);
          k += 1 + y * at(k);
        }
        note("user-defined characters");
        (void)skip(k, name);
        return;
      }
    }
    if (!skipFixed(ESC, c, name)) unknown(ESC, c);
  }

  void gsCommand() {
    if (left() < 2) return cutOff("GS");
    const uint8_t c = at(1);
    const std::string name = commandName(GS, c);
    switch (c) {
      case '!':
        if (auto v = param(name)) {
          style_.width = ((*v >> 4) & 7) + 1;
          style_.height = (*v & 7) + 1;
        }
        return;
      case 'B':
        if (auto v = param(name)) style_.invert = *v & 1;
        return;
      case 'h':
        if (auto v = param(name)) barHeight_ = *v;
        return;
      case 'H':
        if (auto v = param(name)) hri_ = (*v % 48) != 0;
        return;
      case 'V': {
        if (left() < 3) return cutOff(name);
        const uint8_t m = at(2);
        const bool withFeed = m == 65 || m == 66 || m == 97 || m == 98 || m == 103 || m == 104;
        if (!skip(withFeed ? 4 : 3, name)) return;
        return cut();
      }
      case 'k':
        return gsK();
      case 'v':
        if (left() >= 3 && at(2) == '0') return rasterImage();
        return unknown(GS, c);
      case '(': {
        if (left() < 5) return cutOff(name);
        const uint8_t fn = at(2);
        const size_t n = at(3) | (at(4) << 8);
        const size_t have = std::min(n, left() - 5);
        std::string_view p = in_.substr(i_ + 5, have);
        i_ += 5 + have;
        if (have < n) {
          note("the last command (" + name + " " + std::string(1, char(fn)) + ") is cut off");
          return;
        }
        if (fn == 'k')
          gsParenK(p);
        else if (fn == 'L')
          note("graphics sent with GS ( L");
        return;
      }
      case '8': {  // GS 8 L p1 p2 p3 p4 ...: graphics with a four-byte length
        if (left() < 7) return cutOff(name);
        const uint64_t n =
            uint64_t(at(3)) | uint64_t(at(4)) << 8 | uint64_t(at(5)) << 16 | uint64_t(at(6)) << 24;
        note("graphics sent with GS 8 L");
        if (n > left() - 7) return cutOff(name);
        i_ += 7 + n;
        return;
      }
      case '*': {  // GS * x y d1...d(x*y*8): a downloaded bit image
        if (left() < 4) return cutOff(name);
        note("downloaded bit images");
        (void)skip(4 + size_t(at(2)) * at(3) * 8, name);
        return;
      }
    }
    if (!skipFixed(GS, c, name)) unknown(GS, c);
  }

  void fsCommand() {
    if (left() < 2) return cutOff("FS");
    const uint8_t c = at(1);
    const std::string name = commandName(FS, c);
    switch (c) {
      case '&':
        decodeRun();
        kanji_ = true;
        i_ += 2;
        return;
      case '.':
        decodeRun();
        kanji_ = false;
        i_ += 2;
        return;
      case '(':
        if (left() < 5) return cutOff(name);
        (void)skip(5 + (at(3) | (at(4) << 8)), name);
        return;
    }
    if (!skipFixed(FS, c, name)) unknown(FS, c);
  }

  void dleCommand() {
    if (left() < 2) return cutOff("DLE");
    const uint8_t c = at(1);
    if (c == 0x04 || c == 0x05) {
      (void)skip(3, commandName(DLE, c));
    } else if (c == 0x14) {
      (void)skip(5, commandName(DLE, c));
    } else {
      i_ += 1;  // a lone DLE is just a control byte
    }
  }

  void step() {
    const uint8_t b = at(0);
    switch (b) {
      case LF:
        ++i_;
        if (lineOpen_ || !dots_.h) endLine(true);
        return;
      case ESC:
        return escCommand();
      case GS:
        return gsCommand();
      case FS:
        return fsCommand();
      case DLE:
        return dleCommand();
      case HT:
        ++i_;
        return textByte(b);
    }
    ++i_;
    if (b >= 0x20) textByte(b);
    // Other control bytes (CR, NUL, FF...) print nothing on a roll.
  }

  std::string_view in_;
  size_t i_ = 0;
  ReadOptions opt_;
  bool narrow_ = false;
  int64_t contentDots_ = 576;
  ReadDocument out_;
  std::vector<gdi::IROp> ops_;
  bool full_ = false;

  Style style_, lineStyle_;
  CodeTable table_ = CodeTable::PC437;
  bool tableKnown_ = true;
  bool kanji_ = false;
  std::string line_, run_;
  bool lineOpen_ = false;
  bool lettered_ = false;    // the line has a letter (not only blanks)
  int64_t leadColumns_ = 0;  // columns of blanks before its first letter
  int64_t blankLines_ = 0;

  int barHeight_ = 162;
  bool hri_ = false;
  std::string qrData_;
  int qrModule_ = 3;
  gdi::QRLevel qrLevel_ = gdi::QRLevel::M;

  Dots dots_;
  int dotsAlign_ = 0;
  int64_t dotsUsed_ = 0;
};

}  // namespace

gdi::PictureLoader ReadDocument::Loader() const {
  return [pictures = Pictures](const std::string& url) -> core::Result<gdi::BGRBitmapPtr> {
    std::string_view u = url;
    size_t n = 0;
    if (core::startsWith(u, kPictureURLPrefix)) {
      u.remove_prefix(kPictureURLPrefix.size());
      auto [end, ec] = std::from_chars(u.data(), u.data() + u.size(), n);
      if (ec == std::errc() && end == u.data() + u.size() && n < pictures.size())
        return pictures[n];
    }
    return core::fail("no such picture: " + url);
  };
}

ReadDocument ReadEscPos(std::string_view bytes, const ReadOptions& options) {
  return Reader(bytes, options).run();
}

}  // namespace escpos
