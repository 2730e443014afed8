/*
 * Decides which window titles count as the page, finds and starts a browser, and prepares its
 * profile. A platform search turns the LaunchEnv into an ordered candidate list, and
 * launchAppBrowser walks that list with one shared set of arguments before turning to the
 * fallback. appProfileDir supplies the directory that disableProfileTranslate edits and that
 * browserArgs passes on; an empty path means running without a separate profile.
 */
#include "desktop/appwindow_logic.h"

#include <nlohmann/json.hpp>

#include "core/os.h"
#include "core/process.h"
#include "core/text.h"
#include "core/user_dirs.h"
#include "desktop/tray_logic.h"

namespace desktop {

bool isAppWindowTitle(const std::string& title) {
  std::string_view t = core::trim(title);
  if (t.empty() || t == kTrayWindowClass) return false;
  return t.find(kPageTitleEnglish) != std::string_view::npos ||
         t.find(kPageTitleChinese) != std::string_view::npos;
}

bool isStandaloneAppWindowTitle(const std::string& title) {
  std::string_view t = core::trim(title);
  // Exact equality keeps ordinary tabs out: "Kestrovia Local Print Agent - Google Chrome" passes
  // the looser test above but not this one.
  return t == kPageTitleEnglish || t == kPageTitleChinese;
}

LaunchEnv systemLaunchEnv() {
  return LaunchEnv{
      [](const std::string& name) { return core::os::getEnv(name); },
      [](const std::string& path) { return core::os::fileExists(path); },
      [](const std::string& program, const std::vector<std::string>& args, bool hide) {
        return core::os::startDetached(program, args, hide);
      },
  };
}

std::vector<std::string> windowsBrowserCandidates(const LaunchEnv& env) {
  // Row order is trial order: Edge starts with the x86 folder, Chrome with the native one.
  static const struct {
    const char* var;
    const char* tail;
  } table[] = {
      {"ProgramFiles(x86)", "Microsoft\\Edge\\Application\\msedge.exe"},
      {"ProgramFiles", "Microsoft\\Edge\\Application\\msedge.exe"},
      {"LocalAppData", "Microsoft\\Edge\\Application\\msedge.exe"},
      {"ProgramFiles", "Google\\Chrome\\Application\\chrome.exe"},
      {"ProgramFiles(x86)", "Google\\Chrome\\Application\\chrome.exe"},
      {"LocalAppData", "Google\\Chrome\\Application\\chrome.exe"},
  };
  std::vector<std::string> out;
  for (const auto& c : table) {
    auto base = env.getEnv(c.var);
    if (!base || base->empty()) continue;
    // Trailing separators go first, so "C:\Program Files\" does not yield a doubled backslash.
    std::string dir = *base;
    while (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
    out.push_back(dir + "\\" + c.tail);
  }
  return out;
}

std::vector<std::string> posixBrowserCandidates(const LaunchEnv& env) {
  static const char* names[] = {
      "chromium",       "chromium-browser",      "google-chrome", "google-chrome-stable",
      "microsoft-edge", "microsoft-edge-stable", "brave-browser"};
  std::vector<std::string> dirs;
  if (auto path = env.getEnv("PATH")) {
    size_t start = 0;
    // For "bin:/usr/bin" start goes 0, 4, 13 and the loop ends past size 12. An empty PATH runs
    // once and adds nothing.
    while (start <= path->size()) {
      size_t end = path->find(':', start);
      if (end == std::string::npos) end = path->size();
      std::string dir = path->substr(start, end - start);
      start = end + 1;
      if (!dir.empty() && dir[0] == '/') dirs.push_back(dir);  // never the working directory
    }
  }
  std::vector<std::string> out;
  // Names form the outer loop, so a preferred browser in a late PATH directory beats a lesser one
  // in an early directory. The break keeps one path per name.
  for (const char* name : names)
    for (const auto& dir : dirs) {
      std::string p = dir + "/" + name;
      if (env.fileExists(p)) {
        out.push_back(p);
        break;
      }
    }
  return out;
}

std::vector<std::string> browserArgs(const std::string& url, const std::string& profileDir) {
  std::vector<std::string> args{"--app=" + url, "--window-size=1020,780", "--no-first-run",
                                "--no-default-browser-check",
                                "--disable-features=Translate,TranslateUI,msEdgeTranslate"};
  // Without this switch the browser would use its default profile, and the translation setting
  // written below would not apply.
  if (!profileDir.empty()) args.push_back("--user-data-dir=" + profileDir);
  return args;
}

bool launchAppBrowser(const LaunchEnv& env, const std::vector<std::string>& candidates,
                      const std::string& url, const std::string& profileDir,
                      const Fallback& fallback) {
  auto args = browserArgs(url, profileDir);
  for (const auto& path : candidates) {
    if (!env.fileExists(path)) continue;
    // True means the start call succeeded, not that a window appeared. A refused start moves on to
    // the next candidate.
    if (env.start(path, args, true)) return true;
  }
  (void)env.start(fallback.program, fallback.args, true);
  return false;
}

std::string appProfileDir() {
  auto cache = core::os::userCacheDir();
  // Callers take the empty string as having no profile: they skip the preferences edit, and
  // browserArgs omits the profile switch.
  if (!cache || cache->empty()) return std::string();
  std::string dir =
      core::os::joinPath(core::os::joinPath(*cache, "KestroviaAgent"), "AppWindowProfile");
  (void)core::os::mkdirAll(dir);
  return dir;
}

void disableProfileTranslate(const std::string& profileDir) {
  std::string dir = core::os::joinPath(profileDir, "Default");
  if (!core::os::mkdirAll(dir)) return;
  std::string path = core::os::joinPath(dir, "Preferences");
  // The ordered variant keeps members in file order, so a rewrite does not reshuffle the browser's
  // settings.
  nlohmann::ordered_json prefs = nlohmann::ordered_json::object();
  auto text = core::os::readFile(path);
  if (text && *text && !(*text)->empty()) {
    // The browser owns this file; whatever it holds that is not an object is started over.
    auto parsed = nlohmann::ordered_json::parse(**text, nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object()) prefs = std::move(parsed);
  }
  nlohmann::ordered_json translate = nlohmann::ordered_json::object();
  // An existing object is copied so its other members survive; a value of another type, such as
  // "on", is replaced by a fresh object.
  if (auto it = prefs.find("translate"); it != prefs.end() && it->is_object()) translate = *it;
  translate["enabled"] = false;
  prefs["translate"] = translate;
  (void)core::os::writeFilePrivate(
      path, prefs.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace desktop
