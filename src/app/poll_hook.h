// The poller that startPollLoop made, for the web UI and the desktop mode to share.
#pragma once

#include <memory>

#include "poller/poller.h"

namespace app {

// Null until startPollLoop has run (it runs before the web server and the desktop mode).
std::shared_ptr<poller::Poller> runningPoller();
// The pictures of printed jobs the poller keeps; null until startPollLoop has run.
std::shared_ptr<spooler::PictureStore> runningPictures();

}  // namespace app
