/*
 * Turns a Retry-After value into a bounded wait and carries that wait inside an error message as
 * text. parseRetryAfter accepts whole seconds or an HTTP date; storeWaitNote writes the wait as a
 * note, and storeWaitOf finds it in a message again, so the two must keep sharing one lead and
 * tail. Both readers cap the result at kRetryAfterCap.
 */
#include "poller/retry_after.h"

#include <array>
#include <charconv>

namespace poller {

namespace {

constexpr std::string_view kNoteLead = " (the store asks to wait ";
constexpr std::string_view kNoteTail = " s)";

// Up to 18 digits fit in int64_t without overflow. The whole text must be used, so "30s" is
// refused, as are "" and "-5".
bool number(std::string_view s, int64_t& out) {
  if (s.empty() || s.size() > 18) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size() && out >= 0;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  // January and February count as months 10 and 11 of the year before, which puts the leap day
  // last. For 2000-03-01, era is 5 and doe is 0, giving 5 * 146097 - 719468 = 11017.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// "Sun, 06 Nov 1994 08:49:37 GMT" as seconds since 1970.
std::optional<int64_t> imfFixdate(std::string_view s) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (s.size() != 29 || s[3] != ',' || s[4] != ' ' || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' ||
      s[19] != ':' || s[22] != ':' || s.substr(25) != " GMT")
    return std::nullopt;
  int64_t day, year, hh, mm, ss;
  if (!number(s.substr(5, 2), day) || !number(s.substr(12, 4), year) ||
      !number(s.substr(17, 2), hh) || !number(s.substr(20, 2), mm) || !number(s.substr(23, 2), ss))
    return std::nullopt;
  int64_t month = 0;
  for (size_t i = 0; i < kMonths.size(); ++i)
    if (s.substr(8, 3) == kMonths[i]) month = static_cast<int64_t>(i) + 1;
  if (month == 0 || day < 1 || day > 31 || hh > 23 || mm > 59 || ss > 60) return std::nullopt;
  return daysFromCivil(year, month, day) * 86400 + hh * 3600 + mm * 60 + ss;
}

}  // namespace

std::optional<std::chrono::seconds> parseRetryAfter(std::string_view value,
                                                    std::chrono::system_clock::time_point now) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  int64_t wait = 0;
  if (!number(value, wait)) {
    auto at = imfFixdate(value);
    if (!at) return std::nullopt;
    const int64_t nowSec =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // A date already past gives no wait instead of a negative one.
    wait = *at > nowSec ? *at - nowSec : 0;
  }
  return std::min(std::chrono::seconds(wait), kRetryAfterCap);
}

std::string storeWaitNote(std::chrono::seconds wait) {
  return std::string(kNoteLead) + std::to_string(wait.count()) + std::string(kNoteTail);
}

// Reads the first note in the message: "poll HTTP 503 (the store asks to wait 30 s): busy" gives
// 30.
std::optional<std::chrono::seconds> storeWaitOf(std::string_view message) {
  size_t lead = message.find(kNoteLead);
  if (lead == std::string_view::npos) return std::nullopt;
  message.remove_prefix(lead + kNoteLead.size());
  size_t tail = message.find(kNoteTail);
  if (tail == std::string_view::npos) return std::nullopt;
  int64_t wait = 0;
  if (!number(message.substr(0, tail), wait)) return std::nullopt;
  return std::min(std::chrono::seconds(wait), kRetryAfterCap);
}

}  // namespace poller
