/*
 * Looks up the user's desktop entry and returns the text after "Exec=" on the first such line,
 * still escaped as in the file.
 */
#include <optional>
#include <sstream>
#include <string>

#include "core/os.h"
#include "core/user_dirs.h"

namespace autostart {

std::optional<std::string> readBackEntry() {
  auto dir = core::os::userConfigDir();
  if (!dir) return std::nullopt;
  auto text = core::os::readFile(
      core::os::joinPath(core::os::joinPath(*dir, "autostart"), "kestrovia-agent.desktop"));
  if (!text || !*text) return std::nullopt;
  std::istringstream lines(**text);
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind("Exec=", 0) == 0) return line.substr(5);
  // An entry without an Exec line gives "", distinct from nullopt.
  return std::string();
}

}  // namespace autostart
