// ESC/POS byte streams for the raw outputs (LAN port 9100, RAW print queues): a job's ready
// payload or its preview lines, and the local hardware test ticket.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/product.h"
#include "escpos/code_page.h"

namespace escpos {

using core::kVendorWebAddress;

struct JobBytes {
  std::string bytes;
  // For bytes built from preview lines: the table their text was converted to, and how many
  // characters it lacked (each sent as "?").
  CodeTable table = CodeTable::Utf8;
  size_t replaced = 0;
};

// The job's printer bytes: the decoded payload when payload (trimmed) is valid standard
// base64 with at least one byte, returned unchanged; otherwise the preview lines as text in
// the table codePage names (codeTableFor: PC437 for an empty or unknown name), after
// Initialise and, for a single-byte table, FS . (Kanji mode off) and its ESC t, for GB18030
// FS & (Kanji mode on), for UTF-8 nothing; each line ending in a line feed, a line containing
// "[--- CUT ---]" replaced by a cut, and a final cut unless the last line was such a marker.
// Always yields bytes; the error side exists for callers and is never set.
core::Result<JobBytes> DecodeOrBuild(std::string_view payload,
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
