// clang-format off
#include <windows.h>  // first: the headers after it need its types
// clang-format on
#include <shellapi.h>

#include "app/args.h"
#include "core/win_error.h"

namespace app {

namespace {
// The command line as the system holds it (UTF-16), not the ANSI copy in argv.
std::vector<std::string> wideArgs() {
  int n = 0;
  wchar_t** w = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(core::fromWide(w[i]));
  if (w) LocalFree(w);
  return out;
}
}  // namespace

std::vector<std::string> processArgs(int, char**) {
  auto all = wideArgs();
  if (!all.empty()) all.erase(all.begin());
  return all;
}

std::string programName(int, char**) {
  auto all = wideArgs();
  return all.empty() ? "kestrovia-agent.exe" : all.front();
}

}  // namespace app
