#pragma once
// File attributes on the wire: the letters "D", "R", "H", "S", "A", "C", "E", "I" that stand for
// the attribute bits of platform/file_info.h. The service stores the letters and sends them back
// for comparison, so the mapping below must never change.
//
// "D" is the whole-folder bit 0x80000, not the file system's directory bit 0x10 (which has no
// letter); "I" stands for the ABSENCE of the not-content-indexed bit 0x2000.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_info.h"

// The bits that the letters express; SameAttributes compares only these.
inline constexpr uint32_t kFileAttributeLetterBits =
    platform::kFileAttributeWholeFolder | platform::kFileAttributeReadOnly |
    platform::kFileAttributeHidden | platform::kFileAttributeSystem |
    platform::kFileAttributeArchive | platform::kFileAttributeCompressed |
    platform::kFileAttributeEncrypted | platform::kFileAttributeNotContentIndexed;

// Letters in the order D, R, H, S, A, C, E, then I when the not-content-indexed bit is clear.
std::string AttributesToLetters(uint32_t attributes);

// Each letter present sets its bit (other characters, lower case included, are ignored); a
// missing "I" sets the not-content-indexed bit; when no bit results, the normal bit 0x80.
uint32_t LettersToAttributes(std::string_view letters);

// True when both give the same letters.
bool SameAttributes(uint32_t a, uint32_t b);
