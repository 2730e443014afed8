// The printer token at rest: encrypted with a per-user secret of the platform, written as
// "<marker><base64>" so that it is told apart from a plain token in hand-edited files.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace config {

// True when the stored value carries one of the protection markers (any platform's).
bool isProtectedToken(std::string_view stored);
// Plain token -> marked, encrypted text ("" stays "").
core::Result<std::string> protectToken(std::string_view plain);
// Marked text -> plain token; fails when this user on this machine cannot decrypt it.
core::Result<std::string> unprotectToken(std::string_view stored);

// Markers, shared by both platforms so that each recognises the other's values.
inline constexpr std::string_view kDpapiMarker = "kv-dpapi:";
inline constexpr std::string_view kSecretboxMarker = "kv-secretbox:";

}  // namespace config
