/*
 * Turns base64 text into bytes and back, for two alphabets that differ in their last two
 * characters. Decoding maps each character to six bits through a table built once per alphabet,
 * gathers the bits in an accumulator and writes a byte as soon as eight are there. A counter of
 * the place within the current group of four decides where padding may stand and whether the text
 * may end.
 */
#include "core/base64.h"

#include <array>

namespace core {

namespace {
const char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::array<int, 256> reverseTable(const char* alphabet) {
  std::array<int, 256> t;
  // -1 marks the bytes outside the alphabet, which the decoder refuses.
  t.fill(-1);
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
  return t;
}

Error illegalAt(size_t pos) {
  return Error("illegal base64 data at input byte " + std::to_string(pos));
}
}  // namespace

Result<std::string> base64Decode(std::string_view text, Base64Alphabet alphabet, bool padded) {
  static const auto stdTable = reverseTable(kStd);
  static const auto urlTable = reverseTable(kUrl);
  const auto& table = alphabet == Base64Alphabet::Standard ? stdTable : urlTable;

  // Positions refer to the input as given, line breaks included.
  // Written through a pointer into room for the most it can hold, then cut to size.
  std::string out(text.size() * 3 / 4 + 3, '\0');
  char* w = out.data();
  unsigned acc = 0;
  int bits = 0, quantum = 0, pads = 0;
  size_t lastPos = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n') continue;
    lastPos = i;
    if (c == '=') {
      if (!padded || quantum < 2) return fail(illegalAt(i));
      ++pads;
      ++quantum;
      if (quantum == 4) {
        quantum = 0;
        // Nothing but line breaks may follow the padding.
        for (size_t k = i + 1; k < text.size(); ++k)
          if (text[k] != '\r' && text[k] != '\n') return fail(illegalAt(k));
        break;
      }
      continue;
    }
    if (pads > 0) return fail(illegalAt(i));
    int v = table[c];
    if (v < 0) return fail(illegalAt(i));
    // Stale high bits may stay in acc, as the mask below drops them. For "aGk" the values are 26,
    // 6 and 36: after two of them acc is 1670 with 12 bits, giving 1670 >> 4 = 104, 'h'; the third
    // completes 'i'.
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    ++quantum;
    if (quantum == 4) quantum = 0;
    if (bits >= 8) {
      bits -= 8;
      *w++ = static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  if (padded) {
    // A finished group has wrapped quantum to 0. "aGk" fails at offset 2, its last character, but
    // "aG=" at 3, where the second '=' is due.
    if (quantum != 0) return fail(illegalAt(lastPos + (pads ? 1 : 0)));
  } else if (quantum == 1) {
    // One character holds six bits, too few for a byte.
    return fail(illegalAt(lastPos));
  }
  out.resize(static_cast<size_t>(w - out.data()));
  return out;
}

std::string base64Encode(std::string_view bytes, Base64Alphabet alphabet, bool padded) {
  const char* a = alphabet == Base64Alphabet::Standard ? kStd : kUrl;
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Written as i + 2 < size, since size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    out += a[(v >> 6) & 63];
    out += a[v & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    if (rest == 2) out += a[(v >> 6) & 63];
    if (padded) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

}  // namespace core
