// Test fixture: a poller over a configuration file in a temporary directory, with the store
// requests and the output replaced by recorders.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/os.h"
#include "poller/poller.h"
#include "spooler/preview.h"
#include "tests/support/temp_dir.h"

namespace poller {

class PollerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = config::Store::Load(core::os::joinPath(dir.path(), "config.json"));
    ASSERT_TRUE(s) << s.error().message;
    store = std::move(*s);
    config::Config c = store->Get();
    c.OutputMode = config::kModePreview;
    ASSERT_TRUE(store->Update(c));
  }

  std::shared_ptr<Poller> makePoller() {
    return Poller::NewWithCalls(store.get(), StoreCalls{},
                                [](config::Config) -> core::Result<spooler::SpoolerPtr> {
                                  return spooler::SpoolerPtr(spooler::NewPreviewSpooler());
                                });
  }

  testsupport::TempDir dir;
  std::unique_ptr<config::Store> store;
};

}  // namespace poller
