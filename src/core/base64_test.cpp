/*
 * Checks decoding against a table of accepted and refused texts, and encoding by decoding its
 * output again. The table repeats some texts under different alphabets and padding rules, where
 * the same input is valid in one row and refused in another. The round trip runs through lengths 0
 * to 299 in all four combinations of alphabet and padding.
 */
#include "core/base64.h"

#include <gtest/gtest.h>

namespace core {
namespace {

TEST(Base64, EachFormAcceptsOnlyItsOwnAlphabetAndPadding) {
  using A = Base64Alphabet;
  struct Case {
    std::string in;
    A alpha;
    bool padded;
    bool ok;
    std::string want;
  } cases[] = {
      {"aGk=", A::Standard, true, true, "hi"},
      {"aGk", A::Standard, true, false, ""},  // padding required
      {"aGk", A::Standard, false, true, "hi"},
      {"aGk=", A::Standard, false, false, ""},  // padding refused
      {"-_8=", A::UrlSafe, true, true, "\xfb\xff"},
      {"-_8=", A::Standard, true, false, ""},
      {"+/8=", A::UrlSafe, true, false, ""},
      {"-_8", A::UrlSafe, false, true, "\xfb\xff"},
      {"aG\r\nk=", A::Standard, true, true, "hi"},
      {"aGk=\n", A::Standard, true, true, "hi"},
      {"a", A::Standard, false, false, ""},
      {"aGk==", A::Standard, true, false, ""},
      {"aG=k", A::Standard, true, false, ""},
      {"", A::Standard, true, true, ""},
      {"aGk =", A::Standard, true, false, ""},
  };
  for (const auto& c : cases) {
    auto r = base64Decode(c.in, c.alpha, c.padded);
    EXPECT_EQ(r.has_value(), c.ok) << c.in;
    if (r && c.ok) {
      EXPECT_EQ(*r, c.want) << c.in;
    }
  }
}

TEST(Base64, EncodeRoundTripsEveryLength) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) {
    for (auto alpha : {Base64Alphabet::Standard, Base64Alphabet::UrlSafe})
      for (bool padded : {true, false}) {
        auto back = base64Decode(base64Encode(bytes, alpha, padded), alpha, padded);
        ASSERT_TRUE(back) << i;
        EXPECT_EQ(*back, bytes);
      }
    // 37 is odd, so over 256 steps i * 37 takes every value modulo 256 once, and the longer inputs
    // cover the whole byte range.
    bytes += static_cast<char>(i * 37);
  }
}

}  // namespace
}  // namespace core
