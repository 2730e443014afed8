#include <optional>
#include <sstream>
#include <string>

#include "autostart/run_entry.h"
#include "core/process.h"
#include "core/text.h"

namespace autostart {

// Reads the value with reg query, an independent reader of the registry.
std::optional<std::string> readBackEntry() {
  auto run = core::os::runHidden("reg", {"query", kRunKey, "/v", kRunValueName});
  if (!run || run->exitCode != 0) return std::nullopt;
  std::istringstream lines(run->output);
  std::string line;
  while (std::getline(lines, line)) {
    auto at = line.find("REG_SZ");
    if (at == std::string::npos || line.find(kRunValueName) == std::string::npos) continue;
    return core::trimCopy(line.substr(at + 6));
  }
  return std::nullopt;
}

}  // namespace autostart
