/*
 * Picks the address for polls and acks from what earlier answers of the same store have shown: an
 * https base and a REST root. The remember methods fill those two fields and the address getters
 * read them, under one mutex, comparing the store address first so that a fact about one store is
 * not applied to the next. The free functions hold no state: one finds a root in a header, one
 * puts the agent's route under it, and one goes back from an endpoint to the store.
 */
#include "poller/store_routes.h"

#include <utility>

#include "core/text.h"

namespace poller {

namespace {

constexpr std::string_view kRoute = "kestrovia-pro/v1/device/agent/";

}  // namespace

// Called with mu_ already held; mu_ is not recursive, so taking it again here would deadlock. A
// new address drops both learnt facts together.
void StoreRoutes::forStore(const std::string& storeURL) {
  if (storeURL == storeURL_) return;
  storeURL_ = storeURL;
  secureBase_.clear();
  restRoot_.clear();
}

std::string StoreRoutes::base(const std::string& storeURL) const {
  std::lock_guard lk(mu_);
  if (storeURL != storeURL_ || secureBase_.empty()) return storeURL;
  return secureBase_;
}

bool StoreRoutes::firstNoisyAnswer() {
  std::lock_guard lk(mu_);
  // The flag is swapped under the lock, so of two callers at once just one is told it was first.
  return !std::exchange(noisyAnswerSeen_, true);
}

bool StoreRoutes::slow() const {
  std::lock_guard lk(mu_);
  return slow_;
}

void StoreRoutes::noteSlow(bool slow) {
  std::lock_guard lk(mu_);
  slow_ = slow;
}

bool StoreRoutes::usesDefaultRoute(const std::string& storeURL) const {
  std::lock_guard lk(mu_);
  return storeURL != storeURL_ || restRoot_.empty();
}

std::string StoreRoutes::endpointURL(const std::string& storeURL, std::string_view endpoint) const {
  std::lock_guard lk(mu_);
  const bool known = storeURL == storeURL_;
  if (known && !restRoot_.empty()) {
    // The slash in the prefix test below keeps a store address from matching a longer host name
    // that begins with it.
    std::string root = restRoot_;
    // A root learnt on http before the move to https follows the move.
    if (!secureBase_.empty() && core::startsWith(root, storeURL_ + "/"))
      root = secureBase_ + root.substr(storeURL_.size());
    return endpointUnderRoot(root, endpoint);
  }
  const std::string& b = known && !secureBase_.empty() ? secureBase_ : storeURL;
  return b + "/wp-json/" + std::string(kRoute) + std::string(endpoint);
}

void StoreRoutes::rememberSecure(const std::string& storeURL, std::string secureBase) {
  std::lock_guard lk(mu_);
  forStore(storeURL);
  secureBase_ = std::move(secureBase);
}

void StoreRoutes::rememberRestRoot(const std::string& storeURL, std::string root) {
  std::lock_guard lk(mu_);
  forStore(storeURL);
  restRoot_ = std::move(root);
}

std::optional<std::string> restRootFromLink(std::string_view link) {
  // Link: <https://shop.example/wp-json/>; rel="https://api.w.org/", <…>; rel="alternate"
  size_t pos = 0;
  while ((pos = link.find('<', pos)) != std::string_view::npos) {
    size_t close = link.find('>', pos);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view target = link.substr(pos + 1, close - pos - 1);
    // A target's parameters end where the next target begins, so a rel is not credited to the
    // wrong address.
    size_t next = link.find('<', close);
    std::string_view params = link.substr(
        close + 1, next == std::string_view::npos ? std::string_view::npos : next - close - 1);
    if (params.find("rel=\"https://api.w.org/\"") != std::string_view::npos ||
        params.find("rel=https://api.w.org/") != std::string_view::npos)
      return std::string(core::trim(target));
    pos = close;
  }
  return std::nullopt;
}

std::string endpointUnderRoot(std::string_view root, std::string_view endpoint) {
  std::string route = std::string(kRoute) + std::string(endpoint);
  size_t param = root.find("rest_route=");
  if (param == std::string_view::npos) {
    std::string r(root);
    if (r.empty() || r.back() != '/') r += '/';
    return r + route;
  }
  // ?rest_route=/ (or %2F): the route goes inside the parameter, other parameters stay.
  size_t valueStart = param + std::string_view("rest_route=").size();
  size_t valueEnd = root.find('&', valueStart);
  if (valueEnd == std::string_view::npos) valueEnd = root.size();
  std::string value(root.substr(valueStart, valueEnd - valueStart));
  // An encoded slash is decoded first; left alone, it would gain a second slash below. With
  // "?rest_route=%2F&lang=de" the route lands between the slash and "&lang=de".
  if (core::asciiLower(value) == "%2f") value = "/";
  if (value.empty() || value.back() != '/') value += '/';
  return std::string(root.substr(0, valueStart)) + value + route +
         std::string(root.substr(valueEnd));
}

std::string storeAddressOf(std::string_view endpointURL) {
  std::string_view s = endpointURL;
  if (size_t at = s.find("/wp-json/" + std::string(kRoute)); at != std::string_view::npos)
    s = s.substr(0, at);
  else if (size_t q = s.find("?rest_route="); q != std::string_view::npos)
    s = s.substr(0, q);
  // Runs after the query is cut, since "/index.php" can stand at the end only then.
  if (core::asciiLower(s).ends_with("/index.php"))
    s.remove_suffix(std::string_view("/index.php").size());
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

}  // namespace poller
