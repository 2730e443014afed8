/*
 * Takes arguments straight from argv; an argc of 0 gives an empty list.
 */
#include "app/args.h"

namespace app {

std::vector<std::string> processArgs(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::string programName(int argc, char** argv) {
  return argc > 0 ? argv[0] : "kestrovia-agent";
}

}  // namespace app
