#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/os.h"
#include "core/user_dirs.h"
#include "desktop/single_instance.h"

namespace desktop {

namespace {
// The per-user runtime directory (one per logon, like the Local\ namespace), else the
// agent's configuration directory.
std::string lockDir() {
  auto runtime = core::os::getEnv("XDG_RUNTIME_DIR");
  if (runtime && !runtime->empty()) return *runtime;
  auto cfg = core::os::userConfigDir();
  if (!cfg || cfg->empty()) return std::string();
  return core::os::joinPath(*cfg, "KestroviaAgent");
}
}  // namespace

InstanceGuard AcquireSingleInstance(const std::string& name) {
  InstanceGuard none{[] {}, false};
  if (name.empty() || name.find('\0') != std::string::npos) return none;
  // "Local\Name" -> "Name.lock"; the file name carries no directory parts.
  std::string base = name.substr(name.find_last_of("\\/") + 1);
  if (base.empty() || base == "." || base == "..") return none;
  std::string dir = lockDir();
  if (dir.empty()) return none;
  (void)core::os::mkdirAll(dir);
  std::string path = core::os::joinPath(dir, base + ".lock");
  // Close-on-exec: a browser started by the agent must not keep the lock after it ends.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return none;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    bool held = errno == EWOULDBLOCK;
    ::close(fd);
    return {[] {}, held};
  }
  // The file stays: removing it would let a third start lock a fresh file beside a holder.
  auto held = std::make_shared<int>(fd);
  return {[held] {
            if (*held >= 0) ::close(*held);
            *held = -1;
          },
          false};
}

}  // namespace desktop
