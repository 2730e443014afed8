/*
 * Reads the per-user directories straight from environment variables and fails when one is unset
 * or empty; cache and data resolve to the same folder.
 */
#include "core/os.h"
#include "core/user_dirs.h"

namespace core::os {

namespace {
core::Result<std::string> envDir(const char* var) {
  auto v = core::os::getEnv(var);
  if (!v || v->empty()) return core::fail(std::string("%") + var + "% is not defined");
  return *v;
}
}  // namespace

core::Result<std::string> userConfigDir() {
  return envDir("AppData");
}
core::Result<std::string> userCacheDir() {
  return envDir("LocalAppData");
}
core::Result<std::string> userDataDir() {
  return envDir("LocalAppData");
}

}  // namespace core::os
