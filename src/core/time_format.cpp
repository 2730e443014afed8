/*
 * Turns time points and durations into text. Both time-point functions go through time_t and
 * strftime into a fixed buffer, one in local time, the other in UTC. formatDuration uses integers
 * alone, picking units by magnitude and leaving decimal fractions to appendFrac.
 */
#include "core/time_format.h"

#include <cstdint>
#include <ctime>

#include "core/os.h"

namespace core {

std::string formatLocal(std::chrono::system_clock::time_point t, const char* format) {
  std::tm tm = os::localTime(std::chrono::system_clock::to_time_t(t));
  char buf[128];
  // GCC has no way to exempt a strftime wrapper's own parameter; the header's format attribute
  // checks the callers' literal formats instead.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  size_t n = std::strftime(buf, sizeof buf, format, &tm);
#pragma GCC diagnostic pop
  // strftime returns 0 when the text does not fit, which gives an empty string.
  return std::string(buf, n);
}

std::string formatRFC3339UTC(std::chrono::system_clock::time_point t) {
  std::tm tm = os::utcTime(std::chrono::system_clock::to_time_t(t));
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return std::string(buf, n);
}

namespace {
// Appends v / 10^prec with trailing zeros of the fraction dropped.
void appendFrac(std::string& out, uint64_t v, int prec) {
  uint64_t pow = 1;
  for (int i = 0; i < prec; ++i) pow *= 10;
  out += std::to_string(v / pow);
  uint64_t frac = v % pow;
  if (frac == 0) return;
  std::string digits(prec, '0');
  // Filled from the right so zeros after the point survive: 1050 with prec 3 gives "050", then
  // "1.05".
  for (int i = prec - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + frac % 10);
    frac /= 10;
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  out += "." + digits;
}
}  // namespace

std::string formatDuration(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  std::string out;
  // Negating the lowest int64_t directly would overflow, so 1 is added before negating and again
  // after, unsigned.
  uint64_t u = ns < 0 ? static_cast<uint64_t>(-(ns + 1)) + 1 : static_cast<uint64_t>(ns);
  if (ns < 0) out += "-";
  if (u < 1000000000ULL) {
    if (u < 1000ULL) {
      out += std::to_string(u) + "ns";
    } else if (u < 1000000ULL) {
      appendFrac(out, u, 3);
      out += "\xC2\xB5s";
    } else {
      appendFrac(out, u, 6);
      out += "ms";
    }
    return out;
  }
  uint64_t totalSec = u / 1000000000ULL;
  uint64_t fracNs = u % 1000000000ULL;
  uint64_t hours = totalSec / 3600, mins = (totalSec / 60) % 60, secs = totalSec % 60;
  if (hours) out += std::to_string(hours) + "h";
  // Zero minutes still show after hours: 3605 s is "1h0m5s".
  if (hours || mins) out += std::to_string(mins) + "m";
  // 90.5 s leaves 30500000000 here, written "30.5".
  appendFrac(out, secs * 1000000000ULL + fracNs, 9);
  out += "s";
  return out;
}

}  // namespace core
