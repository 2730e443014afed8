// A busy store's own wait: a 429 or 503 answer with Retry-After (seconds, or an HTTP date)
// is waited out instead of the back-off, up to 10 minutes, and the poll error says so, which
// is how the wait reaches the poll loop and the page.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace poller {

inline constexpr std::chrono::seconds kRetryAfterCap{600};

// The wait a Retry-After value asks for, capped at kRetryAfterCap (a date in the past is no
// wait); nullopt when it is neither delay-seconds nor an IMF-fixdate ("Sun, 06 Nov 1994
// 08:49:37 GMT").
std::optional<std::chrono::seconds> parseRetryAfter(std::string_view value,
                                                    std::chrono::system_clock::time_point now);

// The note a poll error carries for such a wait (after its status, before the body, so a
// shortened message keeps it), and the wait read back from an error message.
std::string storeWaitNote(std::chrono::seconds wait);
std::optional<std::chrono::seconds> storeWaitOf(std::string_view message);

}  // namespace poller
