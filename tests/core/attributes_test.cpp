#include "core/attributes.h"

#include <gtest/gtest.h>

TEST(Attributes, LettersFollowTheWireOrder) {
  struct Case {
    TFileAttributes bits;
    const char* letters;
  } cases[] = {
      {0, "I"},
      {kAttrNormal, "I"},
      {kAttrNotContentIndexed, ""},
      {kAttrNormal | kAttrNotContentIndexed, ""},
      {0x1 | 0x2 | 0x4 | 0x20 | 0x800 | 0x4000 | 0x80000, "DRHSACEI"},
      {0x4000 | 0x20 | 0x1 | 0x80000 | 0x2000, "DRAE"},
      {kAttrArchive, "AI"},
      {kAttrDirectory | kAttrHidden, "DHI"},
      // Bits without a letter (Windows' own directory bit 0x10, temporary 0x100) are not sent.
      {0x10 | 0x100 | kAttrReadOnly, "RI"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AttributesToLetters(c.bits), c.letters) << std::hex << c.bits;
  }
}

TEST(Attributes, LettersBackToBits) {
  struct Case {
    const char* letters;
    TFileAttributes bits;
  } cases[] = {
      {"", kAttrNotContentIndexed},  // nothing indexed-able
      {"I", kAttrNormal},            // no bit at all: normal
      {"DRHSACEI", 0x1 | 0x2 | 0x4 | 0x20 | 0x800 | 0x4000 | 0x80000},
      {"AI", kAttrArchive},
      {"A", kAttrArchive | kAttrNotContentIndexed},
      {"IA", kAttrArchive},  // order does not matter when reading
      {"RX?", kAttrReadOnly | kAttrNotContentIndexed},  // unknown characters ignored
      {"ai", kAttrNotContentIndexed},                   // letters are upper case
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LettersToAttributes(c.letters), c.bits) << c.letters;
  }
}

TEST(Attributes, EveryLetterSetSurvivesTheRoundTrip) {
  // All combinations of the eight letter bits.
  const TFileAttributes bits[] = {0x80000, 0x1, 0x2, 0x4, 0x20, 0x800, 0x4000, 0x2000};
  for (unsigned mask = 0; mask < 256; ++mask) {
    TFileAttributes attributes = 0;
    for (unsigned i = 0; i < 8; ++i) {
      if (mask & (1u << i)) attributes |= bits[i];
    }
    const std::string letters = AttributesToLetters(attributes);
    EXPECT_EQ(AttributesToLetters(LettersToAttributes(letters)), letters);
    EXPECT_TRUE(SameAttributes(LettersToAttributes(letters), attributes)) << letters;
  }
}

TEST(Attributes, SameWhenTheLettersAgree) {
  EXPECT_TRUE(SameAttributes(kAttrNormal, 0));
  EXPECT_TRUE(SameAttributes(kAttrArchive | 0x10, kAttrArchive | 0x100));
  EXPECT_FALSE(SameAttributes(kAttrArchive, kAttrArchive | kAttrNotContentIndexed));
  EXPECT_FALSE(SameAttributes(kAttrDirectory, 0));
  EXPECT_FALSE(SameAttributes(kAttrEncrypted, kAttrCompressed));
}
