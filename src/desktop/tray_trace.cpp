/*
 * Appends trace lines to a file, opening and closing it for each line under one lock.
 */
#include "desktop/tray_trace.h"

#include <cstdio>
#include <mutex>
#include <optional>

#include "core/os.h"

namespace desktop {

void traceTray(const std::string& line) {
  // Read once per process, at the first call; later changes to the variable have no effect.
  static const std::optional<std::string> path = core::os::getEnv("KV_TRAY_TRACE");
  if (!path || path->empty()) return;
  static std::mutex mu;
  std::lock_guard lock(mu);
  auto f = core::os::openAppendPrivate(*path);
  if (!f) return;
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), *f);
  std::fclose(*f);
}

}  // namespace desktop
