// Windows-only: the system's text for a Win32 error code, and UTF-16 helpers for Win32 calls.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace core {

// FormatMessageW's text for code, without the trailing line break ("Access is denied.").
std::string winErrorText(unsigned long code);
// UTF-8 -> wide string for a Win32 call; refuses an embedded NUL.
Result<std::wstring> toWide(std::string_view s);
std::string fromWide(const wchar_t* s);
std::string fromWide(std::wstring_view s);

}  // namespace core
