#pragma once
// Formatting routines shared by the windows, the report threads and the server client.
// Texts the user sees come back as WideString in the user's conventions (core/locale_format.h);
// wire texts (stamps) as std::string in fixed, locale-independent forms.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/date_time.h"
#include "platform/text.h"

// 0 or less: "0 MB"; under 1024: "<n> B"; then "%.1f KB", "%.1f MB", "%.1f GB" of the size in
// KiB, MiB or GiB, with the user's decimal separator.
WideString FormatSize(int64_t bytes);

// 1: "1 file" (translated "OneFile"); otherwise "%COUNT% files" (translated "MoreFiles") with
// the count, negative counted as 0, in the user's thousands grouping.
WideString FormatFileCount(int64_t count);

// 0: "None" (translated "LastBackupNone"); otherwise the date in the user's short date format.
WideString FormatLastBackup(TDateTime value);

// The user's short date, a blank, the user's short time.
WideString FormatLocalStamp(TDateTime value);

// "yyyymmdd h:nn:ss" of the value as given (hour without a leading zero).
std::string FormatStamp(TDateTime value);

// FormatStamp of the local value converted to UTC; 0 is not converted.
std::string FormatUtcStamp(TDateTime local);

// Reads "yyyymmdd h:nn:ss": characters 1-4 the year, 5-6 the month, 7-8 the day, a blank,
// then a time of day "h:nn", "h:nn:ss" or "h:nn:ss.zzz" (one or two
// digits for each part, one to three for the milliseconds). Any fault, a missing or invalid time
// included, gives 0.
TDateTime ParseStamp(std::string_view text);

// ParseStamp read as UTC and converted to local time; 0 (and empty text) stays 0.
TDateTime ParseUtcStamp(std::string_view text);

// A decimal number with "." as the decimal point and no thousands separators (optional sign,
// optional exponent, blanks around it allowed) rounded to the nearest integer, halves away from
// zero. Invalid text, and a value outside the 64-bit range, gives 0.
int64_t ParseDecimal64(std::string_view text);
