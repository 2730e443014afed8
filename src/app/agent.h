#pragma once

namespace app {

inline constexpr const char* kVersion = "1.0.3";

// The whole life of the agent process; returns its exit status.
int runAgent(int argc, char** argv);

}  // namespace app
