// Page files from the driver output's renderer on an in-memory 4 x 6 inch device, for tests
// that read the drawn pages back with independent tools.
#pragma once

#include <string>

#include "core/error.h"
#include "gdi/document.h"

namespace spooler {

// Windows: every page drawn into a 24-bit DIB section and saved as <prefix>-p<N>.png.
// Linux: the pages drawn with cairo and saved as <prefix>.pdf.
core::Result<void> renderToPageFiles(const gdi::Document& doc, const std::string& prefix, int dpi);

}  // namespace spooler
