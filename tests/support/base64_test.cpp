#include "support/base64.h"

#include <gtest/gtest.h>

#include <string>

TEST(Base64, Rfc4648Vectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {std::string("\xFB\xFF\xBF", 3), "+/+/"},
      {std::string("\0\0", 2), "AAA="},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(Base64Encode(plain), encoded);
    std::string decoded = "stale";
    ASSERT_TRUE(Base64Decode(encoded, decoded)) << encoded;
    EXPECT_EQ(decoded, plain);
  }
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
  std::string data;
  for (int i = 0; i < 300; ++i) {
    data += static_cast<char>((i * 37 + 11) & 0xFF);
    std::string decoded;
    ASSERT_TRUE(Base64Decode(Base64Encode(data), decoded));
    ASSERT_EQ(decoded, data);
  }
}

TEST(Base64, RejectsBadInputCleanly) {
  const char* bad[] = {
      "Zg=",        // length not a multiple of four
      "Zm9",        //
      "Zm9v!A==",   // outside the alphabet
      "Zm 9",       // blank
      "Zg==Zg==",   // padding before the end
      "Z===",       // three padding characters
      "=Zg=",       // padding first
      "Zh==",       // dropped bits not zero
      "Zm9=",       // dropped bits not zero
      "Zm-v",       // URL-safe alphabet is not this alphabet
      "Zm=v",       // padding in the middle of the last group
  };
  for (const char* text : bad) {
    std::string decoded = "stale";
    EXPECT_FALSE(Base64Decode(text, decoded)) << text;
    EXPECT_TRUE(decoded.empty()) << text;
  }
  std::string decoded;
  EXPECT_FALSE(Base64Decode(std::string("Zg\0=", 4), decoded));
}
