#include "core/context.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace core {

namespace {
// Why a context ended (its state's reason).
constexpr int kNone = 0, kCanceled = 1, kDeadline = 2;
}  // namespace

struct Context::State {
  std::stop_source source;
  std::atomic<int> reason{kNone};
  std::optional<Clock::time_point> deadline;
  std::shared_ptr<State> parent;  // keeps the parent's state alive for the callback
  std::unique_ptr<std::stop_callback<std::function<void()>>> onParentStop;
  std::atomic<uint64_t> timerId{0};  // this context's entry in the deadline timer; 0: none

  ~State();
  void stop(int why);
};

namespace {

// One thread for every deadline in the process. A context that ends before its deadline
// takes its entry out again, so the thread sleeps until the next live deadline instead of
// waking for each finished request. It is woken only for a deadline earlier than the one it
// sleeps until: an idle agent's poll adds and removes one every few seconds, and waking the
// thread for each would cost two wake-ups a poll (many more under Wine).
class DeadlineTimer {
 public:
  static DeadlineTimer& instance() {
    static DeadlineTimer* t = new DeadlineTimer();  // never destroyed: lives with the process
    return *t;
  }

  uint64_t add(Clock::time_point when, std::weak_ptr<Context::State> st) {
    std::lock_guard lk(mu_);
    const uint64_t id = ++lastId_;
    pending_.emplace(when, Entry{id, std::move(st)});
    if (!started_) {
      started_ = true;
      std::thread([this] { loop(); }).detach();
    }
    if (when < sleepsUntil_) cv_.notify_one();
    return id;
  }

  size_t size() {
    std::lock_guard lk(mu_);
    return pending_.size();
  }

  // Safe for an entry that already fired or was removed. The thread is not woken: at worst it
  // wakes at the removed deadline once, finds nothing due and sleeps on.
  void remove(Clock::time_point when, uint64_t id) {
    std::lock_guard lk(mu_);
    auto [lo, hi] = pending_.equal_range(when);
    for (auto it = lo; it != hi; ++it) {
      if (it->second.id != id) continue;
      pending_.erase(it);
      return;
    }
  }

 private:
  struct Entry {
    uint64_t id;
    std::weak_ptr<Context::State> state;
  };

  void loop() {
    std::unique_lock lk(mu_);
    for (;;) {
      if (pending_.empty()) {
        sleepsUntil_ = Clock::time_point::max();
        cv_.wait(lk);
        continue;
      }
      auto first = pending_.begin();
      if (const Clock::time_point when = first->first; Clock::now() < when) {
        // A copy: the entry may be removed while the lock is released for the wait.
        sleepsUntil_ = when;
        cv_.wait_until(lk, when);
        continue;
      }
      sleepsUntil_ = Clock::time_point::min();  // awake: finds every entry added meanwhile
      auto st = first->second.state.lock();
      pending_.erase(first);
      if (st) {
        lk.unlock();
        st->stop(kDeadline);
        st.reset();
        lk.lock();
      }
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<Clock::time_point, Entry> pending_;
  uint64_t lastId_ = 0;
  bool started_ = false;
  // What the thread sleeps until (max: no deadline; min: not asleep). Under mu_.
  Clock::time_point sleepsUntil_ = Clock::time_point::max();
};

}  // namespace

void Context::State::stop(int why) {
  int expected = kNone;
  // The first reason wins, so a cancel after the deadline doesn't change err(). It must be set
  // before request_stop, which runs the children's callbacks at once, and they read it.
  reason.compare_exchange_strong(expected, why);
  source.request_stop();
  if (const uint64_t id = timerId.load(); id != 0) DeadlineTimer::instance().remove(*deadline, id);
}

Context::State::~State() {
  if (const uint64_t id = timerId.load(); id != 0) DeadlineTimer::instance().remove(*deadline, id);
}

Context Context::background() {
  static std::shared_ptr<State> bg = std::make_shared<State>();
  return Context(bg);
}

std::stop_token Context::token() const {
  return s_->source.get_token();
}

bool Context::done() const {
  if (s_->source.stop_requested()) return true;
  // Checks the clock itself, so the answer doesn't depend on when the timer thread gets to run.
  if (s_->deadline && Clock::now() >= *s_->deadline) {
    s_->stop(kDeadline);
    return true;
  }
  return false;
}

Error Context::err() const {
  return Error(s_->reason.load() == kDeadline ? "context deadline exceeded" : "context canceled");
}

std::optional<Clock::time_point> Context::deadline() const {
  return s_->deadline;
}

std::optional<Clock::duration> Context::remaining() const {
  if (!s_->deadline) return std::nullopt;
  return *s_->deadline - Clock::now();
}

bool Context::sleepFor(Clock::duration d) const {
  if (done()) return false;
  auto until = Clock::now() + d;
  bool capped = s_->deadline && *s_->deadline < until;
  if (capped) until = *s_->deadline;
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lk(m);
  std::stop_token tok = token();
  // Nothing notifies cv; the wait ends through the stop token or at until.
  cv.wait_until(lk, tok, until, [] { return false; });
  if (tok.stop_requested()) return false;
  // The wait was cut to the deadline, which may pass here before the timer thread acts; stopping
  // now lets err() report it.
  if (capped) {
    s_->stop(kDeadline);
    return false;
  }
  return true;
}

void Context::wait() const {
  for (;;) {
    if (!sleepFor(std::chrono::hours(24))) return;
  }
}

namespace {
// make builds the Context because the constructor is private and open to the two friend functions,
// not to derive.
std::pair<Context, CancelFunc> derive(const std::shared_ptr<Context::State>& parent,
                                      std::optional<Clock::time_point> deadline,
                                      Context (*make)(std::shared_ptr<Context::State>)) {
  auto st = std::make_shared<Context::State>();
  st->parent = parent;
  st->deadline = deadline;
  // The earlier deadline holds: 30 ms on the parent and 1 h asked for gives 30 ms. A child without
  // its own takes the parent's.
  if (parent->deadline && (!st->deadline || *parent->deadline < *st->deadline))
    st->deadline = parent->deadline;
  std::weak_ptr<Context::State> weak = st;
  std::weak_ptr<Context::State> weakParent = parent;
  // The lambda holds the child weakly, since the child owns the callback and a strong pointer
  // would keep it alive forever. If the parent has already ended, the callback runs right here,
  // inside the constructor.
  st->onParentStop = std::make_unique<std::stop_callback<std::function<void()>>>(
      parent->source.get_token(), std::function<void()>([weak, weakParent] {
        auto child = weak.lock();
        auto par = weakParent.lock();
        if (child) child->stop(par ? par->reason.load() : kCanceled);
      }));
  if (st->deadline) st->timerId = DeadlineTimer::instance().add(*st->deadline, st);
  CancelFunc cancel = [weak] {
    if (auto s = weak.lock()) s->stop(kCanceled);
  };
  return {make(st), cancel};
}
}  // namespace

std::pair<Context, CancelFunc> withCancel(const Context& parent) {
  return derive(parent.s_, std::nullopt,
                [](std::shared_ptr<Context::State> s) { return Context(std::move(s)); });
}

std::pair<Context, CancelFunc> withDeadline(const Context& parent, Clock::time_point when) {
  return derive(parent.s_, when,
                [](std::shared_ptr<Context::State> s) { return Context(std::move(s)); });
}

std::pair<Context, CancelFunc> withTimeout(const Context& parent, Clock::duration d) {
  return withDeadline(parent, Clock::now() + d);
}

size_t pendingDeadlines() {
  return DeadlineTimer::instance().size();
}

}  // namespace core
