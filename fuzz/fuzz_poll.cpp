/*
 * Passes one input through the refusal, bad-JSON, link and address helpers, then through the poll
 * decoder, normalizing the document of each decoded job that has one. Results are discarded.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gdi/document.h"
#include "poller/protocol.h"
#include "poller/store_answer.h"
#include "poller/store_routes.h"

// A store answer is outside input: decoding and explaining it must never crash, whatever the
// bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  net::HttpResponse resp;
  resp.status = 401;
  resp.body = std::string(in);
  // The header holds at most the first 64 bytes; substr returns the whole input when it is
  // shorter.
  resp.headers = {{"WWW-Authenticate", std::string(in.substr(0, 64))}};
  (void)poller::explainRefusal(resp);
  (void)poller::invalidPollJSON(core::Error("parse error"), in);
  if (auto root = poller::restRootFromLink(in)) (void)poller::endpointUnderRoot(*root, "poll");
  (void)poller::storeAddressOf(in);

  auto r = poller::decodePollResponse(in);
  if (!r) return 0;
  for (auto& job : r->Jobs) {
    if (job.PrintIR) job.PrintIR->Normalize();
  }
  return 0;
}
