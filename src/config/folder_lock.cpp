/*
 * Builds the refusal text, adding the holder's PID only when it is positive.
 */
#include "config/folder_lock.h"

namespace config {

std::string heldElsewhereMessage(int64_t pid) {
  std::string msg = "another agent is already running with this configuration";
  if (pid > 0) msg += " (PID " + std::to_string(pid) + ")";
  return msg;
}

}  // namespace config
