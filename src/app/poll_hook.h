// The poller that startPollLoop made, for the web UI and the desktop mode to share.
#pragma once

#include <memory>

#include "poller/poller.h"

namespace app {

// Null until startPollLoop has run (it runs before the web server and the desktop mode).
std::shared_ptr<poller::Poller> runningPoller();

}  // namespace app
