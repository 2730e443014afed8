#include "desktop/tray.h"

namespace desktop {

bool TrayAvailable() {
  return false;
}

// No notification area here: desktop mode keeps running, with the app window, until the
// agent is asked to stop.
core::Result<void> RunTray(const core::Context& ctx, TrayCallbacks) {
  ctx.wait();
  return {};
}

}  // namespace desktop
