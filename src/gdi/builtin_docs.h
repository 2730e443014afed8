// Built-in print documents: plain text lines as a document, and the driver test page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/product.h"
#include "gdi/document.h"

namespace gdi {

using core::kVendorWebAddress;

// Text lines as a normalised one-copy document: blank lines become spacers, runs of six or
// more "-" or "=" become dashed or double rules, "[--- CUT ---]" is dropped, everything else
// is a left-aligned text line keeping its blanks. No usable line gives a centred heading.
Document BuildFallbackDocument(const std::vector<std::string>& lines, std::string paperSize,
                               int64_t paperWidthMM, std::string locale);

// The 4 x 6 inch sample packing slip of the driver test print.
Document BuildLocalTestDocument(std::string_view printerName, std::string_view deviceUID);

}  // namespace gdi
