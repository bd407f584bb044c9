/*
 * Checks that generated GUID text matches the braced upper-case version-4 form, that GuidToText
 * prints the bytes in array order, and that 10000 new GUIDs all differ.
 */
#include "platform/guid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

TEST(Guid, TextFormIsUpperCaseVersion4WithBraces) {
  const std::regex form("\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");
  for (int i = 0; i < 200; ++i) {
    const std::string text = platform::NewGuidText();
    EXPECT_TRUE(std::regex_match(text, form)) << text;
  }
}

TEST(Guid, BytesAppearInOrder) {
  platform::Guid guid{};
  // Byte i becomes i*17, so byte 10 is 0xAA and every byte prints as one hex digit written twice.
  for (size_t i = 0; i < guid.size(); ++i) guid[i] = static_cast<uint8_t>(i * 17);
  EXPECT_EQ(platform::GuidToText(guid), "{00112233-4455-6677-8899-AABBCCDDEEFF}");
}

TEST(Guid, NewGuidsDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 10000; ++i) seen.insert(platform::NewGuidText());
  EXPECT_EQ(seen.size(), 10000u);
}
