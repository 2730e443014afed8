#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "escpos/builder.h"

// Input layout: payload, code page and preview lines separated by NUL bytes, so the fuzzer
// reaches both the base64 path and the line builder.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t nul = in.find('\0', start);
    parts.emplace_back(in.substr(start, nul == std::string_view::npos ? nul : nul - start));
    if (nul == std::string_view::npos) break;
    start = nul + 1;
  }
  std::string payload = parts[0];
  std::string codePage = parts.size() > 1 ? parts[1] : "";
  std::vector<std::string> lines(parts.begin() + (parts.size() > 2 ? 2 : parts.size()),
                                 parts.end());

  auto built = escpos::DecodeOrBuild(payload, lines, codePage);
  // Always bytes, never an error.
  if (!built || built->bytes.empty()) __builtin_trap();
  const std::string* out = &built->bytes;
  // Without a payload the output is always built: Initialise first, the cut last.
  if (payload.find_first_not_of(" \t\r\n") == std::string::npos) {
    const std::string cut("\n\n\n\x1d\x56\x42\x00", 7);
    if (out->rfind("\x1b\x40", 0) != 0 || out->size() < 9 ||
        out->compare(out->size() - cut.size(), cut.size(), cut) != 0)
      __builtin_trap();
  }
  return 0;
}
