// Decoding of a gzip or deflate answer as it arrives, for a backend whose platform does not
// decode it itself (WinHTTP under Wine ignores WINHTTP_OPTION_DECOMPRESSION).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace net {

class BodyDecoder {
 public:
  // contentEncoding: the answer's Content-Encoding; limit: decoded bytes kept at most.
  // nullptr for an encoding that needs no decoding (none, identity) or is unknown.
  static std::unique_ptr<BodyDecoder> forEncoding(std::string_view contentEncoding,
                                                  std::size_t limit);
  virtual ~BodyDecoder() = default;

  // Decodes the next encoded bytes into out. Returns false when no more is wanted: the
  // limit is reached (truncated() tells) or the data is broken (error() tells).
  virtual bool feed(std::string_view encoded, std::string& out) = 0;
  virtual bool truncated() const = 0;
  virtual const std::optional<core::Error>& error() const = 0;
};

}  // namespace net
