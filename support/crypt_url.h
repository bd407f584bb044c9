#pragma once
// Parameter strings: a short list of named 8-bit values packed into one opaque, URL-safe text
// with a checksum. Every API call carries its parameters this way, and the stored account and
// proxy credentials use the same form. The scrambling only keeps the text from being read at
// a glance; it is not encryption. The wire format is described in docs/protocol.md.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace crypt_url {

// Shared with every peer that packs or unpacks these strings (defined in crypt_table.cpp).
extern const unsigned char kScrambleTable[256];
extern const int kRotateAmount;

// Wire constants of the packed text.
inline constexpr char kItemSeparator = '\r';
inline constexpr char kNameSeparator = '\t';
inline constexpr char kEscape = '\n';
inline constexpr const char* kChecksumName = "_CRC";
inline constexpr const char* kRandomizerName = "RANDOMIZER";

// Additive checksum of the packed parameter text: the byte sum, folded modulo 65,535 whenever
// it exceeds 65,535. Always in 0..65,535.
uint32_t Checksum(std::string_view text);

// Value escaping: LF -> LF '1', CR -> LF '3', TAB -> LF '2' (and back).
std::string EscapeValue(std::string_view value);
std::string UnescapeValue(std::string_view value);

// XOR step shared by packing and unpacking: byte 0 stays, byte i (i >= 1) is XOR-ed with the
// table's byte (i - 1) mod 256. Applying it twice restores the input.
void Scramble(std::string& bytes, const unsigned char* table = kScrambleTable);

}  // namespace crypt_url

struct TParam {
  std::string Name;   // always upper case
  std::string Value;
};

class TCryptURL {
 public:
  TCryptURL();

  // Upper-cases the name (ASCII letters only) and replaces that parameter's value, or appends
  // a new parameter; a name set twice keeps its first place.
  void SetParam(std::string_view name, std::string_view value);
  // Value of the parameter with the upper-cased name, or empty.
  std::string GetParam(std::string_view name) const;
  // 0-based index of the parameter with the upper-cased name, or -1.
  int IndexOfParam(std::string_view name) const;
  void ClearParams();

  const std::vector<TParam>& Params() const { return FParams; }
  int ParamCount() const { return static_cast<int>(FParams.size()); }

  // Packs the list. Sets "RANDOMIZER" first (so the list changes) to make every packed string
  // different.
  std::string Encode();
  // Verifies `packed` and merges its parameters into the list (parameters absent from it stay).
  // Never throws; on any failure returns false, leaves the list as it was and clears Valid().
  bool Decode(std::string_view packed);
  bool Valid() const { return FValid != 0; }

  // The millisecond tick that Encode writes as "RANDOMIZER" (wraps at 2^32).
  static uint32_t TickCount();

 private:
  std::vector<unsigned char> FTable;
  std::vector<TParam> FParams;
  unsigned char FValid = 0;
};

// Turns a UTF-16 value (password, path, host name) into 8-bit text for a parameter: '"', '&',
// '<', '>' and the characters 160..255 become HTML 4.01 named entities, characters from 256 up
// become "&#<code point>;" (a surrogate pair counts as one character, an unpaired surrogate as
// U+FFFD), every other character its single byte.
std::string HtmlEntityEncode(std::u16string_view text);

// Rotates every byte in '0'..'~' by kRotateAmount places within those 79 characters; other bytes
// stay. Reads values that peers store in rotated form (the configuration push of the daily
// report). RotateTextBack is its inverse, for the side that writes such values.
std::string RotateText(std::string_view text);
std::string RotateTextBack(std::string_view text);
