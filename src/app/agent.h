#pragma once

namespace app {

// The whole life of the agent process; returns its exit status.
int runAgent(int argc, char** argv);

}  // namespace app
