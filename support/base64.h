#pragma once
// Base64 with the standard alphabet and '=' padding (RFC 4648, section 4).

#include <string>
#include <string_view>

std::string Base64Encode(std::string_view bytes);

// Strict decoding: the length must be a multiple of 4, every character must be in the alphabet,
// '=' may only close the text (one or two of them) and the bits that padding discards must be
// zero, so each byte string has exactly one accepted text. On bad input returns false and
// leaves `bytes` empty. Never throws on bad input.
bool Base64Decode(std::string_view text, std::string& bytes);
