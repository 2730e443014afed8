// The process arguments after the program name, as UTF-8, and the program's name.
#pragma once

#include <string>
#include <vector>

namespace app {

std::vector<std::string> processArgs(int argc, char** argv);
std::string programName(int argc, char** argv);

}  // namespace app
