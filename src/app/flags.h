// Command-line flags with the usual single-dash rules: -name value, -name=value, a boolean
// alone means true, "--" or the first non-flag argument ends the flags.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace app {

struct Flags {
  std::string addr = "127.0.0.1:18321";
  std::string config;
  bool minimized = false;
  bool headless = false;
  bool version = false;
};

struct FlagParse {
  enum Outcome { Ok, Help, Error } outcome = Ok;
  Flags flags;
  std::string message;  // for Error: what was wrong ("flag provided but not defined: -x")
};

FlagParse parseFlags(const std::vector<std::string>& args);
// The listing printed for -h and after a flag error.
std::string usageText(const std::string& program);

}  // namespace app
