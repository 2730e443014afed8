// A job's printer bytes: a ready payload goes out unchanged; preview lines are converted to the
// table the job's code page names (code_page.h). A character the table lacks, and each
// malformed UTF-8 byte, is sent as "?" and counted, so the job's activity entry can say how
// many characters the printer could not print.
#include "escpos/builder.h"

#include "core/base64.h"
#include "core/text.h"
#include "core/time_format.h"

namespace escpos {

namespace {

constexpr std::string_view kInit = "\x1b\x40";
constexpr std::string_view kAlignLeft = std::string_view("\x1b\x61\x00", 3);
constexpr std::string_view kAlignCenter = "\x1b\x61\x01";
constexpr std::string_view kBoldOn = "\x1b\x45\x01";
constexpr std::string_view kBoldOff = std::string_view("\x1b\x45\x00", 3);
constexpr std::string_view kDoubleSize = "\x1d\x21\x11";
constexpr std::string_view kNormalSize = std::string_view("\x1d\x21\x00", 3);
constexpr std::string_view kTablePC858 = "\x1b\x74\x13";
constexpr std::string_view kSelectTable = "\x1b\x74";  // ESC t n
constexpr std::string_view kKanjiOn = "\x1c\x26";      // FS &
constexpr std::string_view kKanjiOff = "\x1c\x2e";     // FS .
constexpr std::string_view kCut = std::string_view("\x1d\x56\x42\x00", 4);
constexpr std::string_view kFeedLines = "\n\n\n";
constexpr std::string_view kCutMarker = "[--- CUT ---]";
constexpr size_t kTicketWidth = 42;

void appendCut(std::string& out) {
  out += kFeedLines;
  out += kCut;
}

}  // namespace

core::Result<JobBytes> DecodeOrBuild(std::string_view payload,
                                     const std::vector<std::string>& previewLines,
                                     std::string_view codePage) {
  std::string_view trimmed = core::trim(payload);
  if (!trimmed.empty()) {
    // A payload that does not decode is not worth failing the job over: the preview lines
    // still print.
    auto decoded = core::base64Decode(trimmed, core::Base64Alphabet::Standard, true);
    if (decoded && !decoded->empty()) return JobBytes{.bytes = std::move(*decoded)};
  }

  JobBytes job{.bytes = std::string(kInit), .table = codeTableFor(codePage)};
  std::string& out = job.bytes;
  // A printer left in Kanji mode by an earlier job reads bytes in pairs whatever ESC t says,
  // so the mode is set either way.
  if (job.table == CodeTable::GB18030) {
    out += kKanjiOn;
  } else if (auto n = escTNumber(job.table)) {
    out += kKanjiOff;
    out += kSelectTable;
    out += static_cast<char>(*n);
  }
  bool endsInCut = false;
  for (const std::string& line : previewLines) {
    endsInCut = line.find(kCutMarker) != std::string::npos;
    if (endsInCut) {
      appendCut(out);
      continue;
    }
    // A printer told to use a table reads every byte through it: UTF-8 would print as
    // garbage, so the text goes out in the table, with "?" for what it lacks.
    EncodedText text = encodeText(line, job.table);
    out += text.bytes;
    job.replaced += text.replaced;
    out += '\n';
  }
  // A marker on the last line already cut the paper: a second cut would only waste a blank
  // slip.
  if (!endsInCut) appendCut(out);
  return job;
}

std::string BuildLocalTestTicket(std::string_view target, std::string_view deviceUID) {
  return BuildLocalTestTicket(target, deviceUID, std::chrono::system_clock::now());
}

std::string BuildLocalTestTicket(std::string_view target, std::string_view deviceUID,
                                 std::chrono::system_clock::time_point at) {
  std::string out;
  out += kInit;
  out += kTablePC858;
  out += kAlignCenter;
  out += kBoldOn;
  out += kDoubleSize;
  out += "KESTROVIA AGENT\n";
  out += kNormalSize;
  out += "LOCAL HARDWARE TEST OK\n";
  out += kBoldOff;
  out += kAlignLeft;
  out += std::string(kTicketWidth, '=') + "\n";
  out += "Target : ";
  out += target;
  out += "\nUID    : ";
  out += deviceUID;
  out += "\nTime   : ";
  out += core::formatLocal(at, "%Y-%m-%d %H:%M:%S");
  out += "\n";
  out += std::string(kTicketWidth, '-') + "\n";
  out += "If you can read this receipt cleanly,\n";
  out += "your thermal printer connection is ready\n";
  out += "for hands-free WooCommerce auto-printing!\n";
  out += std::string(kTicketWidth, '=') + "\n";
  out += kAlignCenter;
  out += kVendorWebAddress;
  // The first line feed ends the address line; the other three match the feed that appendCut puts
  // before a cut.
  out += "\n\n\n\n";
  out += kCut;
  return out;
}

}  // namespace escpos
