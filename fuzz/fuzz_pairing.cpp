/*
 * Feeds arbitrary bytes to the pairing-code parser and traps when a successful result lacks its
 * URL or token.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/pairing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto r = config::ParsePairingCode(std::string_view(reinterpret_cast<const char*>(data), size));
  if (r && (r->URL.empty() || r->Token.empty())) __builtin_trap();  // success implies both
  return 0;
}
