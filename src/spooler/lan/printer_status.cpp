/*
 * Decodes the three status bytes of a receipt printer and remembers the addresses that gave no
 * answer. The decoding keeps no state; the memory is one process-wide set, reached under silentMu.
 */
#include "spooler/lan/printer_status.h"

#include <mutex>
#include <set>

namespace spooler {

namespace {
bool isStatusByte(unsigned char b) {
  // 0x93 selects bits 0, 1, 4 and 7: 0x16 leaves 0x12 and passes, while the digit 0 (0x30) leaves
  // 0x10 and fails.
  return (b & 0x93) == 0x12;
}

std::mutex silentMu;
std::set<std::string>& silent() {
  static std::set<std::string> s;
  return s;
}
}  // namespace

std::string PrinterStatus::problem() const {
  // Several flags can be set together, so the specific causes are tested before the general
  // off-line state.
  if (paperOut) return "paper out";
  if (coverOpen) return "cover open";
  if (offline) return "off-line";
  return "";
}

std::optional<PrinterStatus> parseStatusAnswer(std::string_view answer) {
  if (answer.size() != kStatusAnswerSize) return std::nullopt;
  for (char c : answer)
    if (!isStatusByte(static_cast<unsigned char>(c))) return std::nullopt;
  const auto printer = static_cast<unsigned char>(answer[0]);
  const auto cause = static_cast<unsigned char>(answer[1]);
  const auto paper = static_cast<unsigned char>(answer[2]);
  PrinterStatus s;
  s.offline = printer & 0x08;
  s.coverOpen = cause & 0x04;
  // Paper end shows in the roll sensor (bits 5 and 6) or as the cause of a stop (bit 5).
  s.paperOut = (paper & 0x60) == 0x60 || (cause & 0x20);
  return s;
}

bool knownNotAnswering(const std::string& address) {
  std::lock_guard lk(silentMu);
  return silent().contains(address);
}

void rememberNotAnswering(const std::string& address) {
  std::lock_guard lk(silentMu);
  silent().insert(address);
}

}  // namespace spooler
