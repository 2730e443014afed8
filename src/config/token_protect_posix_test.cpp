#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "config/token_protect.h"
#include "core/os.h"
#include "tests/support/temp_dir.h"

namespace config {
namespace {

// Points the key file at a fresh data directory for one test.
class FreshKeyDir : public ::testing::Test {
 protected:
  void SetUp() override {
    auto old = core::os::getEnv("XDG_DATA_HOME");
    saved_ = old.value_or("");
    hadValue_ = old.has_value();
  }
  void TearDown() override {
    if (hadValue_)
      ::setenv("XDG_DATA_HOME", saved_.c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
  }
  std::string saved_;
  bool hadValue_ = false;
};

TEST_F(FreshKeyDir, FirstUseFromManyThreadsAgreesOnOneKey) {
  // The first saves of several agents (or threads) race to create the key: none may read a
  // half-written key, and every token must decrypt with the key that stays.
  for (int round = 0; round < 20; ++round) {
    testsupport::TempDir dir;
    ASSERT_EQ(::setenv("XDG_DATA_HOME", dir.path().c_str(), 1), 0);
    constexpr int kThreads = 8;
    std::vector<core::Result<std::string>> results(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&, i] { results[i] = protectToken("tok-" + std::to_string(i)); });
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
      ASSERT_TRUE(results[i]) << "round " << round << ": " << results[i].error().message;
      auto plain = unprotectToken(*results[i]);
      ASSERT_TRUE(plain) << "round " << round << ": " << plain.error().message;
      EXPECT_EQ(*plain, "tok-" + std::to_string(i));
    }
    struct stat st;
    std::string key = dir.path() + "/KestroviaAgent/token.key";
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
  }
}

}  // namespace
}  // namespace config
