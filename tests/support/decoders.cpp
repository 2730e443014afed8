/*
 * Runs barcode readers through the shell and collects what they print, and builds text to encode.
 * Both decoders only assemble a command line and hand it to runCommand.
 */
#include "tests/support/decoders.h"

#include <cstdio>

namespace testsupport {

CommandResult runCommand(const std::string& command) {
  CommandResult result;
  FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
  // The status keeps its initial -1, so a pipe that could not be opened reads as a failure.
  if (p == nullptr) return result;
  char buf[4096];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, p)) > 0) result.out.append(buf, got);
  // Output is read to its end first, so the child cannot block on a full pipe while pclose waits
  // for it.
  result.status = pclose(p);
  return result;
}

CommandResult zbarDecode(const std::string& png, const std::string& symbology) {
  CommandResult r = runCommand("zbarimg -q --raw -Sdisable -S" + symbology + ".enable -S" +
                               symbology + ".binary '" + png + "'");
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r;
}

CommandResult zxingDecode(const std::string& png, const std::string& format) {
  return runCommand("ZXingReader -noscale -bytes -format " + format + " '" + png + "'");
}

std::string sampleSymbolText(size_t n) {
  static const std::string pattern = "https://shop.example/order/10452?key=wc_order_Zq8t-";
  std::string s;
  while (s.size() < n) s += pattern;
  // Whole patterns overshoot and are cut back: with 51 characters each, n = 60 grows to 102 and
  // ends at 60.
  s.resize(n);
  return s;
}

std::string printableAscii() {
  std::string s;
  for (int b = 32; b <= 126; ++b) s += static_cast<char>(b);
  return s;
}

}  // namespace testsupport
