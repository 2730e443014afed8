// Strict base64: each decoder accepts only its own alphabet and padding rule.
// Carriage returns and line feeds are skipped, as pasted codes often carry them.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace core {

enum class Base64Alphabet { Standard, UrlSafe };

Result<std::string> base64Decode(std::string_view text, Base64Alphabet alphabet, bool padded);
std::string base64Encode(std::string_view bytes, Base64Alphabet alphabet = Base64Alphabet::Standard,
                         bool padded = true);

}  // namespace core
