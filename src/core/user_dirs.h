// The signed-in user's own directories, as the platform names them.
#pragma once

#include <string>

#include "core/error.h"

namespace core::os {

// Windows: roaming AppData. Linux: $XDG_CONFIG_HOME, else ~/.config.
core::Result<std::string> userConfigDir();
// Windows: local AppData. Linux: $XDG_CACHE_HOME, else ~/.cache.
core::Result<std::string> userCacheDir();
// Where per-user secrets live apart from the configuration (Linux: $XDG_DATA_HOME, else
// ~/.local/share). Windows keeps none: the data-protection API holds the key.
core::Result<std::string> userDataDir();

}  // namespace core::os
