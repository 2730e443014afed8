// The text of the autostart entry, kept apart from the platform code so it can be checked
// on every build.
#pragma once

#include <string>

namespace autostart {

inline constexpr const char* kRunKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* kRunValueName = "KestroviaLocalAgent";

// The Run value's data: the quoted executable path, a blank, "-minimized".
std::string runValueData(const std::string& exePath);

// A complete XDG desktop entry whose Exec line starts exePath with "-minimized".
std::string xdgEntryText(const std::string& exePath);
// exePath quoted for an Exec key (Exec quoting, then key-file escaping).
std::string xdgExecQuoted(const std::string& exePath);

}  // namespace autostart
