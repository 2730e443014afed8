/*
 * Checks title matching, browser search and launch, and the profile edit. FakeMachine stands in
 * for the outside world in the browser tests: its env() answers from in-memory variables and files
 * and records each start, so a test sets up the machine, runs the real search and then inspects
 * starts. The profile tests work on real files instead, one in a temporary directory and the other
 * in the user's own cache directory.
 */
#include "desktop/appwindow_logic.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "core/os.h"
#include "tests/support/temp_dir.h"

namespace desktop {
namespace {

using ::testing::ElementsAre;

TEST(AppWindowTitle, FocusAcceptsTabsButCloseOnlyBareAppWindows) {
  struct Case {
    std::string title;
    // focus is the expected result of the loose match and close that of the exact one; a row with
    // close set also has focus set.
    bool focus, close;
  } cases[] = {
      {"Kestrovia Local Print Agent", true, true},
      {"  Kestrovia Local Print Agent \n", true, true},
      {"Kestrovia 本地静默打印代理", true, true},
      {"Kestrovia Local Print Agent - Google Chrome", true, false},
      {"Kestrovia 本地静默打印代理 - Microsoft\u200b Edge", true, false},
      {"KestroviaAgentTrayWindow", false, false},
      {"", false, false},
      {"   ", false, false},
      {"Kestrovia Local", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isAppWindowTitle(c.title), c.focus) << c.title;
    EXPECT_EQ(isStandaloneAppWindowTitle(c.title), c.close) << c.title;
  }
}

// A made-up machine: environment variables, files that exist, and a record of every start.
struct FakeMachine {
  std::map<std::string, std::string> vars;
  std::set<std::string> files;
  // Programs whose start fails. The attempt is still recorded in starts, so tests can see the
  // order of trials.
  std::set<std::string> refuseToStart;
  struct Start {
    std::string program;
    std::vector<std::string> args;
    bool hidden;
  };
  std::vector<Start> starts;

