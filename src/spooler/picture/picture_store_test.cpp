#include "spooler/picture/picture_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "escpos/builder.h"
#include "spooler/picture/picture_maker.h"
#include "tests/support/time_scale.h"

namespace spooler {
namespace {

using std::chrono::milliseconds;

Picture pic(size_t bytes, int32_t w = 10) {
  return {.Width = w, .Height = 1, .PNG = std::string(bytes, 'p')};
}

TEST(PictureStore, NewestKeptOldestOut) {
  PictureStore store;
  std::vector<std::string> ids;
  for (int k = 0; k < 21; ++k) {
    ids.push_back(store.Reserve());
    store.Put(ids.back(), {pic(100, k + 1)});
  }
  // The 21st picture pushed out the first; the other twenty are there.
  EXPECT_FALSE(store.Get(ids[0], milliseconds(0)));
  EXPECT_FALSE(store.Has(ids[0]));
  for (int k = 1; k < 21; ++k) {
    auto f = store.Get(ids[size_t(k)], milliseconds(0));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->picture->Width, k + 1);
  }
  // Ids are not counters: 16 hexadecimal digits, all different.
  EXPECT_EQ(ids[1].size(), 16u);
  EXPECT_EQ(ids[1].find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(ids[1], ids[2]);
}

TEST(PictureStore, BytesBoundAndPages) {
  PictureStore store(20, 1000);
  const std::string a = store.Reserve();
  store.Put(a, {pic(400), pic(400)});
  // Pages are named by the id and "-2"; each knows the job's page count.
  ASSERT_TRUE(store.Get(a, milliseconds(0)));
  EXPECT_EQ(store.Get(a, milliseconds(0))->pages, 2);
  EXPECT_TRUE(store.Get(a + "-2", milliseconds(0)));
  EXPECT_FALSE(store.Get(a + "-3", milliseconds(0)));
  // 400 more bytes pass the bound: the oldest page leaves.
  const std::string b = store.Reserve();
  store.Put(b, {pic(400)});
  EXPECT_FALSE(store.Get(a, milliseconds(0)));
  EXPECT_TRUE(store.Get(a + "-2", milliseconds(0)));
  // A picture larger than all the room is never kept, and pushes nothing out.
  const std::string c = store.Reserve();
  store.Put(c, {pic(1001)});
  EXPECT_FALSE(store.Get(c, milliseconds(0)));
  EXPECT_TRUE(store.Get(b, milliseconds(0)));
}

// Whatever changes what Pages answers raises the version: a status answer naming pictures
// is rebuilt when one arrives, is given up or leaves.
TEST(PictureStore, VersionGrowsWithEveryChangeOfPages) {
  PictureStore store(1, 1000);
  const std::string a = store.Reserve(), b = store.Reserve();
  uint64_t v = store.version();
  const auto raised = [&] {
    const uint64_t now = store.version();
    const bool grew = now > v;
    v = now;
    return grew;
  };
  store.Put(a, {pic(10)});  // a: coming -> kept
  EXPECT_TRUE(raised());
  store.Put(b, {pic(10)});  // b kept, a pushed out
  EXPECT_EQ(store.Pages(a), 0);
  EXPECT_TRUE(raised());
  const std::string c = store.Reserve();
  store.Drop(c);  // c: coming -> none
  EXPECT_TRUE(raised());
}

TEST(PictureStore, WaitsForPicturesStillComing) {
  PictureStore store;
  const std::string id = store.Reserve();
  EXPECT_TRUE(store.Has(id));
  std::thread later([&] {
    std::this_thread::sleep_for(milliseconds(50));
    store.Put(id, {pic(10)});
  });
  EXPECT_TRUE(store.Get(id, testsupport::scaled(milliseconds(10000))));
  later.join();
  // A dropped id ends the wait at once, without a picture.
  const std::string gone = store.Reserve();
  std::thread drop([&] {
    std::this_thread::sleep_for(milliseconds(50));
    store.Drop(gone);
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(store.Get(gone, testsupport::scaled(milliseconds(10000))));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, testsupport::scaled(std::chrono::seconds(5)));
  drop.join();
  EXPECT_FALSE(store.Has(gone));
}

TEST(PictureMaker, DrawsOffTheCallersTask) {
  auto store = std::make_shared<PictureStore>();
  PictureMaker maker(store);
  const std::string receipt = maker.QueueReceipt(escpos::BuildLocalTestTicket("t", "u"), {});
  gdi::Document broken;  // no copies: one empty page
  const std::string doc = maker.QueueDocument(broken);
  maker.WaitIdle();
  auto r = store->Get(receipt, milliseconds(0));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->picture->PNG.substr(1, 3), "PNG");
  EXPECT_TRUE(store->Get(doc, milliseconds(0)));
}

}  // namespace
}  // namespace spooler
