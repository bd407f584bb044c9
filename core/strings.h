#pragma once
// Small 8-bit text helpers shared by every layer. Case rules are ASCII only: these compare
// protocol words, header names, switches and keys, never user text.

#include <string>
#include <string_view>

// `text` without the spaces and control characters (every byte up to 0x20) at both ends.
std::string Trim(std::string_view text);

// ASCII letters folded to lower case; every other byte kept.
std::string LowerAscii(std::string_view text);

// Equal when compared with ASCII letters folded.
bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
