#pragma once
// Small text helpers of the backup service: the decoding counterpart of the client's
// HtmlEntityEncode, escaping for the XML answers, and the wire's time stamps.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace svc {

// Turns a value made by HtmlEntityEncode back into UTF-8: the named entities quot, amp, lt,
// gt and the HTML 4.01 Latin-1 names, "&#<decimal>;" and "&#x<hex>;" references, and single
// bytes 0x80..0xFF taken as the characters of the same code. An '&' that starts no known
// reference stays a plain '&'. Empty when the text holds a NUL or a reference to a code point
// that is not a character (surrogates, above U+10FFFF, 0).
std::optional<std::string> HtmlEntityDecode(std::string_view text);

// Escapes text for an XML attribute value or element text: & < > " ' as named references,
// other control bytes below 0x20 (except TAB, LF, CR) dropped; UTF-8 passes unchanged.
std::string XmlText(std::string_view text);

// Percent-encodes every byte outside A-Z a-z 0-9 - _ . ~ (a blank becomes %20).
std::string PercentEncode(std::string_view text);

bool IEquals(std::string_view a, std::string_view b);
std::string ToLowerAscii(std::string_view text);

// "yyyymmdd h:nn:ss" of a Unix time in UTC; the hour carries no leading zero.
std::string FormatUtcEpoch(int64_t seconds);

// A decimal 64-bit number of digits only (an optional leading '-' when `allowNegative`).
std::optional<int64_t> ParseInt64(std::string_view text, bool allowNegative = false);

// Attribute letters as the client writes them: only D R H S A C E I, each at most once.
bool ValidAttributeLetters(std::string_view letters);

// The normal form of a client time stamp "yyyymmdd h:nn:ss"; a text that is no valid stamp
// gives the stamp of the zero date, which is what the client writes for "no time".
std::string NormalStamp(std::string_view text);

}  // namespace svc
