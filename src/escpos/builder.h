// ESC/POS byte streams for the raw outputs (LAN port 9100, RAW print queues): a job's ready
// payload or its preview lines, and the local hardware test ticket.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/product.h"

namespace escpos {

using core::kVendorWebAddress;

// The job's printer bytes: the decoded payload when payload (trimmed) is valid standard
// base64 with at least one byte, returned unchanged; otherwise the preview lines as plain
// text after Initialise and the code table named by codePage ("cp858" or "cp1252", any
// letter case, blanks around ignored), each line ending in a line feed, a line containing
// "[--- CUT ---]" replaced by a cut, and a final cut. Always yields bytes; the error side
// exists for callers and is never set.
core::Result<std::string> DecodeOrBuild(std::string_view payload,
                                        const std::vector<std::string>& previewLines,
                                        std::string_view codePage);

// The hardware test ticket for a raw output: title, target, device UID, the local build
// time as "YYYY-MM-DD HH:MM:SS", a short message, the vendor's address and a cut. Always
// selects code table 19 (PC858).
std::string BuildLocalTestTicket(std::string_view target, std::string_view deviceUID);
// The same ticket stamped with a given time (for a reproducible ticket).
std::string BuildLocalTestTicket(std::string_view target, std::string_view deviceUID,
                                 std::chrono::system_clock::time_point at);

}  // namespace escpos
