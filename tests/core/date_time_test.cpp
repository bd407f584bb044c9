#include "core/date_time.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace {

constexpr int64_t kMsPerMinute = 60000;
constexpr int64_t kMsPerHour = 3600000;

struct Parts {
  int year, month, day, hour, minute, second, millisecond;
};

TDateTime Encode(const Parts& p) {
  TDateTime value = 0;
  EXPECT_TRUE(TryEncodeDateTime(p.year, p.month, p.day, p.hour, p.minute, p.second,
                                p.millisecond, value))
      << p.year << "-" << p.month << "-" << p.day;
  return value;
}

Parts Decode(TDateTime value) {
  Parts p{};
  DecodeDateTime(value, p.year, p.month, p.day, p.hour, p.minute, p.second, p.millisecond);
  return p;
}

bool operator==(const Parts& a, const Parts& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second && a.millisecond == b.millisecond;
}

std::ostream& operator<<(std::ostream& out, const Parts& p) {
  return out << p.year << "-" << p.month << "-" << p.day << " " << p.hour << ":" << p.minute
             << ":" << p.second << "." << p.millisecond;
}

void UseZone(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}

int64_t LocalMs(int year, int month, int day, int hour, int minute) {
  return MillisecondsOf(Encode({year, month, day, hour, minute, 0, 0}));
}

int64_t ToUtc(int64_t localMs) {
  return MillisecondsOf(LocalToUtc(DateTimeOfMilliseconds(localMs)));
}

int64_t ToLocal(int64_t utcMs) {
  return MillisecondsOf(UtcToLocal(DateTimeOfMilliseconds(utcMs)));
}

}  // namespace

TEST(DateTime, EncodesKnownDaysIncludingNegativeAndFarDates) {
  struct Case {
    Parts parts;
    double value;
  } cases[] = {
      {{1899, 12, 30, 0, 0, 0, 0}, 0.0},
      {{1899, 12, 30, 12, 0, 0, 0}, 0.5},
      {{1899, 12, 29, 0, 0, 0, 0}, -1.0},
      {{1899, 12, 29, 6, 0, 0, 0}, -1.25},  // the day counts back, the time forwards
      {{1899, 12, 28, 18, 0, 0, 0}, -2.75},
      {{1900, 1, 1, 0, 0, 0, 0}, 2.0},
      {{2000, 1, 1, 18, 0, 0, 0}, 36526.75},
      {{1970, 1, 1, 0, 0, 0, 0}, 25569.0},
      {{1, 1, 1, 0, 0, 0, 0}, -693593.0},
      {{9999, 12, 31, 0, 0, 0, 0}, 2958465.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Encode(c.parts), c.value) << c.parts;
    EXPECT_EQ(Decode(c.value), c.parts) << c.value;
  }
  // A negative value between -1 and 0 is day 0 with the time taken as positive.
  EXPECT_EQ(Decode(-0.25), (Parts{1899, 12, 30, 6, 0, 0, 0}));
}

TEST(DateTime, RoundTripsEveryPartToTheMillisecond) {
  const Parts cases[] = {
      {1899, 12, 29, 23, 59, 59, 999}, {1899, 12, 30, 0, 0, 0, 1},
      {1600, 2, 29, 13, 14, 15, 16},   {1, 1, 1, 0, 0, 0, 1},
      {9999, 12, 31, 23, 59, 59, 999}, {2024, 2, 29, 23, 59, 59, 999},
      {2100, 3, 1, 0, 0, 0, 0},        {1752, 9, 3, 1, 2, 3, 4},
      {1000, 6, 15, 12, 0, 0, 500},    {2038, 1, 19, 3, 14, 8, 0},
  };
  for (const auto& p : cases) EXPECT_EQ(Decode(Encode(p)), p);

  // Random instants across the whole range: milliseconds survive the trip through the double.
  std::mt19937_64 random(42);
  std::uniform_int_distribution<int64_t> any(MillisecondsOf(-693593.0),
                                            MillisecondsOf(2958465.999));
  for (int i = 0; i < 200000; ++i) {
    const int64_t ms = any(random);
    const TDateTime value = DateTimeOfMilliseconds(ms);
    ASSERT_EQ(MillisecondsOf(value), ms);
    const Parts p = Decode(value);
    TDateTime again = 0;
    ASSERT_TRUE(TryEncodeDateTime(p.year, p.month, p.day, p.hour, p.minute, p.second,
                                  p.millisecond, again));
    ASSERT_EQ(again, value) << p;
  }
}

TEST(DateTime, RejectsInvalidParts) {
  const Parts cases[] = {
      {2023, 2, 29, 0, 0, 0, 0}, {1900, 2, 29, 0, 0, 0, 0}, {2024, 13, 1, 0, 0, 0, 0},
      {2024, 0, 1, 0, 0, 0, 0},  {2024, 4, 31, 0, 0, 0, 0}, {2024, 1, 0, 0, 0, 0, 0},
      {2024, 1, 1, 24, 0, 0, 0}, {2024, 1, 1, 0, 60, 0, 0}, {2024, 1, 1, 0, 0, 60, 0},
      {2024, 1, 1, 0, 0, 0, 1000}, {0, 1, 1, 0, 0, 0, 0},  {10000, 1, 1, 0, 0, 0, 0},
      {2024, 1, 1, -1, 0, 0, 0},
  };
  for (const auto& p : cases) {
    TDateTime out = 123.0;
    EXPECT_FALSE(TryEncodeDateTime(p.year, p.month, p.day, p.hour, p.minute, p.second,
                                   p.millisecond, out))
        << p;
    EXPECT_EQ(out, 123.0);
  }
}

