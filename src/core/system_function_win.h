// Windows-only: a function of a system DLL looked up by name, for functions the program must
// start without (a DLL or an export missing on an older Windows or under Wine): the feature
// that needs it reports the absence, nothing else fails.
#pragma once

#include <windows.h>

namespace core {

// Null when the DLL or the function is missing. The DLL stays loaded for the process.
template <typename Fn>
Fn systemFunction(const wchar_t* dll, const char* name) {
  HMODULE m = LoadLibraryW(dll);
  return m ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

}  // namespace core
