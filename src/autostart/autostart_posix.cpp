/*
 * Turns starting at sign-in on or off by writing or deleting one desktop entry file. Both
 * directions use the same entryPath() result. Enabling finds the executable, makes the directory,
 * writes a temporary file and renames it over the entry, returning at the first step that fails.
 */
#include <string>

#include "autostart/autostart.h"
#include "autostart/run_entry.h"
#include "core/os.h"
#include "core/process.h"
#include "core/user_dirs.h"

namespace autostart {

namespace {
constexpr const char* kEntryFile = "kestrovia-agent.desktop";

core::Result<std::string> entryPath() {
  auto dir = core::os::userConfigDir();
  if (!dir) return core::fail(dir.error());
  return core::os::joinPath(core::os::joinPath(*dir, "autostart"), kEntryFile);
}
}  // namespace

core::Result<void> SetEnabled(bool enabled) {
  auto path = entryPath();
  if (!enabled) {
    // Without a configuration directory there is nothing to delete, and the removal's own result
    // is dropped, so disabling reports success either way.
    if (path) (void)core::os::removeFile(*path);
    return {};
  }
  auto exe = core::os::currentExecutablePath();
  if (!exe) return core::failWrap("resolve executable path", exe.error());
  if (!path) return core::failWrap("enable autostart failed", path.error());
  if (auto made = core::os::mkdirAll(core::os::dirName(*path)); !made)
    return core::failWrap("enable autostart failed", made.error());
  // Write beside, then rename, so a session starting meanwhile never reads half an entry.
  std::string tmp = *path + ".tmp";
  if (auto w = core::os::createFilePrivate(tmp, xdgEntryText(*exe)); !w)
    return core::failWrap("enable autostart failed", w.error());
  if (auto r = core::os::renameReplace(tmp, *path); !r) {
    (void)core::os::removeFile(tmp);
    return core::failWrap("enable autostart failed", r.error());
  }
  return {};
}

}  // namespace autostart
