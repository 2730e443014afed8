/*
 * Holds one finished body together with its tag and builds both again when the caller's key
 * changes. Callers share it by pointer, so a body already handed out stays valid after a newer one
 * replaces it. The tag is a hash of the body, which etagMatches compares with the tags a client
 * sends back.
 */
#include "webui/status_answer.h"

#include <cstdio>
#include <string_view>

namespace webui {

namespace {

// The tag names the bytes themselves (FNV-1a), so it stays right across agent restarts.
std::string etagOf(std::string_view body) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : body) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char text[24];
  std::snprintf(text, sizeof text, "\"%016llx\"", static_cast<unsigned long long>(h));
  return text;
}

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::shared_ptr<const StatusAnswer::Built> StatusAnswer::get(
    const Key& key, const std::function<std::string()>& build) {
  // Held through build as well, so build must not call get on this object.
  std::lock_guard lk(mu_);
  if (built_ && key.status && key_ == key) return built_;
  auto fresh = std::make_shared<Built>();
  fresh->body = build();
  fresh->etag = etagOf(fresh->body);
  // Reached only once build has returned; if it throws, the previous key and body remain.
  key_ = key;
  built_ = std::move(fresh);
  return built_;
}

bool etagMatches(std::string_view ifNoneMatch, std::string_view etag) {
  while (!ifNoneMatch.empty()) {
    const size_t comma = ifNoneMatch.find(',');
    std::string_view tag = trimSpace(ifNoneMatch.substr(0, comma));
    if (tag == "*") return true;
    if (tag.starts_with("W/")) tag.remove_prefix(2);
    if (tag == etag) return true;
    if (comma == std::string_view::npos) break;
    ifNoneMatch.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace webui
