/*
 * Parses the command line against one table, which also produces the usage text. parseFlags walks
 * the arguments from left to right, looks each name up in the table and lets the entry's setter
 * write into the result, so a repeated flag keeps its last value. It stops at the first error or
 * help request.
 */
#include "app/flags.h"

#include <functional>

#include "core/text.h"

namespace app {

namespace {

// One flag's entry. isBool decides which setter is called, so that one must be set; the other
// stays null. defaultText is only shown, while the real default is the initializer in Flags, so
// the two must be changed together.
struct FlagDef {
  const char* name;
  bool isBool;
  const char* usage;
  const char* defaultText;  // shown as (default ...) when non-empty
  std::function<void(Flags&, const std::string&)> setString;
  std::function<void(Flags&, bool)> setBool;
};

// Sorted by name, as the usage listing shows them.
const std::vector<FlagDef>& defs() {
  static const std::vector<FlagDef> d = {
      {"addr", false, "Local Web configuration UI address (loopback recommended)",
       "\"127.0.0.1:18321\"", [](Flags& f, const std::string& v) { f.addr = v; }, nullptr},
      {"config", false, "Custom path to config.json (defaults to OS user config dir)", "",
       [](Flags& f, const std::string& v) { f.config = v; }, nullptr},
      {"headless", true, "Run without system tray or desktop window (CLI/server mode)", "", nullptr,
       [](Flags& f, bool v) { f.headless = v; }},
      {"minimized", true,
       "Start minimized in the Windows system tray without opening the desktop window", "", nullptr,
       [](Flags& f, bool v) { f.minimized = v; }},
      {"version", true, "Print version and exit", "", nullptr,
       [](Flags& f, bool v) { f.version = v; }},
  };
  return d;
}

// Accepts exactly these spellings, so "yes" or "tRUE" fails. On failure out is left as it was.
bool parseBool(const std::string& s, bool& out) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"})
    if (s == t) return out = true, true;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"})
    if (s == f) return out = false, true;
  return false;
}

}  // namespace

FlagParse parseFlags(const std::vector<std::string>& args) {
  FlagParse r;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" is shorter than two characters and counts as a non-flag argument.
    if (a.size() < 2 || a[0] != '-') break;  // first non-flag argument ends the flags
    size_t dashes = a[1] == '-' ? 2 : 1;
    if (dashes == 2 && a.size() == 2) break;  // "--"
    std::string name = a.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      r.outcome = FlagParse::Error;
      r.message = "bad flag syntax: " + a;
      return r;
    }
    bool hasValue = false;
    std::string value;
    // Splits at the first '=' only: "-config=a=b" gives the name "config" and the value "a=b".
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    const FlagDef* def = nullptr;
    for (const auto& d : defs())
      if (name == d.name) def = &d;
    if (!def) {
      // Checked only after the table lookup, so a table entry named "h" or "help" would take
      // precedence.
      if (name == "h" || name == "help") {
        r.outcome = FlagParse::Help;
        return r;
      }
      r.outcome = FlagParse::Error;
      r.message = "flag provided but not defined: -" + name;
      return r;
    }
    if (def->isBool) {
      // A boolean never takes the next argument: "-headless false" sets it to true, and "false"
      // then ends the flags.
      bool v = true;
      if (hasValue && !parseBool(value, v)) {
        r.outcome = FlagParse::Error;
        r.message =
            "invalid boolean value " + core::quote(value) + " for -" + name + ": parse error";
        return r;
      }
      def->setBool(r.flags, v);
      continue;
    }
    if (!hasValue) {
      if (i + 1 >= args.size()) {
        r.outcome = FlagParse::Error;
        r.message = "flag needs an argument: -" + name;
        return r;
      }
      // The next argument is taken whatever it looks like: "-addr -headless" sets the address to
      // "-headless".
      value = args[++i];
    }
    def->setString(r.flags, value);
  }
  return r;
}

std::string usageText(const std::string& program) {
  std::string out = "Usage of " + program + ":\n";
  for (const auto& d : defs()) {
    out += std::string("  -") + d.name;
    if (!d.isBool) out += " string";
    out += std::string("\n    \t") + d.usage;
    if (*d.defaultText) out += std::string(" (default ") + d.defaultText + ")";
    out += "\n";
  }
  return out;
}

}  // namespace app
