/*
 * Starts child processes with posix_spawnp, either collecting their output until they end or
 * leaving them to run, and finds the running executable through /proc. Both ways of starting build
 * the argument array with argvOf, word a failed start with startError and collect the child with
 * waitStatus. A waiting run empties the pipe before it waits for the exit status; a detached one
 * leaves the wait to a background thread.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/process.h"

extern char** environ;

namespace core::os {

namespace {
// The pointers borrow the text of program and args, so both must stay alive and unchanged until
// the spawn call has returned.
std::vector<char*> argvOf(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// err is a parameter because posix_spawnp returns its error code, while pipe2 leaves it in errno.
core::Error startError(const std::string& program, int err) {
  return core::Error("start " + program + ": " + std::strerror(err));
}

// Waits for pid; the exit status, or 128 + signal number for a killed child.
int waitStatus(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by SIGKILL (9) gives 137, as a shell would report it.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}
}  // namespace

core::Result<RunOutcome> runHidden(const std::string& program,
                                   const std::vector<std::string>& args) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of spawned programs; the copies dup2 makes on 1 and 2
  // lose the flag and stay open in the child.
  if (::pipe2(fds, O_CLOEXEC) != 0) return core::fail(startError(program, errno));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  auto argv = argvOf(program, args);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
  // The parent's write end has to be closed before reading, or read would never report end of
  // file.
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return core::fail(startError(program, rc));
  }
  RunOutcome out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.output.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  // Waiting before the pipe is drained could hang: a child blocked on a full pipe never exits.
  out.exitCode = waitStatus(pid);
  return out;
}

core::Result<void> startDetached(const std::string& program, const std::vector<std::string>& args,
                                 bool) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own session: a terminal's signals to the agent do not reach the browser.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  auto argv = argvOf(program, args);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, program.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return core::fail(startError(program, rc));
  // Reaped in the background so a browser that exits leaves no zombie.
  std::thread([pid] { waitStatus(pid); }).detach();
  return {};
}

core::Result<std::string> currentExecutablePath() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0)
    return core::fail(core::Error(std::string("readlink /proc/self/exe: ") + std::strerror(errno)));
  // readlink cuts a long path silently and adds no NUL, so a completely filled buffer counts as
  // too long.
  if (static_cast<size_t>(n) >= buf.size())
    return core::fail("readlink /proc/self/exe: path too long");
  buf.resize(static_cast<size_t>(n));
  return buf;
}

}  // namespace core::os
