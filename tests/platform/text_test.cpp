/*
 * Checks the conversions between UTF-8 and 16-bit wide strings: a lossless round trip through
 * characters of one to four UTF-8 bytes, and malformed input on either side becoming U+FFFD.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

using platform::IsValidUtf8;
using platform::Utf8ToWide;
using platform::WideToUtf8;

TEST(Text, RoundTripsEveryPlane) {
  const WideString wide = u"a\u00e9\u20ac\U0001F600z";
  EXPECT_EQ(WideToUtf8(wide), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z");
  EXPECT_EQ(Utf8ToWide(WideToUtf8(wide)), wide);
}

TEST(Text, MalformedInputBecomesReplacementCharacters) {
  struct Case {
    std::string bytes;
    WideString expected;
  } cases[] = {
      {"a\xFF" "b", u"a\uFFFDb"},          // invalid lead byte
      {"a\xC3", u"a\uFFFD"},               // truncated at the end
      {"\xC0\xAF", u"\uFFFD\uFFFD"},       // overlong slash
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xE2\x82" "x", u"\uFFFD\uFFFDx"},  // bad continuation
  };
  // Each byte of a broken sequence yields its own replacement character, and a valid byte after it
  // survives.
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToWide(c.bytes), c.expected) << c.bytes;
    EXPECT_FALSE(IsValidUtf8(c.bytes));
  }
  EXPECT_EQ(WideToUtf8(WideString(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}
