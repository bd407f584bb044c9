#pragma once
// The system's date-time: days since 1899-12-30 00:00 local time, the fraction being the time
// of day. Stored in the registry as the 8 raw bytes of the double.

#include <cstdint>

#include "platform/file_time.h"

using TDateTime = double;

inline constexpr double kMillisecondsPerDay = 86400000.0;

TDateTime Now();  // local time

// Exact conversions (to the millisecond); month 1-12, day 1-31. Invalid parts give false.
bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                       int millisecond, TDateTime& out);
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute,
                    int& second, int& millisecond);

// Between local time and UTC with the time-zone rules in force at that moment.
TDateTime LocalToUtc(TDateTime local);
TDateTime UtcToLocal(TDateTime utc);

// Between a date-time and a file time, without any time-zone shift.
TFileTime FileTimeOf(TDateTime value);
TDateTime DateTimeOf(TFileTime value);
