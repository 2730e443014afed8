// The body of "/api/status", kept between requests. The page asks every few seconds and the
// answer grows with the activity list (10 KB after a busy hour), so it is built only when what
// it shows has changed: the caller names that state with a Key of cheap values (version
// counters, the printer names) and the body is rebuilt only for a new key.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace webui {

class StatusAnswer {
 public:
  struct Key {
    std::optional<uint64_t> status;  // nothing: the status cannot tell, build every time
    uint64_t config = 0;
    std::optional<std::vector<std::string>> printers;  // nothing: the listing failed
    bool hasTray = false;
    bool operator==(const Key&) const = default;
  };
  struct Built {
    std::string body;
    std::string etag;  // quoted, as the ETag header carries it
  };

  // The body for key, built by build when key differs from the last one. Read the key's
  // values before anything build reads: a body newer than its key is only rebuilt once more,
  // never served stale.
  std::shared_ptr<const Built> get(const Key& key, const std::function<std::string()>& build);

 private:
  std::mutex mu_;
  std::optional<Key> key_;
  std::shared_ptr<const Built> built_;
};

// Whether an If-None-Match header value names etag (a list, weak tags and "*" included).
bool etagMatches(std::string_view ifNoneMatch, std::string_view etag);

}  // namespace webui
