#include "core/log.h"

#include <chrono>
#include <mutex>
#include <string>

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
  std::string line = formatLocal(std::chrono::system_clock::now(), "%Y/%m/%d %H:%M:%S") + " ";
  line.append(message);
  if (line.back() != '\n') line += '\n';
  std::lock_guard lk(mu());
  for (std::FILE* f : outputs()) {
    // A failing output (standard error of a process started without one) must not cost
    // the others the line: the log file is the agent's main record.
    std::fwrite(line.data(), 1, line.size(), f);
    std::fflush(f);
  }
}

}  // namespace core::log
