#include "core/context.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/support/time_scale.h"

using namespace std::chrono_literals;

namespace core {
namespace {

TEST(Context, CancelReachesChildrenAndIsIdempotent) {
  auto [root, cancel] = withCancel(Context::background());
  auto [child, childCancel] = withCancel(root);
  // Its own deadline is an hour away, so the stop seen below has to come from root through child.
  auto [grandchild, gcCancel] = withTimeout(child, 1h);
  EXPECT_FALSE(grandchild.done());
  cancel();
  cancel();
  EXPECT_TRUE(root.done());
  EXPECT_TRUE(child.done());
  EXPECT_TRUE(grandchild.done());
  EXPECT_EQ(grandchild.err().message, "context canceled");
  EXPECT_FALSE(Context::background().done());
}

TEST(Context, DeadlineEndsTheContextAndWakesSleepers) {
  auto [ctx, cancel] = withTimeout(Context::background(), 50ms);
  EXPECT_FALSE(ctx.sleepFor(10s));  // returns at the deadline, not after 10 s
  EXPECT_TRUE(ctx.done());
  EXPECT_EQ(ctx.err().message, "context deadline exceeded");
  // The stop token fires too, so blocking I/O registered on it is aborted.
  EXPECT_TRUE(ctx.token().stop_requested());
}

TEST(Context, ChildDeadlineNeverOutlivesParent) {
  auto [parent, pc] = withTimeout(Context::background(), 30ms);
  auto [child, cc] = withTimeout(parent, 1h);
  ASSERT_TRUE(child.deadline());
  EXPECT_EQ(*child.deadline(), *parent.deadline());
  // The parent's deadline passes on the timer thread, which may run late on a busy machine.
  EXPECT_TRUE(testsupport::eventually([&] { return child.token().stop_requested(); }));
  EXPECT_EQ(child.err().message, "context deadline exceeded");
}

TEST(Context, SleepWakesOnCancelFromAnotherThread) {
  auto [ctx, cancel] = withCancel(Context::background());
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(20ms);
    c();
  });
  EXPECT_FALSE(ctx.sleepFor(10s));
  t.join();
  auto [short_ctx, sc] = withCancel(Context::background());
  EXPECT_TRUE(short_ctx.sleepFor(1ms));
}

TEST(Context, EndedContextsLeaveNoDeadlineBehind) {
  // Measured against a baseline, as the timer is shared by the whole process.
  const size_t before = pendingDeadlines();
  {
    std::vector<std::pair<Context, CancelFunc>> live;
    for (int i = 0; i < 200; ++i) live.push_back(withTimeout(Context::background(), 1h));
    EXPECT_EQ(pendingDeadlines(), before + 200);
    // The handles stay in live, so it is the cancel and not a destructor that removes the entry.
    for (int i = 0; i < 100; ++i) live[i].second();  // cancelled: gone at once
    EXPECT_EQ(pendingDeadlines(), before + 100);
  }  // the rest released: gone too
  EXPECT_EQ(pendingDeadlines(), before);
  // A deadline that fires still ends its context.
  auto [ctx, cancel] = withTimeout(Context::background(), 20ms);
  EXPECT_FALSE(ctx.sleepFor(10s));
  EXPECT_EQ(ctx.err().message, "context deadline exceeded");
}

// The timer thread is woken only for a deadline earlier than the one it sleeps until: every
// order of adding and removing deadlines must still end each context at its own.
TEST(Context, DeadlinesFireWhateverTheTimerSleepsUntil) {
  auto [far, farCancel] = withTimeout(Context::background(), 1h);
  // Earlier than what the timer sleeps until.
  auto [near, nearCancel] = withTimeout(Context::background(), 50ms);
  EXPECT_FALSE(near.sleepFor(10s));
  EXPECT_EQ(near.err().message, "context deadline exceeded");
  // The first deadline removed without waking the timer; a later one added behind it.
  auto [gone, goneCancel] = withTimeout(Context::background(), 100ms);
  goneCancel();
  auto [later, laterCancel] = withTimeout(Context::background(), 200ms);
  EXPECT_FALSE(later.sleepFor(10s));
  EXPECT_EQ(later.err().message, "context deadline exceeded");
  EXPECT_EQ(gone.err().message, "context canceled");
  // Two added in order of their deadlines, the second while the timer sleeps for the first.
  auto [first, firstCancel] = withTimeout(Context::background(), 30ms);
  auto [second, secondCancel] = withTimeout(Context::background(), 60ms);
  EXPECT_FALSE(second.sleepFor(10s));
  EXPECT_TRUE(first.done());
  EXPECT_EQ(second.err().message, "context deadline exceeded");
  EXPECT_FALSE(far.done());
}

}  // namespace
}  // namespace core
