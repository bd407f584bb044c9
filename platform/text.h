#pragma once
// The two string kinds of the system: 8-bit text (protocol, XML, registry texts, UTF-8 where
// stated) as std::string, and UTF-16 text (paths as the user sees them, visible texts) as
// WideString. Conversions always name their encoding.

#include <string>
#include <string_view>

using WideString = std::u16string;

namespace platform {

// Malformed UTF-8 (bad lead or continuation bytes, overlongs, surrogates, truncation) becomes
// U+FFFD per bad sequence, so a damaged file still loads what it can.
WideString Utf8ToWide(std::string_view utf8);

// An unpaired surrogate becomes U+FFFD.
std::string WideToUtf8(std::u16string_view wide);

// True when the bytes are well-formed UTF-8.
bool IsValidUtf8(std::string_view bytes);

}  // namespace platform
