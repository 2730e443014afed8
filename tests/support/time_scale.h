// Time bounds of the tests on a loaded machine: KV_TEST_TIME_SCALE (a factor, at least 1;
// scripts/test-all sets it from the number of cores) stretches every guard against a hang and
// every deadline a test hands the code under test. A product's own constants are never
// stretched: a test of one scales the waiting around it.
#pragma once

#include <chrono>
#include <cstdlib>
#include <thread>

namespace testsupport {

inline double timeScale() {
  static const double scale = [] {
    const char* v = std::getenv("KV_TEST_TIME_SCALE");
    const double s = v ? std::strtod(v, nullptr) : 1.0;
    return s > 1.0 ? s : 1.0;
  }();
  return scale;
}

// d stretched by the load factor.
template <typename Rep, typename Period>
std::chrono::milliseconds scaled(std::chrono::duration<Rep, Period> d) {
  const double ms = std::chrono::duration<double, std::milli>(d).count() * timeScale();
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(ms));
}

// Polls until done() holds; false if it still does not after cap (scaled), which only guards
// against a hang.
template <typename Done>
bool eventually(Done done, std::chrono::milliseconds cap = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + scaled(cap);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace testsupport
