// Time and duration texts as people and the store see them.
#pragma once

#include <chrono>
#include <string>

namespace core {

// strftime of the local wall-clock time; the compiler checks the callers' formats.
[[gnu::format(strftime, 2, 0)]] std::string formatLocal(std::chrono::system_clock::time_point t,
                                                        const char* format);
// RFC 3339 in UTC, whole seconds: 2025-03-07T14:05:09Z.
std::string formatRFC3339UTC(std::chrono::system_clock::time_point t);
// Go's duration text: "0s", "350ms", "1.5s", "10s", "1m0s", "1h2m3s".
std::string formatDuration(std::chrono::nanoseconds d);

}  // namespace core
