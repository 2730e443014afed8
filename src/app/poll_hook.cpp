#include "app/hooks.h"

namespace app {

// No-op until the poll loop exists.
void startPollLoop(const AgentEnv&) {}

}  // namespace app