TEST(DateTime, ValuesOutsideTheRangeAreClampedNotUndefined) {
  EXPECT_EQ(Decode(std::numeric_limits<double>::quiet_NaN()), Decode(0.0));
  EXPECT_EQ(Decode(1e300), (Parts{9999, 12, 31, 23, 59, 59, 999}));
  EXPECT_EQ(Decode(std::numeric_limits<double>::infinity()),
            (Parts{9999, 12, 31, 23, 59, 59, 999}));
  EXPECT_EQ(Decode(-1e300), (Parts{1, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(Decode(DateTimeOf(std::numeric_limits<TFileTime>::max())),
            (Parts{9999, 12, 31, 23, 59, 59, 999}));
  EXPECT_EQ(UtcOfUnixTime(std::numeric_limits<int64_t>::min()), -693593.0);
}

TEST(DateTime, FileTimeConvertsWithoutZoneShift) {
  UseZone("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(DateTimeOf(kUnixEpochTicks), 25569.0);
  EXPECT_EQ(FileTimeOf(25569.0), kUnixEpochTicks);
  EXPECT_EQ(FileTimeOf(Encode({1601, 1, 1, 0, 0, 0, 0})), 0);
  EXPECT_EQ(DateTimeOf(0), Encode({1601, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(FileTimeOf(Encode({1970, 1, 1, 0, 0, 1, 250})), kUnixEpochTicks + 12500000);
  // Ticks below the millisecond are dropped, towards the past.
  EXPECT_EQ(DateTimeOf(kUnixEpochTicks + 12509999), Encode({1970, 1, 1, 0, 0, 1, 250}));
  EXPECT_EQ(DateTimeOf(-1), Encode({1600, 12, 31, 23, 59, 59, 999}));
  for (const Parts& p : {Parts{1899, 12, 29, 6, 0, 0, 1}, Parts{2024, 10, 27, 2, 30, 0, 0},
                         Parts{9999, 12, 31, 23, 59, 59, 999}, Parts{1, 1, 1, 0, 0, 0, 0}}) {
    const TDateTime value = Encode(p);
    EXPECT_EQ(DateTimeOf(FileTimeOf(value)), value) << p;
  }
}

TEST(DateTime, UnixTimeAsUtcAndAsLocal) {
  UseZone("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(UtcOfUnixTime(0), 25569.0);
  EXPECT_EQ(UnixTimeOfUtc(25569.5), 43200);
  EXPECT_EQ(UnixTimeOfUtc(UtcOfUnixTime(-1)), -1);
  EXPECT_EQ(Decode(UtcOfUnixTime(-1)), (Parts{1969, 12, 31, 23, 59, 59, 0}));
  // Sub-second parts go towards the past, also before 1970.
  EXPECT_EQ(UnixTimeOfUtc(DateTimeOfMilliseconds(MillisecondsOf(25569.0) - 1)), -1);
  // 2024-07-01 12:00 UTC is 14:00 summer time; 2024-01-01 12:00 UTC is 13:00 winter time.
  EXPECT_EQ(Decode(LocalOfUnixTime(1719835200)), (Parts{2024, 7, 1, 14, 0, 0, 0}));
  EXPECT_EQ(Decode(LocalOfUnixTime(1704110400)), (Parts{2024, 1, 1, 13, 0, 0, 0}));
  EXPECT_EQ(UnixTimeOfLocal(Encode({2024, 7, 1, 14, 0, 0, 0})), 1719835200);
}

TEST(DateTime, NowIsTheLocalClock) {
  UseZone("CET-1CEST,M3.5.0,M10.5.0/3");
  const time_t before = time(nullptr);
  const TDateTime now = Now();
  const time_t after = time(nullptr);
  const int64_t seconds = UnixTimeOfLocal(now);
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, after);
  EXPECT_NE(std::fmod(now, 1.0), 0.0);  // carries the time of day, not just the date
}

// Every local time that exists must come back unchanged from LocalToUtc then UtcToLocal, in
// zones east and west of Greenwich and on both hemispheres, across both changes of the year.
TEST(DateTime, LocalAndUtcRoundTripAcrossDaylightSavingChanges) {
  struct Zone {
    const char* tz;
    Parts spring;  // local day of the change to summer time
    Parts autumn;  // local day of the change back
  } zones[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", {2024, 3, 31, 0, 0, 0, 0}, {2024, 10, 27, 0, 0, 0, 0}},
      {"EST5EDT,M3.2.0,M11.1.0", {2024, 3, 10, 0, 0, 0, 0}, {2024, 11, 3, 0, 0, 0, 0}},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", {2024, 10, 6, 0, 0, 0, 0}, {2024, 4, 7, 0, 0, 0, 0}},
      {"<+0530>-5:30", {2024, 3, 31, 0, 0, 0, 0}, {2024, 10, 27, 0, 0, 0, 0}},  // no change
  };
  for (const auto& zone : zones) {
    UseZone(zone.tz);
    for (const bool isSpring : {true, false}) {
      const Parts& day = isSpring ? zone.spring : zone.autumn;
      const int64_t localStart = LocalMs(day.year, day.month, day.day, 0, 0) - 6 * kMsPerHour;
      const int64_t utcStart = ToUtc(localStart);
      // Every UTC minute (and a stray millisecond) around the change: its local time exists,
      // so it must map back to an instant with the same local time, and to the instant itself
      // unless that local time occurs twice.
      int repeated = 0;
      for (int64_t utc = utcStart; utc < utcStart + 36 * kMsPerHour; utc += kMsPerMinute + 1) {
        const int64_t local = ToLocal(utc);
        const int64_t back = ToUtc(local);
        ASSERT_EQ(ToLocal(back), local) << zone.tz << " utc ms " << utc;
        if (back != utc) {
          ASSERT_EQ(back, utc - kMsPerHour) << zone.tz;  // the earlier of the two
          ++repeated;
        }
      }
      // Every local minute: all but the skipped hour survive.
      int skipped = 0;
      for (int64_t local = localStart; local < localStart + 36 * kMsPerHour;
           local += kMsPerMinute) {
        if (ToLocal(ToUtc(local)) != local) {
          ++skipped;
          // A skipped time is read with the offset of before the change: one hour later.
          ASSERT_EQ(ToLocal(ToUtc(local)), local + kMsPerHour) << zone.tz;
        }
      }
      const bool changes = std::string(zone.tz).find(',') != std::string::npos;
      EXPECT_EQ(skipped, changes && isSpring ? 60 : 0) << zone.tz;
      if (changes && !isSpring) {
        EXPECT_GE(repeated, 59) << zone.tz;
      } else {
        EXPECT_EQ(repeated, 0) << zone.tz;
      }
    }
  }
}

TEST(DateTime, KnownInstantsAroundTheChangesInBerlin) {
  UseZone("CET-1CEST,M3.5.0,M10.5.0/3");
  // 02:30 on the last Sunday of March does not exist: read as winter time, it is 01:30 UTC.
  EXPECT_EQ(Decode(LocalToUtc(Encode({2024, 3, 31, 2, 30, 0, 0}))),
            (Parts{2024, 3, 31, 1, 30, 0, 0}));
  // 02:30 on the last Sunday of October occurs twice: the summer-time one comes first.
  EXPECT_EQ(Decode(LocalToUtc(Encode({2024, 10, 27, 2, 30, 0, 0}))),
            (Parts{2024, 10, 27, 0, 30, 0, 0}));
  EXPECT_EQ(Decode(UtcToLocal(Encode({2024, 10, 27, 0, 30, 0, 0}))),
            (Parts{2024, 10, 27, 2, 30, 0, 0}));
  EXPECT_EQ(Decode(UtcToLocal(Encode({2024, 10, 27, 1, 30, 0, 0}))),
            (Parts{2024, 10, 27, 2, 30, 0, 0}));
  // Far dates follow the same rule (the POSIX rule has no history).
  EXPECT_EQ(Decode(LocalToUtc(Encode({1, 1, 1, 1, 30, 0, 0}))), (Parts{1, 1, 1, 0, 30, 0, 0}));
  EXPECT_EQ(Decode(UtcToLocal(Encode({9999, 7, 1, 0, 0, 0, 7}))),
            (Parts{9999, 7, 1, 2, 0, 0, 7}));
  // Before 1899-12-30 (negative values) the day still changes at local midnight.
  const TDateTime lateUtc = Encode({1850, 1, 1, 23, 30, 0, 0});
  EXPECT_LT(lateUtc, 0.0);
  EXPECT_EQ(Decode(UtcToLocal(lateUtc)), (Parts{1850, 1, 2, 0, 30, 0, 0}));
  EXPECT_EQ(LocalToUtc(UtcToLocal(lateUtc)), lateUtc);
}

TEST(DateTime, ZoneDatabaseRoundTripWhenInstalled) {
  if (access("/usr/share/zoneinfo/Europe/Berlin", R_OK) != 0) {
    GTEST_SKIP() << "no time-zone database on this machine";
  }
  UseZone("Europe/Berlin");
  // Years with other rules than today's: 1980 (first summer time after the war) and 2024.
  for (int64_t start : {LocalMs(1980, 4, 5, 0, 0), LocalMs(1980, 9, 27, 0, 0),
                        LocalMs(2024, 3, 30, 0, 0), LocalMs(2024, 10, 26, 0, 0)}) {
    for (int64_t utc = start; utc < start + 48 * kMsPerHour; utc += kMsPerMinute) {
      const int64_t local = ToLocal(utc);
      ASSERT_EQ(ToLocal(ToUtc(local)), local) << utc;
    }
  }
}
