#pragma once
// The user's conventions for numbers and dates: decimal separator, thousands separator, short
// date and short time format. They are read once from the process locale, at first use (so
// after the program's setlocale(LC_ALL, "")), and can be replaced as a whole, by tests and by a
// settings page. Safe to use from any thread.
//
// Date and time formats are strftime patterns ("%d.%m.%Y", "%H:%M"), the form the locale gives
// them in.

#include <string>

#include "core/date_time.h"
#include "platform/text.h"

struct TLocaleFormat {
  WideString decimalSeparator = u".";
  WideString thousandsSeparator;  // empty: digits are not grouped
  std::string shortDateFormat = "%m/%d/%y";
  std::string shortTimeFormat = "%H:%M";
};

// The conventions in force: the replacement when one was set, else those read from the
// process locale at the first call.
TLocaleFormat UserLocaleFormat();
void SetUserLocaleFormat(const TLocaleFormat& format);
// Drops the replacement and what was read: the next use reads the process locale again.
void ForgetUserLocaleFormat();

// Reads the conventions of the process locale now (not thread-safe against setlocale).
TLocaleFormat ReadLocaleFormat();

// The locale's time format without its seconds: "%H:%M:%S" -> "%H:%M", "%r" -> "%I:%M %p".
// `ampmFormat` is what "%r" stands for in the locale.
std::string ShortTimeFormatOf(const std::string& timeFormat, const std::string& ampmFormat);

// `value` formatted by a strftime pattern with the locale's names (months, AM/PM).
WideString FormatDateTimePattern(const std::string& pattern, TDateTime value);

WideString FormatShortDate(TDateTime value);
WideString FormatShortTime(TDateTime value);

// An integer with the user's thousands separator between groups of three digits.
WideString FormatThousands(long long value);
