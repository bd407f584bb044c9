#include "core/attributes.h"

namespace {

struct Letter {
  char letter;
  TFileAttributes bit;
};

// The order of the letters on the wire.
constexpr Letter kLetters[] = {
    {'D', kAttrDirectory}, {'R', kAttrReadOnly},   {'H', kAttrHidden},   {'S', kAttrSystem},
    {'A', kAttrArchive},   {'C', kAttrCompressed}, {'E', kAttrEncrypted},
};

// "I" is the odd one out: it stands for the absence of its bit.
constexpr char kIndexedLetter = 'I';

}  // namespace

std::string AttributesToLetters(TFileAttributes attributes) {
  std::string letters;
  for (const Letter& l : kLetters) {
    if (attributes & l.bit) letters += l.letter;
  }
  if (!(attributes & kAttrNotContentIndexed)) letters += kIndexedLetter;
  return letters;
}

TFileAttributes LettersToAttributes(std::string_view letters) {
  TFileAttributes attributes = 0;
  for (const Letter& l : kLetters) {
    if (letters.find(l.letter) != std::string_view::npos) attributes |= l.bit;
  }
  if (letters.find(kIndexedLetter) == std::string_view::npos) {
    attributes |= kAttrNotContentIndexed;
  }
  return attributes == 0 ? kAttrNormal : attributes;
}

bool SameAttributes(TFileAttributes a, TFileAttributes b) {
  return (a & kAttrLetterBits) == (b & kAttrLetterBits);
}
