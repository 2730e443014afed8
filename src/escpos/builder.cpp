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
constexpr std::string_view kTableWPC1252 = "\x1b\x74\x10";
constexpr std::string_view kCut = std::string_view("\x1d\x56\x42\x00", 4);
constexpr std::string_view kFeedLines = "\n\n\n";
constexpr std::string_view kCutMarker = "[--- CUT ---]";
constexpr size_t kTicketWidth = 42;

void appendCut(std::string& out) {
  out += kFeedLines;
  out += kCut;
}

}  // namespace

core::Result<std::string> DecodeOrBuild(std::string_view payload,
                                        const std::vector<std::string>& previewLines,
                                        std::string_view codePage) {
  std::string_view trimmed = core::trim(payload);
  if (!trimmed.empty()) {
    // A payload that does not decode is not worth failing the job over: the preview lines
    // still print.
    auto decoded = core::base64Decode(trimmed, core::Base64Alphabet::Standard, true);
    if (decoded && !decoded->empty()) return std::move(*decoded);
  }

  std::string out(kInit);
  std::string page = core::asciiLower(core::trim(codePage));
  if (page == "cp858") {
    out += kTablePC858;
  } else if (page == "cp1252") {
    out += kTableWPC1252;
  }
  for (const std::string& line : previewLines) {
    if (line.find(kCutMarker) != std::string::npos) {
      appendCut(out);
      continue;
    }
    // Sent as received: the store already chose text the selected table can show.
    out += line;
    out += '\n';
  }
  appendCut(out);
  return out;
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
  out += "\n\n\n\n";
  out += kCut;
  return out;
}

}  // namespace escpos
