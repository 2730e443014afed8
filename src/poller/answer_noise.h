// A poll answer with text around its JSON: PHP printing a Deprecated, Notice or Warning
// before the plugin's answer (display_errors on), or a caching plugin adding its
// "<!-- cached -->" comment after it.
#pragma once

#include <optional>
#include <string_view>

namespace poller {

// The one JSON object inside body (its first "{" to the matching "}") when everything around
// it is only white space, HTML comments or PHP message lines; nullopt otherwise, and for a
// body that is JSON already.
std::optional<std::string_view> jsonInsideNoise(std::string_view body);

}  // namespace poller
