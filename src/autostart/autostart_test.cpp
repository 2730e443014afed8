#include "autostart/autostart.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "autostart/run_entry.h"
#include "core/process.h"
#include "tests/support/temp_dir.h"

namespace autostart {

// The command the entry would run, as the platform reads it back (Run value data, or the
// desktop entry's Exec line); nullopt when there is no entry. Per platform, beside this file.
std::optional<std::string> readBackEntry();

namespace {

TEST(RunEntry, ValueDataQuotesThePathAndAddsMinimized) {
  EXPECT_EQ(runValueData("C:\\Program Files\\Kestrovia Agent\\kestrovia-agent.exe"),
            "\"C:\\Program Files\\Kestrovia Agent\\kestrovia-agent.exe\" -minimized");
}

TEST(RunEntry, XdgExecEscapesWhatTheLauncherWouldInterpret) {
  struct Case {
    std::string path, exec;
  } cases[] = {
      {"/opt/kv/agent", "\"/opt/kv/agent\""},
      {"/home/a b/agent", "\"/home/a b/agent\""},
      {"/x/$HOME/`id`/a\"b", "\"/x/\\\\$HOME/\\\\`id\\\\`/a\\\\\"b\""},
      {"/x/back\\slash", "\"/x/back\\\\\\\\slash\""},
      {"/x/100%/a", "\"/x/100%%/a\""},
  };
  for (const auto& c : cases) EXPECT_EQ(xdgExecQuoted(c.path), c.exec) << c.path;
  EXPECT_NE(xdgEntryText("/a b/agent").find("\nExec=\"/a b/agent\" -minimized\n"),
            std::string::npos);
}

// Run from a copy of this binary by the test below: the entry must name the copy.
TEST(AutostartChild, DISABLED_EnableForThisExecutable) {
  auto r = SetEnabled(true);
  ASSERT_TRUE(r) << r.error().message;
}

TEST(Autostart, EnableWritesQuotedPathWithBlanksAndDisableRemovesIt) {
  testsupport::TempDir tmp;
  auto self = core::os::currentExecutablePath();
  ASSERT_TRUE(self) << self.error().message;
  std::filesystem::path dir = std::filesystem::u8path(tmp.path()) / "Kestrovia Agent dir";
  std::filesystem::create_directories(dir);
  std::filesystem::path copy = dir / std::filesystem::u8path(*self).filename();
  std::filesystem::copy_file(std::filesystem::u8path(*self), copy);
  auto u8 = copy.u8string();
  std::string copyPath(u8.begin(), u8.end());

  // Enabling twice leaves one entry for the last writer.
  for (int i = 0; i < 2; ++i) {
    auto run = core::os::runHidden(
        copyPath, {"--gtest_also_run_disabled_tests",
                   "--gtest_filter=AutostartChild.DISABLED_EnableForThisExecutable"});
    ASSERT_TRUE(run) << run.error().message;
    ASSERT_EQ(run->exitCode, 0) << run->output;
  }
  EXPECT_EQ(readBackEntry(), "\"" + copyPath + "\" -minimized");

  ASSERT_TRUE(SetEnabled(false));
  EXPECT_EQ(readBackEntry(), std::nullopt);
  // Already absent: still success.
  EXPECT_TRUE(SetEnabled(false));
}

}  // namespace
}  // namespace autostart