  // The functions capture this, so the machine must outlive the LaunchEnv and stay at the same
  // address. Changes made to vars or files afterwards are seen by an env already handed out.
  LaunchEnv env() {
    return LaunchEnv{
        [this](const std::string& n) -> std::optional<std::string> {
          auto it = vars.find(n);
          if (it == vars.end()) return std::nullopt;
          return it->second;
        },
        [this](const std::string& p) { return files.count(p) > 0; },
        [this](const std::string& p, const std::vector<std::string>& a,
               bool h) -> core::Result<void> {
          starts.push_back({p, a, h});
          if (refuseToStart.count(p)) return core::fail("start " + p + ": refused");
          return {};
        },
    };
  }
};

FakeMachine windowsMachine() {
  FakeMachine m;
  // ProgramFiles ends in a backslash on purpose, while the expected paths contain a single
  // separator, which exercises the trimming.
  m.vars = {{"ProgramFiles(x86)", "C:\\Program Files (x86)"},
            {"ProgramFiles", "C:\\Program Files\\"},
            {"LocalAppData", "C:\\Users\\Shop\\AppData\\Local"}};
  return m;
}

TEST(BrowserCandidates, EdgeBeforeChromeWith32BitFolderFirstOnlyForEdge) {
  FakeMachine m = windowsMachine();
  EXPECT_THAT(
      windowsBrowserCandidates(m.env()),
      ElementsAre("C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
                  "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe",
                  "C:\\Users\\Shop\\AppData\\Local\\Microsoft\\Edge\\Application\\msedge.exe",
                  "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe",
                  "C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe",
                  "C:\\Users\\Shop\\AppData\\Local\\Google\\Chrome\\Application\\chrome.exe"));
  // One variable is now unset and another empty. Both must drop their candidates, leaving just the
  // two under ProgramFiles.
  m.vars.erase("ProgramFiles(x86)");
  m.vars["LocalAppData"] = "";
  EXPECT_THAT(windowsBrowserCandidates(m.env()),
              ElementsAre("C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe",
                          "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe"));
}

TEST(BrowserLaunch, StartsTheFirstInstalledBrowserInAppModeElseTheDefaultBrowser) {
  const std::string url = "http://127.0.0.1:18321";
  const Fallback rundll{"rundll32", {"url.dll,FileProtocolHandler", url}};
  const std::string chromeNative = "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe";
  const std::string edgeLocal =
      "C:\\Users\\Shop\\AppData\\Local\\Microsoft\\Edge\\Application\\msedge.exe";

  {  // only Chrome in the native folder
    FakeMachine m = windowsMachine();
    m.files = {chromeNative};
    EXPECT_TRUE(
        launchAppBrowser(m.env(), windowsBrowserCandidates(m.env()), url, "C:\\prof", rundll));
    // The Edge candidates come first but do not exist, so they are skipped without a start being
    // recorded.
    ASSERT_EQ(m.starts.size(), 1u);
    EXPECT_EQ(m.starts[0].program, chromeNative);
    EXPECT_TRUE(m.starts[0].hidden);
    EXPECT_THAT(m.starts[0].args,
                ElementsAre("--app=http://127.0.0.1:18321", "--window-size=1020,780",
                            "--no-first-run", "--no-default-browser-check",
                            "--disable-features=Translate,TranslateUI,msEdgeTranslate",
                            "--user-data-dir=C:\\prof"));
  }
  {  // Edge installed but refuses to start: Chrome is next; no profile, no profile argument
    FakeMachine m = windowsMachine();
    m.files = {chromeNative, edgeLocal};
    // Edge exists in the last of its three folders, so it is reached before Chrome, refuses, and
    // leaves Chrome as the second recorded start.
    m.refuseToStart = {edgeLocal};
    EXPECT_TRUE(launchAppBrowser(m.env(), windowsBrowserCandidates(m.env()), url, "", rundll));
    ASSERT_EQ(m.starts.size(), 2u);
    EXPECT_EQ(m.starts[0].program, edgeLocal);
    EXPECT_EQ(m.starts[1].program, chromeNative);
    // Five arguments are fixed; the sixth, the profile directory, appears only when a profile is
    // given.
    EXPECT_EQ(m.starts[1].args.size(), 5u);
  }
  {  // nothing installed
    FakeMachine m = windowsMachine();
    // The result is false even though the fallback starts, because it reports on candidates alone.
    EXPECT_FALSE(
        launchAppBrowser(m.env(), windowsBrowserCandidates(m.env()), url, "C:\\p", rundll));
    ASSERT_EQ(m.starts.size(), 1u);
    EXPECT_EQ(m.starts[0].program, "rundll32");
    EXPECT_THAT(m.starts[0].args, ElementsAre("url.dll,FileProtocolHandler", url));
    EXPECT_TRUE(m.starts[0].hidden);
  }
}

TEST(BrowserCandidates, LinuxSearchesAbsolutePathDirectoriesInPreferenceOrder) {
  FakeMachine m;
  // PATH holds a relative entry and an empty one. Both must be ignored, even though bin/chromium
  // exists.
  m.vars = {{"PATH", "bin:/usr/local/bin::/usr/bin"}};
  // chromium is in two absolute directories and must be listed once, from the earlier one. firefox
  // is not among the searched names, so it must not appear.
  m.files = {"bin/chromium", "/usr/bin/chromium", "/usr/local/bin/chromium",
             "/usr/bin/google-chrome", "/usr/bin/firefox"};
  EXPECT_THAT(posixBrowserCandidates(m.env()),
              ElementsAre("/usr/local/bin/chromium", "/usr/bin/google-chrome"));
  m.vars.clear();
  EXPECT_TRUE(posixBrowserCandidates(m.env()).empty());
}

TEST(ProfileTranslate, TurnsTranslationOffAndKeepsEverythingElse) {
  struct Case {
    const char* name;
    // nullopt leaves the file and its Default directory absent, so the function has to create
    // both; an empty string writes a file of zero length.
    std::optional<std::string> before;
    // Compared as exact text, so member order counts too: "b" must stay ahead of "a".
    std::string after;
  } cases[] = {
      {"no file", std::nullopt, R"({"translate":{"enabled":false}})"},
      {"empty file", "", R"({"translate":{"enabled":false}})"},
      {"translate is text", R"({"b":1,"translate":"on","a":{"x":[1,2]}})",
       R"({"b":1,"translate":{"enabled":false},"a":{"x":[1,2]}})"},
      {"other translate members kept",
       R"({"translate":{"enabled":true,"blocked_languages":["zh"]}})",
       R"({"translate":{"enabled":false,"blocked_languages":["zh"]}})"},
      {"not JSON", "{broken", R"({"translate":{"enabled":false}})"},
      {"not an object", "[1,2]", R"({"translate":{"enabled":false}})"},
  };
  for (const auto& c : cases) {
    testsupport::TempDir profile;
    std::string prefs =
        core::os::joinPath(core::os::joinPath(profile.path(), "Default"), "Preferences");
    if (c.before) {
      ASSERT_TRUE(core::os::mkdirAll(core::os::dirName(prefs)));
      ASSERT_TRUE(core::os::writeFilePrivate(prefs, *c.before));
    }
    disableProfileTranslate(profile.path());
    auto text = core::os::readFile(prefs);
    // The read result has two layers, the outcome of the read and the optional content, and both
    // must be present before the text is used.
    ASSERT_TRUE(text && *text) << c.name;
    EXPECT_EQ(**text, c.after) << c.name;
  }
}

TEST(ProfileTranslate, ProfileDirectoryLivesInTheUserCache) {
  // Uses the real environment, so the test needs a resolvable user cache directory and really
  // creates the folder there.
  std::string dir = appProfileDir();
  ASSERT_FALSE(dir.empty());
  // Either separator is accepted because joinPath decides which one is used.
  EXPECT_TRUE(dir.ends_with("KestroviaAgent/AppWindowProfile") ||
              dir.ends_with("KestroviaAgent\\AppWindowProfile"))
      << dir;
  EXPECT_TRUE(core::os::fileExists(dir));
}

}  // namespace
}  // namespace desktop
