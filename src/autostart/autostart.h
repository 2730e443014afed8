// The entry that starts the agent, minimised to the tray, when the user signs in.
// Windows: the value "KestroviaLocalAgent" under the current user's Run key, written with reg.exe.
// Linux: an XDG autostart entry in the user's configuration directory.
#pragma once

#include "core/error.h"

namespace autostart {

// true writes (or overwrites) the entry for the running executable with "-minimized";
// false removes it, succeeding also when there was none.
// Errors: "resolve executable path: <cause>", "enable autostart failed: <cause> (<tool output>)".
core::Result<void> SetEnabled(bool enabled);

}  // namespace autostart
