#include <string>
#include <vector>

#include "core/process.h"
#include "core/text.h"

namespace core::os {

namespace {
void appendQuoted(std::string& out, const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
    out += arg;
    return;
  }
  // Backslashes are literal except before a quote: there each one is doubled and the quote
  // itself escaped; a run at the end is doubled before the closing quote.
  out += '"';
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
}
}  // namespace

std::string windowsCommandLine(const std::vector<std::string>& argv) {
  std::string out;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i) out += ' ';
    appendQuoted(out, argv[i]);
  }
  return out;
}

core::Error exitStatusError(int exitCode) {
  return core::Error("exit status " + core::itoa(exitCode));
}

}  // namespace core::os
