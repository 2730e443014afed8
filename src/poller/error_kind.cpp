#include "poller/error_kind.h"

#include "core/json_read.h"

namespace poller {

namespace {
constexpr std::string_view kUnauthorized = "poll HTTP 401: ";
// The code the shop's print plugin answers when it does not know the bearer token.
constexpr std::string_view kTokenRefusedCode = "kestrovia_unauthorized";
}  // namespace

std::string pollErrorKind(std::string_view message) {
  if (!message.starts_with(kUnauthorized)) return "";
  auto body = core::json::parse(message.substr(kUnauthorized.size()));
  if (!body || !body->is_object()) return "";
  std::string code;
  core::json::ObjectReader rd(*body, "storeError");
  rd.field("code", code);
  return rd.ok() && code == kTokenRefusedCode ? kErrorTokenRefused : "";
}

}  // namespace poller
