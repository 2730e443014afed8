#include "autostart/run_entry.h"

namespace autostart {

std::string runValueData(const std::string& exePath) {
  return "\"" + exePath + "\" -minimized";
}

std::string xdgExecQuoted(const std::string& exePath) {
  // Inside an Exec argument in double quotes, " ` $ and \ take a backslash; a literal % is
  // written %% so it is not read as a field code.
  std::string exec = "\"";
  for (char c : exePath) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') exec += '\\';
    if (c == '%') exec += '%';
    exec += c;
  }
  exec += '"';
  // The key file itself then escapes backslashes (and would escape control characters).
  std::string out;
  for (char c : exec) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string xdgEntryText(const std::string& exePath) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Kestrovia Local Print Agent\n"
         "Exec=" +
         xdgExecQuoted(exePath) +
         " -minimized\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

}  // namespace autostart
