#include <cstdio>
#include <cstdlib>

#include "app/agent.h"
#include "app/signals.h"

int main(int argc, char** argv) {
  app::prepareSignals();
  int status = app::runAgent(argc, argv);
  // Tasks that are not waited for (the poll loop) end with the process, without running
  // static destructors under their feet.
  std::fflush(nullptr);
  std::_Exit(status);
}
