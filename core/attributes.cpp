/*
 * Converts attribute bits to wire letters and back by walking one table in a fixed order, so both
 * directions and the letter order share a single mapping; SameAttributes compares only the bits
 * that some letter expresses.
 */
#include "core/attributes.h"

using namespace platform;

namespace {

struct Letter {
  char letter;
  uint32_t bit;
};

// The order of the letters on the wire.
constexpr Letter kLetters[] = {
    {'D', kFileAttributeWholeFolder}, {'R', kFileAttributeReadOnly},
    {'H', kFileAttributeHidden},      {'S', kFileAttributeSystem},
    {'A', kFileAttributeArchive},     {'C', kFileAttributeCompressed},
    {'E', kFileAttributeEncrypted},
};

// "I" is the odd one out: it stands for the absence of its bit.
constexpr char kIndexedLetter = 'I';

}  // namespace

std::string AttributesToLetters(uint32_t attributes) {
  std::string letters;
  for (const Letter& l : kLetters) {
    if (attributes & l.bit) letters += l.letter;
  }
  // The letter is added when the bit is clear, so 0 gives "I" and 0x2000 alone gives an empty
  // string.
  if (!(attributes & kFileAttributeNotContentIndexed)) letters += kIndexedLetter;
  return letters;
}

uint32_t LettersToAttributes(std::string_view letters) {
  uint32_t attributes = 0;
  for (const Letter& l : kLetters) {
    if (letters.find(l.letter) != std::string_view::npos) attributes |= l.bit;
  }
  if (letters.find(kIndexedLetter) == std::string_view::npos) {
    attributes |= kFileAttributeNotContentIndexed;
  }
  // Without "I" the not-content-indexed bit is set, so the result is non-zero; only letters that
  // include "I" and set nothing else, such as "I" alone, reach zero and come back as the normal
  // bit.
  return attributes == 0 ? kFileAttributeNormal : attributes;
}

bool SameAttributes(uint32_t a, uint32_t b) {
  return (a & kFileAttributeLetterBits) == (b & kFileAttributeLetterBits);
}
