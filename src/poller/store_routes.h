// Where a store's two agent endpoints live, learnt during the run: under "/wp-json/" (pretty
// permalinks), or behind "?rest_route=" when the site uses plain permalinks; and on https
// once the site has moved there from http. What is learnt is kept until the process ends or
// the store address changes.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace poller {

class StoreRoutes {
 public:
  // The address of endpoint ("poll" or "ack") of the store paired as storeURL.
  std::string endpointURL(const std::string& storeURL, std::string_view endpoint) const;
  // Whether the endpoints of storeURL are still the default ones under "/wp-json/".
  bool usesDefaultRoute(const std::string& storeURL) const;
  // The store answered on https although it was paired with an http address.
  void rememberSecure(const std::string& storeURL, std::string secureBase);
  // The REST API's root (WordPress's Link header) where the endpoints answered.
  void rememberRestRoot(const std::string& storeURL, std::string root);
  // The store address with the https move applied, if one was seen.
  std::string base(const std::string& storeURL) const;
  // True the first time in the run that an answer came with text around its JSON: that is
  // said once, not at every poll.
  bool firstNoisyAnswer();
  // The store once did not begin its answer within the usual bound: it is given longer.
  bool slow() const;
  void noteSlow(bool slow);

 private:
  void forStore(const std::string& storeURL);  // forgets what belonged to another store

  mutable std::mutex mu_;
  std::string storeURL_;
  std::string secureBase_;  // empty: no move to https seen
  std::string restRoot_;    // empty: "/wp-json/" under the base
  bool noisyAnswerSeen_ = false;
  bool slow_ = false;
};

// The REST API's root from a Link header (rel="https://api.w.org/"), or nullopt.
std::optional<std::string> restRootFromLink(std::string_view link);
// The address of endpoint under a REST root: "<root>kestrovia-pro/v1/device/agent/<endpoint>"
// for "/wp-json/"-style roots, the same route inside the rest_route parameter otherwise.
std::string endpointUnderRoot(std::string_view root, std::string_view endpoint);
// The store address an endpoint address belongs to (the agent's route removed), as shown to
// people when the store moved.
std::string storeAddressOf(std::string_view endpointURL);

}  // namespace poller
