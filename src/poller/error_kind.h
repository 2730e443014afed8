// What kind of failure the last poll had, for people: the page and the tray explain a few
// failures in their own words and need not parse the agent's messages to tell them apart.
#pragma once

#include <string>
#include <string_view>

namespace poller {

// The store refused this PC's token (it was rotated or deleted there): only a new pairing
// code helps. Other refusals (a proxy eating the Authorization header, a REST API closed to
// visitors) are not this kind.
inline constexpr const char* kErrorTokenRefused = "token_refused";

// The kind of a poll error message; empty when it is none of the kinds above.
std::string pollErrorKind(std::string_view message);

}  // namespace poller
