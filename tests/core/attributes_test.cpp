/*
 * These tests cover the conversion between attribute bit masks and their letter strings.
 * AttributesToLetters writes the letters in one fixed order and drops bits that have no letter.
 * Its "I" works the other way round from the rest: it appears when the not-content-indexed bit is
 * absent. LettersToAttributes accepts any order, ignores unknown and lower-case characters, and
 * returns the normal bit when nothing is set. SameAttributes compares two masks by their letters,
 * and the round-trip test ties all three functions together.
 */
#include "core/attributes.h"

#include <gtest/gtest.h>

using namespace platform;

// Both 0 and the normal bit give just "I", since the normal bit has no letter. The output order is
// fixed whatever order the bits are ORed in.
TEST(Attributes, LettersFollowTheWireOrder) {
  struct Case {
    uint32_t bits;
    const char* letters;
  } cases[] = {
      {0, "I"},
      {kFileAttributeNormal, "I"},
      {kFileAttributeNotContentIndexed, ""},
      {kFileAttributeNormal | kFileAttributeNotContentIndexed, ""},
      {0x1 | 0x2 | 0x4 | 0x20 | 0x800 | 0x4000 | 0x80000, "DRHSACEI"},
      {0x4000 | 0x20 | 0x1 | 0x80000 | 0x2000, "DRAE"},
      {kFileAttributeArchive, "AI"},
      {kFileAttributeWholeFolder | kFileAttributeHidden, "DHI"},
      // Bits without a letter (the file system's directory bit, temporary 0x100) are not sent.
      {kFileAttributeDirectory | 0x100 | kFileAttributeReadOnly, "RI"},
  };
  for (const auto& c : cases) {
    // On failure the mask is printed in hex.
    EXPECT_EQ(AttributesToLetters(c.bits), c.letters) << std::hex << c.bits;
  }
}

// A missing "I" sets the not-content-indexed bit. So "" gives just that bit, "A" gives archive
// plus it, and lower-case "ai" counts as no letters at all.
TEST(Attributes, LettersBackToBits) {
  struct Case {
    const char* letters;
    uint32_t bits;
  } cases[] = {
      {"", kFileAttributeNotContentIndexed},  // nothing indexed-able
      {"I", kFileAttributeNormal},            // no bit at all: normal
      {"DRHSACEI", 0x1 | 0x2 | 0x4 | 0x20 | 0x800 | 0x4000 | 0x80000},
      {"AI", kFileAttributeArchive},
      {"A", kFileAttributeArchive | kFileAttributeNotContentIndexed},
      {"IA", kFileAttributeArchive},  // order does not matter when reading
      {"RX?", kFileAttributeReadOnly | kFileAttributeNotContentIndexed},  // unknown characters ignored
      {"ai", kFileAttributeNotContentIndexed},                   // letters are upper case
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LettersToAttributes(c.letters), c.bits) << c.letters;
  }
}

TEST(Attributes, EveryLetterSetSurvivesTheRoundTrip) {
  // All combinations of the eight letter bits.
  const uint32_t bits[] = {0x80000, 0x1, 0x2, 0x4, 0x20, 0x800, 0x4000, 0x2000};
  // Bit i of mask picks bits[i], so all 256 subsets of the eight letter bits are covered, from 0
  // up to all eight.
  for (unsigned mask = 0; mask < 256; ++mask) {
    uint32_t attributes = 0;
    for (unsigned i = 0; i < 8; ++i) {
      if (mask & (1u << i)) attributes |= bits[i];
    }
    const std::string letters = AttributesToLetters(attributes);
    EXPECT_EQ(AttributesToLetters(LettersToAttributes(letters)), letters);
    // For mask 0, LettersToAttributes returns the normal bit rather than 0, so the masks are
    // compared with SameAttributes, not ==.
    EXPECT_TRUE(SameAttributes(LettersToAttributes(letters), attributes)) << letters;
  }
}

// Masks count as equal when their letters match. Normal and 0 both give "I", and a directory bit
// and 0x100 both give no letter. Adding not-content-indexed removes the "I", so those two masks
// differ.
TEST(Attributes, SameWhenTheLettersAgree) {
  EXPECT_TRUE(SameAttributes(kFileAttributeNormal, 0));
  EXPECT_TRUE(SameAttributes(kFileAttributeArchive | kFileAttributeDirectory,
                             kFileAttributeArchive | 0x100));
  EXPECT_FALSE(SameAttributes(kFileAttributeArchive, kFileAttributeArchive | kFileAttributeNotContentIndexed));
  EXPECT_FALSE(SameAttributes(kFileAttributeWholeFolder, 0));
  EXPECT_FALSE(SameAttributes(kFileAttributeEncrypted, kFileAttributeCompressed));
}
