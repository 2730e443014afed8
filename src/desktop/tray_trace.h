// Test mode of the tray: when KV_TRAY_TRACE names a file, the tray appends one line per
// notification-icon call and per callback it starts, so process tests can see what the
// shell was given. Off (no file, no cost beyond one look-up) otherwise.
#pragma once

#include <string>

namespace desktop {

void traceTray(const std::string& line);

}  // namespace desktop
