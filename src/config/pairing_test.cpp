/*
 * Feeds encoded and deliberately damaged codes to the pairing parser and checks the cleaned fields
 * or the error text. Most codes are built here from readable JSON, so each case shows which part
 * of the payload it varies.
 */
#include "config/pairing.h"

#include <gtest/gtest.h>

#include "core/base64.h"

namespace config {
namespace {

using core::Base64Alphabet;
using core::base64Encode;

// The spaces and the final "/" are there so that the parser has something to remove.
const std::string kJson = R"({"v":1,"url":"https://shop.test/","token":" tok ","name":" Front "})";

TEST(Pairing, PrefixInAnyCaseOrNone) {
  std::string b64 = base64Encode(kJson);
  for (std::string code : {"KVPAIR:" + b64, "kvpair:" + b64, "  KvPaIr:  " + b64 + "\n", b64}) {
    auto p = ParsePairingCode(code);
    ASSERT_TRUE(p) << code << ": " << p.error().message;
    EXPECT_EQ(p->URL, "https://shop.test");
    EXPECT_EQ(p->Token, "tok");
    EXPECT_EQ(p->Name, "Front");
    EXPECT_EQ(p->Version, 1);
  }
}

TEST(Pairing, FlexibleBase64) {
  // Bytes chosen so the encodings carry '+', '/' (standard) or '-', '_' (URL-safe) and padding.
  std::string json = R"({"url":"http://s","token":"t","name":"~~~?>"})";
  for (auto alpha : {Base64Alphabet::Standard, Base64Alphabet::UrlSafe})
    for (bool padded : {true, false}) {
      std::string b64 = base64Encode(json, alpha, padded);
      // A line break after 10 characters imitates a code wrapped by a mail or chat program;
      // decoding has to skip it.
      auto p = ParsePairingCode("KVPAIR:" + b64.substr(0, 10) + "\n" + b64.substr(10));
      ASSERT_TRUE(p) << b64 << ": " << p.error().message;
      EXPECT_EQ(p->Name, "~~~?>");
    }
}

TEST(Pairing, FailuresInTableOrder) {
  auto enc = [](std::string s) { return base64Encode(s); };
  // The rows follow the order of the parser's checks. The last one has neither address nor token,
  // and the address is reported because it is tested first.
  struct Case {
    std::string code, want;
  } cases[] = {
      {"   \n", "pairing code is empty"},
      {"KVPAIR:", "invalid pairing code JSON: unexpected end of JSON input"},
      {"KVPAIR:%%%", "invalid pairing code format: "},
      {enc("not json"), "invalid pairing code JSON: "},
      {enc("[1,2]"), "invalid pairing code JSON: "},
      {enc(R"({"url":5,"token":"t"})"), "invalid pairing code JSON: "},
      {enc(R"({"url":"HTTPS://shop","token":"t"})"),
       "pairing code is missing a valid http(s) store URL"},
      {enc(R"({"url":"ftp://shop","token":"t"})"),
       "pairing code is missing a valid http(s) store URL"},
      {enc(R"({"token":"t"})"), "pairing code is missing a valid http(s) store URL"},
      {enc(R"({"url":"https://shop","token":"  "})"), "pairing code is missing printer token"},
      {enc(R"({"url":"  ","token":""})"), "pairing code is missing a valid http(s) store URL"},
  };
  for (const auto& c : cases) {
    auto p = ParsePairingCode(c.code);
    ASSERT_FALSE(p) << c.code;
    EXPECT_TRUE(p.error().message.starts_with(c.want)) << c.code << " -> " << p.error().message;
    // An expected text ending in ": " is only a prefix, so the underlying error must follow it and
    // also be kept as the cause.
    if (c.want.ends_with(": ")) {
      EXPECT_TRUE(p.error().cause) << "the decoder's error stays reachable";
      EXPECT_GT(p.error().message.size(), c.want.size());
    }
  }
}

TEST(Pairing, SeveralTrailingSlashesAndAnyVersion) {
  auto p = ParsePairingCode(base64Encode(R"({"url":"http://s.test///","token":"t"})"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->URL, "http://s.test");
  // An absent version keeps its default of 0.
  EXPECT_EQ(p->Version, 0);
  // Keys match in any case, and the version is passed on without a range check.
  auto big = ParsePairingCode(base64Encode(R"({"V":-99,"URL":"http://s","TOKEN":"t"})"));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->Version, -99);
  EXPECT_EQ(big->Token, "t");
}

}  // namespace
}  // namespace config
