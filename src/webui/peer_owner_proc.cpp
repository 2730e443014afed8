/*
 * Finds a connection's owner in the text of a kernel TCP table by comparing strings. Both
 * endpoints are first written in the kernel's hexadecimal form, then compared with the two address
 * columns of each line, and the uid is parsed from the first line that matches. Nothing here reads
 * files or keeps state; the caller passes a table of the right address family. A bad address, a
 * missing line and an unreadable uid all give the same empty result.
 */
#include <array>
#include <charconv>
#include <cstdint>

#include "webui/peer_owner.h"

namespace webui {

namespace {

// The kernel prints each 32-bit word of the address as the machine holds it in memory (so
// 127.0.0.1 is 0100007F on little-endian machines) and the port in plain hexadecimal.
std::optional<std::array<uint32_t, 4>> words(const std::string& ip) {
  std::array<uint8_t, 16> b{};
  size_t n = 0;
  if (ip.find(':') == std::string::npos) {
    std::string_view s = ip;
    for (int i = 0; i < 4; ++i) {
      unsigned v = 0;
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
      // from_chars fails when no digit comes first, so a name such as "localhost" ends here.
      if (ec != std::errc() || v > 255) return std::nullopt;
      b[n++] = static_cast<uint8_t>(v);
      s.remove_prefix(end - s.data());
      if (i < 3) {
        if (s.empty() || s.front() != '.') return std::nullopt;
        s.remove_prefix(1);
      }
    }
    if (!s.empty()) return std::nullopt;
  } else {
    // Expand "::" into the missing zero groups.
    std::string_view s = ip;
    // Groups after "::" are collected apart, as their place depends on how many follow. For
    // fe80::1:2, head is 1 and tail is 2, so the tail lands in groups 6 and 7 and groups 1 to 5
    // stay zero.
    std::array<uint16_t, 8> groups{};
    size_t head = 0, tail = 0;
    std::array<uint16_t, 8> tailGroups{};
    bool gap = false;
    while (!s.empty()) {
      if (s.substr(0, 2) == "::") {
        if (gap) return std::nullopt;
        gap = true;
        s.remove_prefix(2);
        continue;
      }
      if (s.front() == ':') s.remove_prefix(1);
      unsigned v = 0;
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
      if (ec != std::errc() || v > 0xFFFF) return std::nullopt;
      s.remove_prefix(end - s.data());
      if (gap) {
        if (tail >= 8) return std::nullopt;
        tailGroups[tail++] = static_cast<uint16_t>(v);
      } else {
        if (head >= 8) return std::nullopt;
        groups[head++] = static_cast<uint16_t>(v);
      }
    }
    // Without "::" all eight groups must be written out.
    if (head + tail > 8 || (!gap && head != 8)) return std::nullopt;
    for (size_t i = 0; i < tail; ++i) groups[8 - tail + i] = tailGroups[i];
    for (uint16_t g : groups) {
      b[n++] = static_cast<uint8_t>(g >> 8);
      b[n++] = static_cast<uint8_t>(g & 0xFF);
    }
  }
  std::array<uint32_t, 4> w{};
  for (size_t i = 0; i < n / 4; ++i) {
    uint32_t v = 0;
    // Memory order of the machine: the first byte lands in the low bits on little-endian.
    const uint8_t* p = &b[4 * i];
    const uint32_t one = 1;
    if (*reinterpret_cast<const uint8_t*>(&one) == 1)
      v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    else
      v = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
    w[i] = v;
  }
  if (n == 4) w[1] = w[2] = w[3] = 0;
  return w;
}

std::string procText(const Endpoint& e) {
  auto w = words(e.ip);
  if (!w) return {};
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  const size_t count = e.ip.find(':') == std::string::npos ? 1 : 4;
  for (size_t i = 0; i < count; ++i)
    for (int shift = 28; shift >= 0; shift -= 4) out += hex[((*w)[i] >> shift) & 15];
  out += ':';
  for (int shift = 12; shift >= 0; shift -= 4) out += hex[(e.port >> shift) & 15];
  return out;
}

std::string_view nextField(std::string_view& line) {
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  // With no space left, find returns npos and min takes the rest of the line. A used-up line
  // yields empty fields.
  const size_t end = std::min(line.size(), line.find(' '));
  std::string_view f = line.substr(0, end);
  line.remove_prefix(end);
  return f;
}

}  // namespace

std::optional<unsigned long> socketOwnerInProcNet(std::string_view table, const Endpoint& from,
                                                  const Endpoint& to) {
  const std::string want = procText(from), wantRemote = procText(to);
  // Two empty texts would otherwise equal the empty fields of a blank line.
  if (want.empty() || wantRemote.empty()) return std::nullopt;
  while (!table.empty()) {
    const size_t nl = std::min(table.size(), table.find('\n'));
    std::string_view line = table.substr(0, nl);
    // min covers a last line without a newline, where nl + 1 would pass the end.
    table.remove_prefix(std::min(table.size(), nl + 1));
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
    std::string_view f[8];
    for (auto& field : f) field = nextField(line);
    // The heading needs no special case, since its column names never equal an address text.
    if (f[1] != want || f[2] != wantRemote) continue;
    unsigned long uid = 0;
    auto [end, ec] = std::from_chars(f[7].data(), f[7].data() + f[7].size(), uid);
    // The whole field must be digits; a partly numeric one gives no owner instead of a wrong uid.
    if (ec != std::errc() || end != f[7].data() + f[7].size()) return std::nullopt;
    return uid;
  }
  return std::nullopt;
}

}  // namespace webui
