#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "config/folder_lock.h"
#include "core/os.h"

namespace config {

namespace {

class PosixFolderLock : public FolderLock {
 public:
  explicit PosixFolderLock(int fd) : fd_(fd) {}
  ~PosixFolderLock() override { ::close(fd_); }

 private:
  int fd_;
};

int64_t readPID(int fd) {
  char buf[32] = {};
  ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  int64_t pid = 0;
  if (n > 0) std::from_chars(buf, buf + n, pid);
  return pid;
}

}  // namespace

FolderLockResult lockConfigFolder(const std::string& configPath) {
  const std::string path = core::os::joinPath(core::os::dirName(configPath), kFolderLockName);
  // Close-on-exec: a browser started by the agent must not keep the lock after it ends.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return {.problem = "open " + path + ": " + std::strerror(errno)};
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    FolderLockResult held;
    if (err == EWOULDBLOCK)
      held.holderPID = readPID(fd);
    else
      held.problem = "lock " + path + ": " + std::strerror(err);
    ::close(fd);
    return held;
  }
  // The file stays when the agent ends: removing it would let a third start lock a fresh file
  // beside a holder. The PID is for the next one to name.
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) == 0) {
    [[maybe_unused]] ssize_t n = ::pwrite(fd, pid.data(), pid.size(), 0);
  }
  return {.lock = std::make_unique<PosixFolderLock>(fd)};
}

}  // namespace config
