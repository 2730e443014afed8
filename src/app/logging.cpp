#include "app/logging.h"

#include "core/log.h"
#include "core/os.h"

namespace app {

void setupLogging(const std::string& configPath, bool headless) {
  std::string dir = core::os::dirName(configPath);
  (void)core::os::mkdirAll(dir);
  auto f = core::os::openAppendPrivate(core::os::joinPath(dir, "agent.log"));
  if (!f) return;
  // The file stays open for the life of the process.
  if (headless)
    core::log::setOutputs({stderr, *f});
  else
    core::log::setOutputs({*f});
}

}  // namespace app
