// Pairing codes: "KVPAIR:" (optional, any case) + base64 of {"v","url","token","name"}.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace config {

struct PairingPayload {
  int64_t Version = 0;
  std::string URL;
  std::string Token;
  std::string Name;
};

// On success the address has no trailing "/" and the texts are trimmed.
core::Result<PairingPayload> ParsePairingCode(std::string_view code);
// Standard then URL-safe alphabet, each padded then unpadded; the last attempt's error.
core::Result<std::string> decodeBase64Flexible(std::string_view text);

}  // namespace config
