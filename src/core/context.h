// Cancellation and deadlines shared by every long-running activity.
//
// A Context is a cheap handle. Children end when their parent ends; a deadline ends a
// context by itself (a process-wide timer requests the stop), so blocking I/O only needs to
// register a std::stop_callback on token() to be aborted both ways.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

#include "core/error.h"

namespace core {

using Clock = std::chrono::steady_clock;

class Context {
 public:
  // A context that never ends by itself.
  static Context background();

  std::stop_token token() const;
  bool done() const;
  // "context canceled" or "context deadline exceeded"; only meaningful once done().
  Error err() const;
  std::optional<Clock::time_point> deadline() const;
  // Time left before the deadline (nullopt without one; zero or less once passed).
  std::optional<Clock::duration> remaining() const;
  // Waits for d or until the context ends; true when the whole time passed.
  bool sleepFor(Clock::duration d) const;
  // Blocks until the context ends.
  void wait() const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
  friend std::pair<Context, std::function<void()>> withCancel(const Context& parent);
  friend std::pair<Context, std::function<void()>> withDeadline(const Context& parent,
                                                                Clock::time_point when);
};

// The cancel function may be called any number of times, from any thread.
using CancelFunc = std::function<void()>;

std::pair<Context, CancelFunc> withCancel(const Context& parent);
std::pair<Context, CancelFunc> withDeadline(const Context& parent, Clock::time_point when);
std::pair<Context, CancelFunc> withTimeout(const Context& parent, Clock::duration d);

// How many deadlines the process-wide timer still waits for (tests: ended contexts leave none).
size_t pendingDeadlines();

}  // namespace core
