/*
 * Checks flag parsing and the usage text through the two public functions. The first test runs a
 * table of command lines and compares the outcome and resulting flags; the second pins exact error
 * messages and parts of the listing.
 */
#include "app/flags.h"

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(Flags, ParsesLikeTheStandardFlagParser) {
  // The fields after outcome are the expected flags. An omitted flag expects its default, while
  // "-addr=" expects an empty address, since an explicit empty value replaces the default.
  struct Case {
    std::vector<std::string> args;
    FlagParse::Outcome outcome;
    std::string addr, config;
    bool minimized, headless, version;
  } cases[] = {
      {{}, FlagParse::Ok, "127.0.0.1:18321", "", false, false, false},
      {{"-addr", "127.0.0.1:9"}, FlagParse::Ok, "127.0.0.1:9", "", false, false, false},
      {{"--addr=127.0.0.2:1"}, FlagParse::Ok, "127.0.0.2:1", "", false, false, false},
      {{"-config", "C:\\x y\\c.json", "-headless"},
       FlagParse::Ok,
       "127.0.0.1:18321",
       "C:\\x y\\c.json",
       false,
       true,
       false},
      {{"-minimized", "-headless=true", "-version=0"},
       FlagParse::Ok,
       "127.0.0.1:18321",
       "",
       true,
       true,
       false},
      {{"-headless", "stray", "-version"},
       FlagParse::Ok,
       "127.0.0.1:18321",
       "",
       false,
       true,
       false},  // flags end at the first non-flag argument
      {{"--", "-version"}, FlagParse::Ok, "127.0.0.1:18321", "", false, false, false},
      {{"-addr="}, FlagParse::Ok, "", "", false, false, false},
      {{"-h"}, FlagParse::Help, "", "", false, false, false},
      {{"-help"}, FlagParse::Help, "", "", false, false, false},
      {{"-nope"}, FlagParse::Error, "", "", false, false, false},
      {{"-addr"}, FlagParse::Error, "", "", false, false, false},
      {{"-headless=maybe"}, FlagParse::Error, "", "", false, false, false},
      {{"---x"}, FlagParse::Error, "", "", false, false, false},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (auto& a : c.args) joined += a + " ";
    // Names the command line in a failure message, as all rows share the same assertions.
    SCOPED_TRACE(joined);
    FlagParse r = parseFlags(c.args);
    // A wrong outcome ends the whole test here, whereas a mismatch in the flags below lets the
    // remaining rows run.
    ASSERT_EQ(r.outcome, c.outcome);
    // Rows for Help and Error fill the flag columns with placeholders that are never compared.
    if (c.outcome != FlagParse::Ok) continue;
    EXPECT_EQ(r.flags.addr, c.addr);
    EXPECT_EQ(r.flags.config, c.config);
    EXPECT_EQ(r.flags.minimized, c.minimized);
    EXPECT_EQ(r.flags.headless, c.headless);
    EXPECT_EQ(r.flags.version, c.version);
  }
}

TEST(Flags, ErrorMessagesAndUsage) {
  EXPECT_EQ(parseFlags({"-x"}).message, "flag provided but not defined: -x");
  EXPECT_EQ(parseFlags({"-config"}).message, "flag needs an argument: -config");
  // The value holds a real quote and line break, which the message must show escaped so that it
  // stays on one line.
  EXPECT_EQ(parseFlags({"-headless=ja\"\n"}).message,
            "invalid boolean value \"ja\\\"\\n\" for -headless: parse error");
  // After the dash is removed the name starts with '=', which is a syntax error rather than an
  // unknown flag.
  EXPECT_EQ(parseFlags({"-=x"}).message, "bad flag syntax: -=x");
  std::string u = usageText("agent");
  EXPECT_NE(u.find("  -addr string\n    \tLocal Web configuration UI address (loopback "
                   "recommended) (default \"127.0.0.1:18321\")\n"),
            std::string::npos);
  // A boolean is listed without " string" after its name and, having no default text, without a
  // default.
  EXPECT_NE(
      u.find("  -headless\n    \tRun without system tray or desktop window (CLI/server mode)\n"),
      std::string::npos);
  EXPECT_LT(u.find("-minimized"), u.find("-version"));
}

}  // namespace
}  // namespace app
