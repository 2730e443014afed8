// The configuration file and the log beside it against what another program (or user) may
// leave in the directory: links at the temporary and final names, files open to everyone,
// a directory the agent may not write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "config/config.h"
#include "core/os.h"
#include "tests/support/temp_dir.h"

namespace config {
namespace {

// lstat describes a link itself, not its target, so the tests can tell a link from a regular file.
// A missing name gives 0, which is neither.
mode_t modeOf(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode : 0;
}

// A missing or unreadable file gives a marker text, so a comparison fails with a readable message
// instead of dereferencing nothing.
std::string contentOf(const std::string& p) {
  auto t = core::os::readFile(p);
  return t && *t ? **t : std::string("<none>");
}

// Each case prepares the two names, saves a new LANHost and checks that the link's target kept its
// content and mode, whether or not the save succeeded. Refusing the rename forces Update into its
// direct write, so both ways of saving meet the same obstacles.
TEST(ConfigFilesPosix, LinksAreNeverFollowedAndTheFileIsOwnerOnly) {
  enum class Put { Nothing, LinkAtTemp, LinkAtPath, OpenFiles };
  struct Case {
    const char* what;
    Put put;
    bool renameRefused;
    // Whether Update is expected to succeed.
    bool saved;
  };
  const Case cases[] = {
      {"link at the temporary name", Put::LinkAtTemp, false, true},
      {"link at the path: the rename replaces the link", Put::LinkAtPath, false, true},
      {"0666 files at both names", Put::OpenFiles, false, true},
      {"rename refused, 0666 file: written directly, made 0600", Put::OpenFiles, true, true},
      {"rename refused, link at the path: refused, target untouched", Put::LinkAtPath, true, false},
      {"rename refused, link at the temporary name", Put::LinkAtTemp, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    const std::string path = core::os::joinPath(dir.path(), "config.json");
    const std::string tmp = path + ".tmp";
    const std::string victim = core::os::joinPath(dir.path(), "other-file");
    // The target of the links: a write that followed one would replace this text.
    ASSERT_TRUE(core::os::writeFilePrivate(victim, "precious"));
    // Loaded before anything is put at the path, so the store starts from the defaults with an
    // empty LANHost, which the failing case compares against.
    auto s = Store::Load(path);
    ASSERT_TRUE(s) << s.error().message;
    ::umask(0);
    switch (c.put) {
      case Put::Nothing:
        break;
      case Put::LinkAtTemp:
        ASSERT_EQ(::symlink(victim.c_str(), tmp.c_str()), 0);
        break;
      case Put::LinkAtPath:
        ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
        break;
      case Put::OpenFiles:
        for (const std::string& p : {path, tmp}) {
          FILE* f = std::fopen(p.c_str(), "w");
          ASSERT_TRUE(f);
          std::fputs("{}", f);
          std::fclose(f);
          // Sets the mode outright, so the file is open to everyone whatever mode it was created
          // with.
          ASSERT_EQ(::chmod(p.c_str(), 0666), 0);
        }
        break;
    }
    ::umask(022);
    if (c.renameRefused)
      (*s)->setRenameForTest([](const std::string&, const std::string&) -> core::Result<void> {
        return core::fail("rename refused");
      });
    Config cfg = (*s)->Get();
    cfg.LANHost = "127.0.0.9";
    auto r = (*s)->Update(cfg);
    EXPECT_EQ(r.has_value(), c.saved) << (r ? "" : r.error().message);
    EXPECT_EQ(contentOf(victim), "precious");
    EXPECT_EQ(modeOf(victim) & 0777, 0600u);
    if (c.saved) {
      EXPECT_TRUE(S_ISREG(modeOf(path)));
      EXPECT_EQ(modeOf(path) & 0777, 0600u);
      EXPECT_NE(contentOf(path).find("127.0.0.9"), std::string::npos);
    } else {
      // A refused save leaves the link in place and the old record in memory.
      EXPECT_TRUE(S_ISLNK(modeOf(path)));
      EXPECT_EQ((*s)->Get().LANHost, "");
    }
  }
}

// A link at the log's name must be refused with an error that says so. A regular file open to
// everyone must be accepted, but narrowed to its owner by the opening.
TEST(ConfigFilesPosix, LogFileIsNeverALinkAndAlwaysOwnerOnly) {
  testsupport::TempDir dir;
  const std::string log = core::os::joinPath(dir.path(), "agent.log");
  const std::string victim = core::os::joinPath(dir.path(), "other-file");
  ASSERT_TRUE(core::os::writeFilePrivate(victim, "precious"));
  ASSERT_EQ(::symlink(victim.c_str(), log.c_str()), 0);
  auto f = core::os::openAppendPrivate(log);
  ASSERT_FALSE(f);
  EXPECT_NE(f.error().message.find("symbolic link"), std::string::npos) << f.error().message;

  ASSERT_EQ(::unlink(log.c_str()), 0);
  // Creates an empty file. A failed open returns -1, which close rejects, so the one assertion
  // covers both calls.
  ASSERT_EQ(::close(::open(log.c_str(), O_CREAT | O_WRONLY, 0666)), 0);
  ASSERT_EQ(::chmod(log.c_str(), 0666), 0);
  f = core::os::openAppendPrivate(log);
  ASSERT_TRUE(f) << f.error().message;
  std::fputs("line\n", *f);
  std::fclose(*f);
  EXPECT_EQ(modeOf(log) & 0777, 0600u);
  EXPECT_EQ(contentOf(log), "line\n");
  EXPECT_EQ(contentOf(victim), "precious");
}

// In a directory the agent's user may not write, no temporary file can be made: the save
// fails with the platform's error and the file in force stays as it was. Run as another user
// when the tests run as root (root writes anywhere).
TEST(ConfigFilesPosix, ReadOnlyDirectoryFailsTheSaveAndKeepsTheFile) {
  testsupport::TempDir dir;
  const std::string sub = core::os::joinPath(dir.path(), "ro");
  ASSERT_TRUE(core::os::mkdirAll(sub));
  const std::string path = core::os::joinPath(sub, "config.json");
  ASSERT_TRUE(core::os::writeFilePrivate(path, R"({"lan_host":"before"})"));
  const bool root = ::geteuid() == 0;
  // The child gives up root below, so the directories and the file must belong to the user it
  // becomes.
  if (root) {
    ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(sub.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  }
  // Set after the file is in place: entries can still be read and reached, but none can be created
  // or renamed.
  ASSERT_EQ(::chmod(sub.c_str(), 0555), 0);
  // Giving up root cannot be undone within a process, so a child does it and the parent keeps its
  // rights for the checks and the clean-up. The child leaves through _exit, which runs no
  // destructors or test framework code there, and its exit code names the step that failed.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group changes first, because after setuid the process may no longer change it.
    if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
    auto s = Store::Load(path);
    if (!s) ::_exit(11);
    Config c = (*s)->Get();
    c.LANHost = "after";
    auto r = (*s)->Update(c);
    // Success is the failure here: the save must not get through.
    if (r) ::_exit(12);
    if (r.error().message.find("Permission denied") == std::string::npos) ::_exit(13);
    if ((*s)->Get().LANHost != "before") ::_exit(14);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  // 0 means every step in the child went as expected; 10 to 14 point to the check that did not.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(contentOf(path), R"({"lan_host":"before"})");
  EXPECT_FALSE(core::os::fileExists(path + ".tmp"));
  ::chmod(sub.c_str(), 0755);
}

}  // namespace
}  // namespace config
