/*
 * Wraps FormatMessageW and converts between UTF-8 and the wide strings Win32 calls take.
 */
#include <windows.h>

#include "core/text.h"
#include "core/win_error.h"

namespace core {

std::string winErrorText(unsigned long code) {
  wchar_t* buf = nullptr;
  // With ALLOCATE_BUFFER the system stores its own buffer's address in buf, hence the cast and the
  // LocalFree below.
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n && buf) {
    text = fromWide(std::wstring_view(buf, n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
      text.pop_back();
  }
  if (buf) LocalFree(buf);
  if (text.empty()) text = "Win32 error " + std::to_string(code);
  return text;
}

Result<std::wstring> toWide(std::string_view s) {
  auto u = utf8ToUtf16(s);
  if (!u) return fail(u.error());
  // wchar_t and char16_t are distinct types of equal width on Windows, so the units are copied one
  // by one.
  return std::wstring(u->begin(), u->end());
}

std::string fromWide(std::wstring_view s) {
  return utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(s.data()), s.size()));
}

std::string fromWide(const wchar_t* s) {
  return s ? fromWide(std::wstring_view(s)) : std::string();
}

}  // namespace core
