#include "core/date_time.h"

#include <time.h>

#include <cmath>
#include <initializer_list>

namespace {

constexpr int64_t kMsPerDay = 86400000;
// 0001-01-01 and 9999-12-31 as days since 1899-12-30: the supported range.
constexpr int64_t kFirstDay = -693593;
constexpr int64_t kLastDay = 2958465;
constexpr int64_t kFirstMs = kFirstDay * kMsPerDay;
constexpr int64_t kLastMs = (kLastDay + 1) * kMsPerDay - 1;
// Days between 1601-01-01 (the file-time epoch) and 1899-12-30.
constexpr int64_t kFileTimeEpochDays = 109205;
constexpr int64_t kTicksPerMs = 10000;
// Far beyond the supported range, yet small enough that multiplying by 1000 cannot overflow.
constexpr int64_t kUnixSecondsLimit = 1000000000000LL;

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int64_t Clamp(int64_t ms) { return ms < kFirstMs ? kFirstMs : (ms > kLastMs ? kLastMs : ms); }

// Proleptic Gregorian calendar, days counted from 1970-01-01 (H. Hinnant's algorithms).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// The offset of local time from UTC, in seconds, at the given Unix time.
int64_t LocalOffsetAt(int64_t unixSeconds) {
  const time_t t = static_cast<time_t>(unixSeconds);
  struct tm parts {};
  if (localtime_r(&t, &parts) == nullptr) return 0;
  return parts.tm_gmtoff;
}

int64_t UtcMsToLocalMs(int64_t utcMs) {
  const int64_t unixSeconds = FloorDiv(utcMs - kUnixEpochDays * kMsPerDay, 1000);
  return Clamp(utcMs + LocalOffsetAt(unixSeconds) * 1000);
}

int64_t LocalMsToUtcMs(int64_t localMs) {
  // The wall clock read as if it were UTC; the true instant is that minus the offset in force
  // at the instant, and an offset is right when it is the one in force at the instant it gives.
  const int64_t wall = FloorDiv(localMs - kUnixEpochDays * kMsPerDay, 1000);
  const int64_t before = LocalOffsetAt(wall - 86400);
  const int64_t candidates[] = {before, LocalOffsetAt(wall), LocalOffsetAt(wall + 86400)};
  bool found = false;
  int64_t best = 0;
  for (int64_t guess : candidates) {
    for (int64_t offset : {guess, LocalOffsetAt(wall - guess)}) {
      if (LocalOffsetAt(wall - offset) != offset) continue;
      // Twice the same wall-clock time: the larger offset is the earlier instant.
      if (!found || offset > best) best = offset;
      found = true;
    }
  }
  // A wall-clock time skipped by a change: read it with the offset of before the change.
  const int64_t offset = found ? best : before;
  return Clamp(localMs - offset * 1000);
}

int64_t NowUtcMs() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return (static_cast<int64_t>(now.tv_sec) + kUnixEpochDays * 86400) * 1000 +
         now.tv_nsec / 1000000;
}

}  // namespace

int64_t MillisecondsOf(TDateTime value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(kFirstDay - 1)) return kFirstMs;
  if (value >= static_cast<double>(kLastDay + 1)) return kLastMs;
  const double whole = std::trunc(value);
  const int64_t days = static_cast<int64_t>(whole);
  const int64_t ms = std::llround(std::fabs(value - whole) * kMillisecondsPerDay);
  // The time of day counts forwards from the start of the day, also for negative days.
  return Clamp(days * kMsPerDay + ms);
}

TDateTime DateTimeOfMilliseconds(int64_t milliseconds) {
  const int64_t ms = Clamp(milliseconds);
  const int64_t days = FloorDiv(ms, kMsPerDay);
  const double time = static_cast<double>(ms - days * kMsPerDay) / kMillisecondsPerDay;
  return days >= 0 ? static_cast<double>(days) + time : static_cast<double>(days) - time;
}

TDateTime Now() {
  // Picks up a change of the machine's time zone while the program runs (a laptop that
  // travels); the conversions below then share the new rules.
  tzset();
  return DateTimeOfMilliseconds(UtcMsToLocalMs(NowUtcMs()));
}

bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                       int millisecond, TDateTime& out) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59 || millisecond < 0 || millisecond > 999) {
    return false;
  }
  const int64_t days = DaysFromCivil(year, month, day) + kUnixEpochDays;
  const int64_t ms = ((hour * 60LL + minute) * 60 + second) * 1000 + millisecond;
  out = DateTimeOfMilliseconds(days * kMsPerDay + ms);
  return true;
}

void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute,
                    int& second, int& millisecond) {
  const int64_t ms = MillisecondsOf(value);
  const int64_t days = FloorDiv(ms, kMsPerDay);
  CivilFromDays(days - kUnixEpochDays, year, month, day);
  int64_t rest = ms - days * kMsPerDay;
  millisecond = static_cast<int>(rest % 1000);
  rest /= 1000;
  second = static_cast<int>(rest % 60);
  rest /= 60;
  minute = static_cast<int>(rest % 60);
  hour = static_cast<int>(rest / 60);
}

TDateTime LocalToUtc(TDateTime local) {
  return DateTimeOfMilliseconds(LocalMsToUtcMs(MillisecondsOf(local)));
}

TDateTime UtcToLocal(TDateTime utc) {
  return DateTimeOfMilliseconds(UtcMsToLocalMs(MillisecondsOf(utc)));
}

TFileTime FileTimeOf(TDateTime value) {
  return (MillisecondsOf(value) + kFileTimeEpochDays * kMsPerDay) * kTicksPerMs;
}

TDateTime DateTimeOf(TFileTime value) {
  return DateTimeOfMilliseconds(FloorDiv(value, kTicksPerMs) - kFileTimeEpochDays * kMsPerDay);
}

int64_t UnixTimeOfUtc(TDateTime utc) {
  return FloorDiv(MillisecondsOf(utc) - kUnixEpochDays * kMsPerDay, 1000);
}

TDateTime UtcOfUnixTime(int64_t seconds) {
  if (seconds > kUnixSecondsLimit) seconds = kUnixSecondsLimit;
  if (seconds < -kUnixSecondsLimit) seconds = -kUnixSecondsLimit;
  return DateTimeOfMilliseconds((seconds + kUnixEpochDays * 86400) * 1000);
}

int64_t UnixTimeOfLocal(TDateTime local) { return UnixTimeOfUtc(LocalToUtc(local)); }

TDateTime LocalOfUnixTime(int64_t seconds) { return UtcToLocal(UtcOfUnixTime(seconds)); }
