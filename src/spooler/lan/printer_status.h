// ESC/POS real-time status (DLE EOT): what a receipt printer says about itself before a job,
// and the run's memory of printers that never answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace spooler {

// DLE EOT 1 (printer), 2 (off-line cause), 4 (roll paper sensor): one answer byte each.
inline constexpr std::string_view kStatusQuery{"\x10\x04\x01\x10\x04\x02\x10\x04\x04", 9};
inline constexpr size_t kStatusAnswerSize = 3;

struct PrinterStatus {
  bool offline = false;
  bool coverOpen = false;
  bool paperOut = false;
  // "paper out", "cover open" or "off-line"; empty when the printer is ready.
  std::string problem() const;
};

// The three answer bytes, or nullopt when they are not status bytes (every status byte has
// bits 1 and 4 set and bits 0 and 7 clear), so garbage is never taken for a status.
std::optional<PrinterStatus> parseStatusAnswer(std::string_view answer);

// Printers (by address) that did not answer the query in this run: each pays the wait once.
bool knownNotAnswering(const std::string& address);
void rememberNotAnswering(const std::string& address);

}  // namespace spooler
