#include "app/hooks.h"

namespace app {

// Stand-ins until desktop mode exists: no instance guard, and desktop mode waits on the root
// context like headless.
bool acquireInstanceGuard(const AgentEnv&) { return true; }
void releaseInstanceGuard() {}
void runDesktopMode(const AgentEnv& env) { env.root.wait(); }
void closeAppWindows() {}

}  // namespace app
