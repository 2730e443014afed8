// One agent per signed-in user: the first desktop-mode start holds a named guard for its whole
// life; later starts see it and hand over. Windows: a named mutex (never owned or waited on,
// its existence is the signal). Linux: an flock-held lock file in the per-user runtime
// directory. The system drops either when the holder ends, however it ends.
#pragma once

#include <functional>
#include <string>

namespace desktop {

inline constexpr const char* kInstanceMutexName = "Local\\KestroviaLocalAgentMutex";

struct InstanceGuard {
  std::function<void()> release;  // always callable; call once, at the end of shutdown
  bool alreadyRunning = false;    // another instance holds the guard
};

// No guard (release does nothing, alreadyRunning false) when the name is unusable or the
// system refuses: the agent then runs unguarded rather than not at all.
InstanceGuard AcquireSingleInstance(const std::string& name);

}  // namespace desktop
