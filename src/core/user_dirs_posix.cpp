/*
 * Resolves the per-user directories through xdgDir, which takes an absolute XDG value as it stands
 * and otherwise joins the default onto HOME.
 */
#include "core/os.h"
#include "core/user_dirs.h"

namespace core::os {

namespace {
core::Result<std::string> xdgDir(const char* var, const char* homeRelative) {
  auto v = core::os::getEnv(var);
  // Relative values are ignored, as the XDG base directory rules say.
  if (v && !v->empty() && (*v)[0] == '/') return *v;
  auto home = core::os::getEnv("HOME");
  // HOME matters only once the XDG variable has been rejected, so a missing HOME alone is no
  // failure.
  if (!home || home->empty())
    return core::fail(std::string("neither $") + var + " nor $HOME are defined");
  return core::os::joinPath(*home, homeRelative);
}
}  // namespace

core::Result<std::string> userConfigDir() {
  return xdgDir("XDG_CONFIG_HOME", ".config");
}
core::Result<std::string> userCacheDir() {
  return xdgDir("XDG_CACHE_HOME", ".cache");
}
core::Result<std::string> userDataDir() {
  return xdgDir("XDG_DATA_HOME", ".local/share");
}

}  // namespace core::os
