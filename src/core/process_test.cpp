/*
 * Checks the command-line quoting against fixed strings, and the start functions by running the
 * system's own shell. The quoting cases run on every platform, since windowsCommandLine is plain
 * text work.
 */
#include "core/process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace core::os {
namespace {

// Backslashes double only in front of a quote: two before an inner quote become five (four for the
// pair, one for the quote), and a trailing one doubles before the closing quote.
TEST(WindowsCommandLine, QuotesSoTheCRuntimeGetsTheArgumentsBack) {
  struct Case {
    std::vector<std::string> argv;
    std::string line;
  } cases[] = {
      {{"reg", "add"}, "reg add"},
      {{"a b", ""}, "\"a b\" \"\""},
      {{"\"C:\\Program Files\\x.exe\" -minimized"},
       "\"\\\"C:\\Program Files\\x.exe\\\" -minimized\""},
      {{"C:\\dir with blank\\"}, "\"C:\\dir with blank\\\\\""},
      {{"a\\\\\"b"}, "\"a\\\\\\\\\\\"b\""},
      {{"back\\slash"}, "back\\slash"},
      {{"tab\there"}, "\"tab\there\""},
  };
  for (const auto& c : cases) EXPECT_EQ(windowsCommandLine(c.argv), c.line) << c.line;
}

TEST(RunHidden, CollectsBothStreamsAndTheExitStatus) {
#ifdef _WIN32
  auto run = runHidden("cmd", {"/c", "echo to-out& echo to-err 1>&2& exit /b 3"});
#else
  auto run = runHidden("sh", {"-c", "echo to-out; echo to-err >&2; exit 3"});
#endif
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->exitCode, 3);
  // Each stream is searched for separately, so the test doesn't depend on the order in which they
  // arrive.
  EXPECT_NE(run->output.find("to-out"), std::string::npos) << run->output;
  EXPECT_NE(run->output.find("to-err"), std::string::npos) << run->output;
  EXPECT_EQ(exitStatusError(run->exitCode).message, "exit status 3");
}

TEST(RunHidden, MissingProgramIsAnError) {
  EXPECT_FALSE(runHidden("kv-no-such-program-here", {}));
  EXPECT_FALSE(startDetached("kv-no-such-program-here", {}, true));
}

}  // namespace
}  // namespace core::os
