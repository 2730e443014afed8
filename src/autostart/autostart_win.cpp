#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "autostart/autostart.h"
#include "autostart/run_entry.h"
#include "core/process.h"

namespace autostart {

namespace {
// "enable autostart failed: <cause> (<output>)", keeping the cause reachable.
core::Error enableFailed(core::Error cause, const std::string& output) {
  core::Error e("enable autostart failed: " + cause.message + " (" + output + ")");
  e.cause = std::make_shared<const core::Error>(std::move(cause));
  return e;
}
}  // namespace

core::Result<void> SetEnabled(bool enabled) {
  if (!enabled) {
    // A missing value makes reg fail; removing what is not there is still success.
    (void)core::os::runHidden("reg", {"delete", kRunKey, "/v", kRunValueName, "/f"});
    return {};
  }
  auto exe = core::os::currentExecutablePath();
  if (!exe) return core::failWrap("resolve executable path", exe.error());
  auto run = core::os::runHidden(
      "reg", {"add", kRunKey, "/v", kRunValueName, "/t", "REG_SZ", "/d", runValueData(*exe), "/f"});
  if (!run) return core::fail(enableFailed(run.error(), ""));
  if (run->exitCode != 0)
    return core::fail(enableFailed(core::os::exitStatusError(run->exitCode), run->output));
  return {};
}

}  // namespace autostart
