// One agent per configuration folder: two agents on one config.json would both poll the
// store and print each job twice. The first holds a lock file beside config.json
// ("agent.lock", its PID inside) for its whole life; the system drops the lock when the
// holder ends, however it ends. Linux: flock; Windows: LockFileEx on a byte far past the
// PID, so that a second agent can still read who holds it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/error.h"

namespace config {

inline constexpr const char* kFolderLockName = "agent.lock";

class FolderLock {
 public:
  virtual ~FolderLock() = default;  // releases the lock
};

struct FolderLockResult {
  std::unique_ptr<FolderLock> lock{};  // null when another agent holds it, or on an error
  int64_t holderPID = 0;               // that agent's PID, when known (0: unknown)
  std::string problem{};               // why the lock could not be taken ("" when held elsewhere)
};

// Takes the lock of the folder holding configPath (creating the file, 0600).
FolderLockResult lockConfigFolder(const std::string& configPath);

// The message for a folder that another agent holds.
std::string heldElsewhereMessage(int64_t pid);

}  // namespace config
