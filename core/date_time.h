#pragma once
// The system's date-time: days since 1899-12-30 00:00 local time, the fraction being the time
// of day. Stored in the registry as the 8 raw bytes of the double.
//
// Before 1899-12-30 the value is negative: its integer part (truncated towards zero) is the day
// and the absolute value of its fraction is the time of day, so -1.25 is 1899-12-29 06:00.
// Supported dates are the years 1 to 9999; values outside (and NaN) are clamped into that range
// by the conversions below so that no conversion is ever undefined.

#include <cstdint>

#include "platform/file_time.h"

using TDateTime = double;

inline constexpr double kMillisecondsPerDay = 86400000.0;

// Days between 1899-12-30 and 1970-01-01.
inline constexpr int64_t kUnixEpochDays = 25569;

TDateTime Now();  // local time

// Exact conversions (to the millisecond); month 1-12, day 1-31. Invalid parts give false.
bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                       int millisecond, TDateTime& out);
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute,
                    int& second, int& millisecond);

// A date-time as a linear count of milliseconds since 1899-12-30 00:00 (negative before it),
// rounded to the millisecond; handy for exact comparisons and arithmetic. The two are inverse
// for every millisecond of the supported range.
int64_t MillisecondsOf(TDateTime value);
TDateTime DateTimeOfMilliseconds(int64_t milliseconds);

// Between local time and UTC with the time-zone rules in force at that moment. A local time
// that occurs twice (the hour repeated when daylight saving ends) maps to the earlier UTC
// instant; a local time that does not exist (the hour skipped when it begins) is read with the
// offset in force before the change, so it lands one hour later on the clock. Every local time
// that exists survives LocalToUtc followed by UtcToLocal unchanged.
TDateTime LocalToUtc(TDateTime local);
TDateTime UtcToLocal(TDateTime utc);

// Between a date-time and a file time, without any time-zone shift. FileTimeOf gives whole
// milliseconds; DateTimeOf drops ticks below the millisecond.
TFileTime FileTimeOf(TDateTime value);
TDateTime DateTimeOf(TFileTime value);

// Unix time (seconds since 1970-01-01 00:00 UTC).
// ...as a UTC date-time, no zone shift (sub-second parts are truncated towards the past):
int64_t UnixTimeOfUtc(TDateTime utc);
TDateTime UtcOfUnixTime(int64_t seconds);
// ...as a local date-time, with the zone rules applied:
int64_t UnixTimeOfLocal(TDateTime local);
TDateTime LocalOfUnixTime(int64_t seconds);
