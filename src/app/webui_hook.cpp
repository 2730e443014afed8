#include "app/hooks.h"

namespace app {

// No-ops until the local web server exists.
void startWebServer(const AgentEnv&) {}
void stopWebServer() {}

}  // namespace app
