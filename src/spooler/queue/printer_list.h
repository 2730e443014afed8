// The print queues the user can choose from (winspool on Windows, CUPS destinations on Linux).
#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace spooler {

// Queue names in the order the system returns them (not sorted, not deduplicated). No
// printers installed is an empty list, not an error. On failure: "EnumPrintersW failed: %w"
// on Windows, "cupsGetDests2 failed: %w" on Linux.
core::Result<std::vector<std::string>> ListSystemPrinters();

// A zero-terminated UTF-16 text (null gives ""), read up to 1024 units; unpaired
// surrogates become U+FFFD.
std::string utf16PtrToString(const char16_t* p);

}  // namespace spooler
