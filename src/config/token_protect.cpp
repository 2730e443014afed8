/*
 * Tells a protected token from a plain one by its leading marker.
 */
#include "config/token_protect.h"

#include "core/text.h"

namespace config {

bool isProtectedToken(std::string_view stored) {
  return core::startsWith(stored, kDpapiMarker) || core::startsWith(stored, kSecretboxMarker);
}

}  // namespace config
