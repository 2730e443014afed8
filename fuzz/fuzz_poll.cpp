#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gdi/document.h"
#include "poller/protocol.h"

// A store answer is outside input: decoding must never crash, whatever the bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto r = poller::decodePollResponse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!r) return 0;
  for (auto& job : r->Jobs) {
    if (job.PrintIR) job.PrintIR->Normalize();
  }
  return 0;
}
