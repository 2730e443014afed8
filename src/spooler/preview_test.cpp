#include "spooler/preview.h"

#include <gtest/gtest.h>

namespace spooler {
namespace {

TEST(Preview, KeepsPrivateCopiesInOrder) {
  auto p = NewPreviewSpooler();
  std::string buf = "first";
  ASSERT_TRUE(p->WriteRaw("doc-1", buf));
  buf[0] = 'X';  // later changes to the caller's buffer do not reach the copy
  ASSERT_TRUE(p->WriteRaw("doc-2", ""));
  ASSERT_TRUE(p->WriteRaw("doc-3", std::string("\x1b@\0\xff", 4)));
  auto printed = p->Printed();
  ASSERT_EQ(printed.size(), 3u);
  EXPECT_EQ(printed[0], "first");
  EXPECT_EQ(printed[1], "");
  EXPECT_EQ(printed[2], std::string("\x1b@\0\xff", 4));
}

}  // namespace
}  // namespace spooler
