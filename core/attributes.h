#pragma once
// File attributes as the system keeps them: Windows-style bits, and the letters that carry them
// on the wire ("D", "R", "H", "S", "A", "C", "E", "I"). The bit values travel to the service as
// these letters and are compared with what it sends back, so they must never change.

#include <cstdint>
#include <string>
#include <string_view>

using TFileAttributes = uint32_t;

inline constexpr TFileAttributes kAttrReadOnly = 0x1;          // "R"
inline constexpr TFileAttributes kAttrHidden = 0x2;            // "H"
inline constexpr TFileAttributes kAttrSystem = 0x4;            // "S"
inline constexpr TFileAttributes kAttrArchive = 0x20;          // "A"
inline constexpr TFileAttributes kAttrNormal = 0x80;           // no other bit
inline constexpr TFileAttributes kAttrCompressed = 0x800;      // "C"
inline constexpr TFileAttributes kAttrNotContentIndexed = 0x2000;  // "I" when clear
inline constexpr TFileAttributes kAttrEncrypted = 0x4000;      // "E"
// This system marks folders with 0x80000, not with the Windows directory bit 0x10.
inline constexpr TFileAttributes kAttrDirectory = 0x80000;     // "D"

// The bits that the letters express; SameAttributes compares only these.
inline constexpr TFileAttributes kAttrLetterBits = kAttrDirectory | kAttrReadOnly | kAttrHidden |
                                                   kAttrSystem | kAttrArchive | kAttrCompressed |
                                                   kAttrEncrypted | kAttrNotContentIndexed;

// Letters in the order D, R, H, S, A, C, E, then I when the not-content-indexed bit is clear.
std::string AttributesToLetters(TFileAttributes attributes);

// Each letter present sets its bit (other characters are ignored); a missing "I" sets the
// not-content-indexed bit; when no bit results, the normal bit.
TFileAttributes LettersToAttributes(std::string_view letters);

// True when both give the same letters.
bool SameAttributes(TFileAttributes a, TFileAttributes b);
