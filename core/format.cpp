/*
 * Turns sizes, counts and dates into texts for the user, and converts stamps and decimal numbers
 * to and from fixed wire text. User texts go through Translate and the user's locale format:
 * OneDecimal supplies the decimal separator, and thousands grouping, short date and short time
 * come from that format too. Wire texts use snprintf and hand-written digit readers that never
 * consult the C locale. ParseStamp reads the date with FixedNumber and the time with
 * ParseTimeOfDay, which is built on ShortNumber; the UTC variants wrap the local forms with a
 * conversion. Every parse failure gives 0, which is also the "no date" value.
 */
#include "core/format.h"

#include <charconv>
#include <cstdio>
#include <limits>

#include "core/locale_format.h"
#include "core/translate.h"

namespace {

constexpr const char* kOneFileKey = "OneFile";
constexpr const char16_t* kOneFileDefault = u"1 file";
constexpr const char* kMoreFilesKey = "MoreFiles";
constexpr const char16_t* kMoreFilesDefault = u"%COUNT% files";
constexpr const char16_t* kCountMacro = u"%COUNT%";
constexpr const char* kLastBackupNoneKey = "LastBackupNone";
constexpr const char16_t* kLastBackupNoneDefault = u"None";

WideString Ascii(std::string_view text) { return WideString(text.begin(), text.end()); }

// "%.1f" of `value` with the user's decimal separator; to_chars rounds exactly as printf does
// but never looks at the C locale.
WideString OneDecimal(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                    std::chars_format::fixed, 1);
  std::string text(buffer, result.ptr);
  // The point is swapped for the user's separator: 1536 bytes gives 1.5, which is written as "1",
  // the separator, then "5".
  const size_t point = text.find('.');
  if (point == std::string::npos) return Ascii(text);
  return Ascii(text.substr(0, point)) + UserLocaleFormat().decimalSeparator +
         Ascii(text.substr(point + 1));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads `count` digits (exactly) at `at`.
bool FixedNumber(std::string_view text, size_t at, size_t count, int& out) {
  // The whole field must fit, so a four-character text can never yield a month at offset 4.
  if (at + count > text.size()) return false;
  out = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (!IsDigit(text[i])) return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

// Reads 1 to `maxDigits` digits at `at`, advancing it.
bool ShortNumber(std::string_view text, size_t& at, size_t maxDigits, int& out) {
  const size_t start = at;
  out = 0;
  // Reading stops after maxDigits, so "123" read with 2 gives 12 and leaves `at` on the "3", which
  // the caller then rejects.
  while (at < text.size() && IsDigit(text[at]) && at - start < maxDigits) {
    out = out * 10 + (text[at] - '0');
    ++at;
  }
  return at > start;
}

bool ParseTimeOfDay(std::string_view text, int& hour, int& minute, int& second,
                    int& millisecond) {
  size_t at = 0;
  second = 0;
  millisecond = 0;
  // "7:05" gives 7 and 5 with seconds and milliseconds 0; "7:05:09.5" adds 9 seconds and 500 ms.
  if (!ShortNumber(text, at, 2, hour)) return false;
  if (at >= text.size() || text[at++] != ':') return false;
  if (!ShortNumber(text, at, 2, minute)) return false;
  if (at < text.size()) {
    if (text[at++] != ':' || !ShortNumber(text, at, 2, second)) return false;
    if (at < text.size()) {
      // `start` is the index just past the separator, so the separator is checked at start - 1.
      const size_t start = ++at;
      if (text[start - 1] != '.' || !ShortNumber(text, at, 3, millisecond)) return false;
      // ".05" reads two digits (5) and is scaled once, giving 50.
      for (size_t i = at - start; i < 3; ++i) millisecond *= 10;  // ".5" is 500 ms
    }
  }
  // Trailing text such as "7:05x" is rejected here.
  return at == text.size();
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

WideString FormatSize(int64_t bytes) {
  if (bytes <= 0) return u"0 MB";
  if (bytes < 1024) return Ascii(std::to_string(bytes)) + u" B";
  const double size = static_cast<double>(bytes);
  // The unit is picked from the byte count, not the rounded value, so 1048575 bytes (1023.999 KiB)
  // prints as "1024.0 KB".
  if (bytes < 1048576) return OneDecimal(size / 1024.0) + u" KB";
  if (bytes < 1073741824) return OneDecimal(size / 1048576.0) + u" MB";
  return OneDecimal(size / 1073741824.0) + u" GB";
}

WideString FormatFileCount(int64_t count) {
  if (count == 1) return Translate(kOneFileKey, kOneFileDefault);
  WideString text = Translate(kMoreFilesKey, kMoreFilesDefault);
  const WideString number = FormatThousands(count < 0 ? 0 : count);
  const WideString macro = kCountMacro;
  for (size_t at = text.find(macro); at != WideString::npos;
       at = text.find(macro, at + number.size())) {
    text.replace(at, macro.size(), number);
  }
  return text;
}

WideString FormatLastBackup(TDateTime value) {
  if (value == 0) return Translate(kLastBackupNoneKey, kLastBackupNoneDefault);
  return FormatShortDate(value);
}

WideString FormatLocalStamp(TDateTime value) {
  return FormatShortDate(value) + u" " + FormatShortTime(value);
}

std::string FormatStamp(TDateTime value) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  DecodeDateTime(value, year, month, day, hour, minute, second, millisecond);
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%04d%02d%02d %d:%02d:%02d", year, month, day, hour,
                minute, second);
  return buffer;
}

std::string FormatUtcStamp(TDateTime local) {
  // 0 passes through unconverted, so an unset date stays 0 instead of being shifted by the UTC
  // offset.
  return FormatStamp(local == 0 ? local : LocalToUtc(local));
}

TDateTime ParseStamp(std::string_view text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  // The three FixedNumber calls guarantee 8 characters; the size check then makes text[8] and the
  // time after it safe to read.
  if (!FixedNumber(text, 0, 4, year) || !FixedNumber(text, 4, 2, month) ||
      !FixedNumber(text, 6, 2, day) || text.size() < 10 || text[8] != ' ' ||
      !ParseTimeOfDay(text.substr(9), hour, minute, second, millisecond)) {
    return 0;
  }
  TDateTime value = 0;
  if (!TryEncodeDateTime(year, month, day, hour, minute, second, millisecond, value)) return 0;
  return value;
}

TDateTime ParseUtcStamp(std::string_view text) {
  const TDateTime utc = ParseStamp(text);
  // A failed parse stays 0 rather than being shifted into a non-zero local time.
  return utc == 0 ? 0 : UtcToLocal(utc);
}

int64_t ParseDecimal64(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  // All significant digits, and the power of ten that scales them.
  std::string digits;
  int64_t exponent = 0;
  bool anyDigit = false;
  for (; at < text.size() && IsDigit(text[at]); ++at) {
    anyDigit = true;
    // Leading zeros are not stored, so "000123" keeps "123" and they do not count toward the
    // 19-digit limit.
    if (!digits.empty() || text[at] != '0') digits += text[at];
  }
  if (at < text.size() && text[at] == '.') {
    for (++at; at < text.size() && IsDigit(text[at]); ++at) {
      anyDigit = true;
      if (!digits.empty() || text[at] != '0') digits += text[at];
      // Each fraction digit lowers the exponent, stored or not: "0.05" keeps "5" with exponent -2.
      --exponent;
    }
  }
  // A sign or point with no digit, such as "+" or ".", is invalid.
  if (!anyDigit) return 0;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    bool negativeExponent = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
      negativeExponent = text[at++] == '-';
    }
    // An "e" without digits, as in "1e", is invalid.
    if (at >= text.size() || !IsDigit(text[at])) return 0;
    int64_t written = 0;
    for (; at < text.size() && IsDigit(text[at]); ++at) {
      // Beyond this any non-zero value overflows or vanishes; keep counting without overflow.
      if (written < 1000000) written = written * 10 + (text[at] - '0');
    }
    // Because `written` stops growing at 1000000, the exponent stays far from the 64-bit limits.
    exponent += negativeExponent ? -written : written;
  }
  // Any leftover characters, as in "12abc", make the text invalid.
  if (at != text.size()) return 0;

  // The integer part and the first digit dropped after it.
  const int64_t kept = static_cast<int64_t>(digits.size()) + exponent;
  if (kept > 19) return 0;  // at least 10^19 (or nothing but zeros): out of range or 0
  uint64_t magnitude = 0;
  for (int64_t i = 0; i < kept; ++i) {
    // Positions past the stored digits are zeros: "15e2" gives kept 4 and the value 1500.
    const int digit = i < static_cast<int64_t>(digits.size()) ? digits[i] - '0' : 0;
    magnitude = magnitude * 10 + static_cast<uint64_t>(digit);  // < 10^19 fits in 64 bits
  }
  // Only the first dropped digit decides the rounding: "12.5" becomes 13, "2.49" becomes 2, "0.6"
  // (kept 0) becomes 1, and "0.006" (kept -2) stays 0.
  if (kept >= 0 && kept < static_cast<int64_t>(digits.size()) && digits[kept] >= '5') {
    ++magnitude;
  }
  // The negative limit is one larger because the smallest 64-bit value is -2^63. That value is
  // returned directly, since negating 2^63 as a signed value would overflow.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (magnitude > limit) return 0;
  if (negative) return magnitude == limit ? std::numeric_limits<int64_t>::min()
                                          : -static_cast<int64_t>(magnitude);
  return static_cast<int64_t>(magnitude);
}
