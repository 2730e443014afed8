/*
 * Measures a UTF-16 text up to a fixed limit, then converts that part to UTF-8.
 */
#include "spooler/queue/printer_list.h"

#include <string_view>

#include "core/text.h"

namespace spooler {

std::string utf16PtrToString(const char16_t* p) {
  if (!p) return {};
  constexpr size_t kMaxUnits = 1024;
  size_t n = 0;
  while (n < kMaxUnits && p[n] != 0) ++n;
  return core::utf16ToUtf8(std::u16string_view(p, n));
}

}  // namespace spooler
