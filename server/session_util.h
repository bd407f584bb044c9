#pragma once
// Small text helpers of the service client: the protocol compares words without ASCII letter
// case and reads decimal numbers leniently (blanks around them allowed, anything else is "no
// number").

#include <cstdint>
#include <string>
#include <string_view>

#include "core/strings.h"
#include "platform/text.h"

namespace srvutil {

using ::EqualsNoCase;
using ::StartsWithNoCase;
using ::Trim;
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);

// A decimal integer with an optional sign, blanks around it allowed; false for anything else
// (and for values outside the 64-bit range).
bool TryParseInt64(std::string_view text, int64_t& value);
int64_t ParseInt64Or(std::string_view text, int64_t fallback);

// Every occurrence, left to right; an empty `from` changes nothing.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to);
// The same, matching `from` without ASCII letter case.
std::string ReplaceNoCase(const std::string& text, std::string_view from, std::string_view to);
WideString ReplaceNoCase(const WideString& text, std::u16string_view from, std::u16string_view to);

}  // namespace srvutil
