/*
 * Implements the portable core::os functions with Linux and POSIX calls. The functions that create
 * or write private files share one path: openPrivate opens, checks and restricts the file, then
 * writeAndClose fills, syncs and closes it, while openAppendPrivate wraps the descriptor in a FILE
 * instead. To replace a file durably, a caller runs createFilePrivate, then renameReplace, then
 * syncDirectory on the folder. No state is kept here between calls.
 */
#include <fcntl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/os.h"

namespace core::os {

namespace {
// Takes the error number as an argument because callers often have to close a descriptor first,
// and close may overwrite errno.
Error pathError(const char* op, const std::string& path, int err) {
  return Error(std::string(op) + " " + path + ": " + std::strerror(err));
}
}  // namespace

Result<std::string> hostname() {
  char buf[256] = {};
  // The buffer starts zeroed and its last byte is never offered, so the string stays terminated
  // even if a long name is cut without a NUL.
  if (gethostname(buf, sizeof buf - 1) != 0) return fail(std::strerror(errno));
  return std::string(buf);
}

Result<void> randomBytes(void* buf, size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    // getrandom may deliver fewer bytes than asked for, so the loop goes on from where it stopped;
    // n == 0 succeeds without a call.
    ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("getrandom: ") + std::strerror(errno));
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
  return {};
}

Result<std::optional<std::string>> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(pathError("open", path, errno));
  }
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(pathError("read", path, err));
    }
    if (got == 0) break;
    data.append(buf, static_cast<size_t>(got));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(data));
}

namespace {

// Opens path for writing without following a link there (O_NOFOLLOW; O_NONBLOCK so a FIFO
// cannot hang the open), checks it is a plain file and gives it mode 0600.
Result<int> openPrivate(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | flags, 0600);
  if (fd < 0) {
    if (errno == ELOOP) return fail("open " + path + ": is a symbolic link, not followed");
    return fail(pathError("open", path, errno));
  }
  // The check looks at the open descriptor, not at the path, so the file checked is the file
  // written even if path is replaced meanwhile.
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("open " + path + ": not a regular file");
  }
  // The mode given to open is reduced by the umask and ignored for an existing file.
  if (::fchmod(fd, 0600) != 0) {
    int err = errno;
    ::close(fd);
    return fail(pathError("chmod", path, err));
  }
  return fd;
}

// Takes over fd and closes it on success and failure alike, so callers must not use it afterwards.
// A write may accept only part of the data; off then marks where the next one starts.
Result<void> writeAndClose(int fd, const std::string& path, std::string_view data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t put = ::write(fd, data.data() + off, data.size() - off);
    if (put < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(pathError("write", path, err));
    }
    off += static_cast<size_t>(put);
  }
  // The data must be on disk before a rename makes it the configuration.
  if (::fsync(fd) != 0 && errno != EINVAL) {
    int err = errno;
    ::close(fd);
    return fail(pathError("sync", path, err));
  }
  if (::close(fd) != 0) return fail(pathError("close", path, errno));
  return {};
}

}  // namespace

Result<void> writeFilePrivate(const std::string& path, std::string_view data) {
  auto fd = openPrivate(path, O_CREAT);
  if (!fd) return fail(fd.error());
  // Truncating here rather than with O_TRUNC in the open leaves the old content alone until
  // openPrivate has accepted the file.
  if (::ftruncate(*fd, 0) != 0) {
    int err = errno;
    ::close(*fd);
    return fail(pathError("truncate", path, err));
  }
  return writeAndClose(*fd, path, data);
}

Result<void> createFilePrivate(const std::string& path, std::string_view data) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(pathError("remove", path, errno));
  // O_EXCL makes the open fail if something has appeared at path since the unlink.
  auto fd = openPrivate(path, O_CREAT | O_EXCL);
  if (!fd) return fail(fd.error());
  return writeAndClose(*fd, path, data);
}

// Works from the deepest existing folder down: for "a/b" with neither present it recurses to "a",
// then to ".", which exists, and creates "a" and "a/b" on the way back. The recursion ends at "/"
// or ".", which are their own parents. EEXIST is accepted because another process may create the
// folder after the stat.
Result<void> mkdirAll(const std::string& dir) {
  if (dir.empty()) return {};
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(pathError("mkdir", dir, ENOTDIR));
  }
  std::string parent = dirName(dir);
  if (parent != dir && !parent.empty()) {
    if (auto r = mkdirAll(parent); !r) return r;
  }
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
    return fail(pathError("mkdir", dir, errno));
  return {};
}

Result<void> renameReplace(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0)
    return fail("rename " + from + " " + to + ": " + std::strerror(errno));
  return {};
}

Result<void> syncDirectory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(pathError("open", dir, errno));
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return fail(pathError("sync", dir, err));
  return {};
}

Result<void> removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return fail(pathError("remove", path, errno));
  return {};
}

// stat follows links, so a link whose target is gone counts as absent, as does a path that cannot
// be examined.
bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

Result<std::FILE*> openAppendPrivate(const std::string& path) {
  auto opened = openPrivate(path, O_CREAT | O_APPEND);
  if (!opened) return fail(opened.error());
  // F_SETFL replaces the status flags as a whole: naming only O_APPEND drops the O_NONBLOCK that
  // openPrivate set, and leaving it out would end append mode.
  const int fd = *opened;
  ::fcntl(fd, F_SETFL, O_APPEND);  // blocking writes again
  std::FILE* f = ::fdopen(fd, "a");
  if (!f) {
    int err = errno;
    ::close(fd);
    return fail(pathError("open", path, err));
  }
  return f;
}

Result<void> syncFile(std::FILE* f) {
  // The order matters: fsync covers only what the system already holds, so the FILE's own buffer
  // has to go first.
  if (std::fflush(f) != 0 || ::fsync(::fileno(f)) != 0) return fail(std::strerror(errno));
  return {};
}

// "/etc/kv" gives "/etc", "/kv" gives "/" and a bare "kv" gives ".".
std::string dirName(const std::string& path) {
  auto pos = path.find_last_of('/');
  if (pos == std::string::npos) return ".";
  if (pos == 0) return "/";
  return path.substr(0, pos);
}

std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::tm localTime(std::time_t t) {
  std::tm out{};
  localtime_r(&t, &out);
  return out;
}

std::tm utcTime(std::time_t t) {
  std::tm out{};
  gmtime_r(&t, &out);
  return out;
}

void prepareStdStreams() {}

std::string osName() {
  return "linux";
}

std::string archName() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#elif defined(__arm__)
  return "arm";
#else
  struct utsname u;
  return uname(&u) == 0 ? std::string(u.machine) : std::string("unknown");
#endif
}

Result<void> lowerThisThreadPriority() {
  // On Linux a nice value belongs to the thread named by its id, not to the whole process.
  // Ten steps below the thread's own (a process already started nice stays below it).
  const auto tid = static_cast<id_t>(::gettid());
  // -1 is also a valid nice value, so only errno, cleared beforehand, tells a failure from a
  // result.
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, tid);
  if (errno != 0) return fail(std::strerror(errno));
  // 19 is the weakest nice value: 0 becomes 10, 12 becomes 19, and a thread already at 19 skips
  // the setpriority call.
  const int lower = std::min(now + 10, 19);
  if (lower != now && ::setpriority(PRIO_PROCESS, tid, lower) != 0)
    return fail(std::strerror(errno));
  return {};
}

std::optional<std::string> getEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  // A variable that is set but empty yields an empty string, not nullopt.
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace core::os
