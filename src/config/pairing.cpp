/*
 * Turns a pasted pairing code into a checked store address and printer token. The text is trimmed,
 * freed of its prefix, base64-decoded and parsed as JSON, and each stage stops at the first
 * failure with its own message.
 */
#include "config/pairing.h"

#include "core/base64.h"
#include "core/json_read.h"
#include "core/text.h"

namespace config {

core::Result<std::string> decodeBase64Flexible(std::string_view text) {
  text = core::trim(text);
  using A = core::Base64Alphabet;
  core::Result<std::string> r;
  for (auto [alphabet, padded] : {std::pair{A::Standard, true}, std::pair{A::Standard, false},
                                  std::pair{A::UrlSafe, true}, std::pair{A::UrlSafe, false}}) {
    r = core::base64Decode(text, alphabet, padded);
    if (r) return r;
  }
  return r;
}

core::Result<PairingPayload> ParsePairingCode(std::string_view code) {
  std::string_view text = core::trim(code);
  if (text.empty()) return core::fail("pairing code is empty");
  // The prefix has 7 characters, so "KVPAIR:" alone also enters here; the empty rest then fails as
  // JSON, not as an empty code.
  if (text.size() > 6 && core::asciiUpper(text.substr(0, 7)) == "KVPAIR:")
    text = core::trim(text.substr(7));

  auto bytes = decodeBase64Flexible(text);
  if (!bytes) return core::failWrap("invalid pairing code format", bytes.error());

  PairingPayload p;
  auto j = core::json::parse(*bytes);
  if (!j) return core::failWrap("invalid pairing code JSON", j.error());
  core::json::ObjectReader r(*j, "PairingPayload");
  r.field("v", p.Version);
  r.field("url", p.URL);
  r.field("token", p.Token);
  r.field("name", p.Name);
  // One check after the four reads covers a wrong type in any field.
  if (!r.ok()) return core::failWrap("invalid pairing code JSON", *r.error());

  // Trimming comes first, otherwise a space after the final "/" would shield it from removal.
  p.URL = core::trimCopy(p.URL);
  while (!p.URL.empty() && p.URL.back() == '/') p.URL.pop_back();
  p.Token = core::trimCopy(p.Token);
  p.Name = core::trimCopy(p.Name);
  if (p.URL.empty() || !(core::startsWith(p.URL, "http://") || core::startsWith(p.URL, "https://")))
    return core::fail("pairing code is missing a valid http(s) store URL");
  if (p.Token.empty()) return core::fail("pairing code is missing printer token");
  return p;
}

}  // namespace config
