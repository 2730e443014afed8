/*
 * Decodes arbitrary bytes as a config file, sanitizes the result and traps if a setting is out of
 * range or cannot be encoded again.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto c = config::decodeConfigFile(std::string_view(reinterpret_cast<const char*>(data), size));
  // Rejecting malformed input is a valid outcome; only decoded configs are checked.
  if (!c) return 0;
  config::Config s = config::sanitize(*c);
  // The invariants every other part relies on.
  if (s.LANPort < 1 || s.LANPort > 65535 || s.PollIntervalSec < 2 || s.PollIntervalSec > 60 ||
      s.DeviceUID.empty() || (s.UILang != "en" && s.UILang != "zh"))
    __builtin_trap();
  auto bytes = config::encodeConfigFile(s);
  if (!bytes) __builtin_trap();
  return 0;
}
