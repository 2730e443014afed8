// Windows: the data-protection API in the current user's scope.
// clang-format off
#include <windows.h>  // first: the headers after it need its types
// clang-format on
#include <dpapi.h>

#include "config/token_protect.h"
#include "core/base64.h"
#include "core/text.h"
#include "core/win_error.h"

namespace config {

// An empty token returns early, so "no token" is stored as "" without a marker.
core::Result<std::string> protectToken(std::string_view plain) {
  if (plain.empty()) return std::string();
  // DATA_BLOB has no const form; the cast is acceptable because the call only reads its input.
  DATA_BLOB in{static_cast<DWORD>(plain.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
  DATA_BLOB out{};
  if (!CryptProtectData(&in, L"Kestrovia Agent token", nullptr, nullptr, nullptr,
                        CRYPTPROTECT_UI_FORBIDDEN, &out))
    return core::fail("CryptProtectData: " + core::winErrorText(GetLastError()));
  // The system allocates the output, so it is copied by length, as it may contain zero bytes, and
  // then released with LocalFree.
  std::string blob(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return std::string(kDpapiMarker) + core::base64Encode(blob);
}

// Marker, base64 and decryption are checked in that order. Prompts are forbidden, so a value that
// would need one fails with an error instead of blocking.
core::Result<std::string> unprotectToken(std::string_view stored) {
  if (!core::startsWith(stored, kDpapiMarker))
    return core::fail("token was protected on another platform");
  auto blob =
      core::base64Decode(stored.substr(kDpapiMarker.size()), core::Base64Alphabet::Standard, true);
  if (!blob) return core::fail(blob.error());
  DATA_BLOB in{static_cast<DWORD>(blob->size()), reinterpret_cast<BYTE*>(blob->data())};
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return core::fail("CryptUnprotectData: " + core::winErrorText(GetLastError()));
  std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
  // The buffer holds the plain token and must be wiped before it is freed.
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return plain;
}

}  // namespace config
