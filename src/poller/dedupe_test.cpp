/*
 * Checks that eviction follows the order of first insertion, that look-ups and repeats leave that
 * order alone, and that an empty token takes no room.
 */
#include "poller/dedupe.h"

#include <gtest/gtest.h>

#include <string>

namespace poller {
namespace {

std::string tok(int i) {
  return "job-" + std::to_string(i);
}

TEST(DedupeMemory, RemembersUpToCapacityThenForgetsOldestFirst) {
  DedupeMemory m;
  for (int i = 1; i <= 500; ++i) m.remember(tok(i));
  EXPECT_TRUE(m.contains(tok(1)));
  EXPECT_TRUE(m.contains(tok(500)));
  EXPECT_EQ(m.size(), 500u);

  // The 501st distinct token exceeds the default 500, so exactly one, the oldest, goes.
  m.remember(tok(501));
  EXPECT_FALSE(m.contains(tok(1)));
  EXPECT_TRUE(m.contains(tok(2)));
  EXPECT_TRUE(m.contains(tok(501)));
  EXPECT_EQ(m.size(), 500u);

  // A forgotten job remembered again counts as new and pushes out the next oldest.
  m.remember(tok(1));
  EXPECT_TRUE(m.contains(tok(1)));
  // The queue ran from 2 to 501 before job 1 came back.
  EXPECT_FALSE(m.contains(tok(2)));
}

TEST(DedupeMemory, LookupsAndRepeatsDoNotRefreshAToken) {
  DedupeMemory m(3);
  m.remember("a");
  m.remember("b");
  m.remember("c");
  EXPECT_TRUE(m.contains("a"));
  m.remember("a");  // known: stays the oldest
  // The queue is still a, b, c here, so d pushes out a.
  m.remember("d");
  EXPECT_FALSE(m.contains("a"));
  EXPECT_TRUE(m.contains("b"));
  EXPECT_TRUE(m.contains("d"));
  EXPECT_EQ(m.size(), 3u);
}

TEST(DedupeMemory, EmptyTokenIsNeverRemembered) {
  DedupeMemory m;
  m.remember("");
  EXPECT_FALSE(m.contains(""));
  EXPECT_EQ(m.size(), 0u);
}

}  // namespace
}  // namespace poller
