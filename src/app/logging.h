#pragma once

#include <string>

namespace app {

// Points the process log at agent.log beside the configuration file: both standard error
// and the file when headless, the file alone otherwise. If the file cannot be opened the
// log stays on standard error.
void setupLogging(const std::string& configPath, bool headless);

}  // namespace app
