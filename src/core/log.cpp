#include "core/log.h"

#include <chrono>
#include <mutex>
#include <string>

#include "core/text.h"
#include "core/time_format.h"

namespace core::log {

namespace {
std::mutex& mu() {
  static std::mutex m;
  return m;
}
std::vector<std::FILE*>& outputs() {
  static std::vector<std::FILE*> outs{stderr};
  return outs;
}
}  // namespace

void setOutputs(std::vector<std::FILE*> outs) {
  std::lock_guard lk(mu());
  outputs() = std::move(outs);
}

void print(std::string_view message) {
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  std::string line = formatLocal(std::chrono::system_clock::now(), "%Y/%m/%d %H:%M:%S") + " ";
  // Messages carry texts from the store and the network: a line break or NUL in them must
  // not start a line that looks like another event.
  line += escapeControl(message);
  line += '\n';
  std::lock_guard lk(mu());
  for (std::FILE* f : outputs()) {
    // A failing output (standard error of a process started without one) must not cost
    // the others the line: the log file is the agent's main record.
    std::fwrite(line.data(), 1, line.size(), f);
    std::fflush(f);
  }
}

}  // namespace core::log
