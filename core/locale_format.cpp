/*
 * Keeps one process-wide TLocaleFormat, read lazily from localeconv and the platform's patterns
 * under a mutex, and formats numbers, dates and times with it. Dates go through a filled struct tm
 * and strftime. The locale's multibyte output is converted to UTF-16 by LocaleBytesToWide. Callers
 * get copies, so a later Set or Forget never changes a format already taken.
 */
#include "core/locale_format.h"

#include <locale.h>
#include <time.h>
#include <wchar.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/locale_info.h"

namespace {

std::mutex gMutex;
// Empty until the first read or a SetUserLocaleFormat, and touched only while gMutex is held.
std::optional<TLocaleFormat> gFormat;

// Text from the C library comes in the locale's own character set.
WideString LocaleBytesToWide(const std::string& bytes) {
  WideString wide;
  mbstate_t state{};
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    wchar_t c = 0;
    const size_t used = mbrtowc(&c, p, left, &state);
    // An invalid or truncated sequence becomes U+FFFD, and decoding restarts one byte later from a
    // fresh shift state.
    if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) {
      wide += u'\uFFFD';
      state = mbstate_t{};
      ++p;
      --left;
      continue;
    }
    const size_t step = used == 0 ? 1 : used;
    const auto code = static_cast<char32_t>(c);
    // Code points above the basic plane become a surrogate pair. For U+1F600, 0xF600 after
    // subtracting 0x10000 gives 0xD83D and 0xDE00.
    if (code >= 0x10000 && code <= 0x10FFFF) {
      wide += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      wide += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      wide += u'\uFFFD';
    } else {
      wide += static_cast<char16_t>(code);
    }
    p += step;
    left -= step;
  }
  return wide;
}

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

}  // namespace

std::string ShortTimeFormatOf(const std::string& timeFormat, const std::string& ampmFormat) {
  std::string format = timeFormat;
  ReplaceAll(format, "%T", "%H:%M:%S");
  ReplaceAll(format, "%r", ampmFormat.empty() ? "%I:%M:%S %p" : ampmFormat);
  ReplaceAll(format, "%T", "%H:%M:%S");  // the am/pm form may use it too
  std::string result;
  // Trace: "%I:%M:%S %p" copies "%I:%M", drops "%S" with the ':' before it, then copies " %p",
  // giving "%I:%M %p". "%%" is copied as a pair, and a trailing lone '%' stays as text.
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 >= format.size()) {
      result += format[i];
      continue;
    }
    // A conversion, possibly with the E or O modifier ("%OS").
    size_t end = i + 1;
    if ((format[end] == 'E' || format[end] == 'O') && end + 1 < format.size()) ++end;
    if (format[end] == 'S') {
      // Seconds go, and with them the separator that leads to them.
      if (!result.empty() && (result.back() == ':' || result.back() == '.')) result.pop_back();
    } else {
      result.append(format, i, end - i + 1);
    }
    i = end;
  }
  return result;
}

TLocaleFormat ReadLocaleFormat() {
  TLocaleFormat format;
  const struct lconv* conv = localeconv();
  // Fields the locale leaves empty keep TLocaleFormat's defaults, except the thousands separator:
  // that one may become empty, which turns grouping off.
  if (conv != nullptr) {
    if (conv->decimal_point != nullptr && *conv->decimal_point != '\0') {
      format.decimalSeparator = LocaleBytesToWide(conv->decimal_point);
    }
    format.thousandsSeparator =
        conv->thousands_sep != nullptr ? LocaleBytesToWide(conv->thousands_sep) : WideString();
  }
  const platform::LocaleDateTimePatterns patterns = platform::CurrentLocalePatterns();
  if (!patterns.Date.empty()) format.shortDateFormat = patterns.Date;
  if (!patterns.Time.empty()) format.shortTimeFormat = ShortTimeFormatOf(patterns.Time, patterns.TimeAmPm);
  return format;
}

TLocaleFormat UserLocaleFormat() {
  std::lock_guard<std::mutex> lock(gMutex);
  // The read happens under the lock, so concurrent first calls read the locale only once.
  if (!gFormat) gFormat = ReadLocaleFormat();
  return *gFormat;
}

void SetUserLocaleFormat(const TLocaleFormat& format) {
  std::lock_guard<std::mutex> lock(gMutex);
  gFormat = format;
}

void ForgetUserLocaleFormat() {
  std::lock_guard<std::mutex> lock(gMutex);
  gFormat.reset();
}

WideString FormatDateTimePattern(const std::string& pattern, TDateTime value) {
  if (pattern.empty()) return WideString();
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  DecodeDateTime(value, year, month, day, hour, minute, second, millisecond);
  struct tm parts {};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  // Day of the week (0 = Sunday) and of the year, for "%a" and "%j": 1899-12-30 was a Saturday.
  const int64_t ms = MillisecondsOf(value);
  // Floors negative times: ms = -1 gives days -1, not 0. The double modulo keeps the weekday in
  // 0..6, so days -7 gives (-1 + 7) % 7 = 6, a Saturday.
  const int64_t days = ms / 86400000 - (ms % 86400000 < 0 ? 1 : 0);
  parts.tm_wday = static_cast<int>(((days + 6) % 7 + 7) % 7);
  TDateTime januaryFirst = 0;
  TryEncodeDateTime(year, 1, 1, 0, 0, 0, 0, januaryFirst);
  parts.tm_yday = static_cast<int>(days - MillisecondsOf(januaryFirst) / 86400000);
  parts.tm_isdst = -1;
  // strftime cannot tell an empty result from a short buffer; a marker makes it non-empty.
  const std::string marked = pattern + "\x01";
  // Starts at 64 bytes plus four per pattern byte and doubles past 65536 before giving up with an
  // empty result. On success, length - 1 drops the marker.
  std::vector<char> buffer(64 + pattern.size() * 4);
  for (;;) {
    const size_t length = strftime(buffer.data(), buffer.size(), marked.c_str(), &parts);
    if (length > 0) return LocaleBytesToWide(std::string(buffer.data(), length - 1));
    if (buffer.size() > 65536) return WideString();
    buffer.resize(buffer.size() * 2);
  }
}

WideString FormatShortDate(TDateTime value) {
  return FormatDateTimePattern(UserLocaleFormat().shortDateFormat, value);
}

WideString FormatShortTime(TDateTime value) {
  return FormatDateTimePattern(UserLocaleFormat().shortTimeFormat, value);
}

WideString FormatThousands(long long value) {
  const std::string digits = std::to_string(value);
  const size_t first = value < 0 ? 1 : 0;
  const WideString separator = UserLocaleFormat().thousandsSeparator;
  WideString result;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A separator goes before each digit whose remaining count is a multiple of three, never right
    // after the sign. With a comma, -1234567 becomes "-1,234,567".
    if (i > first && (digits.size() - i) % 3 == 0) result += separator;
    result += static_cast<char16_t>(digits[i]);
  }
  return result;
}
