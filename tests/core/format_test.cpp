/*
 * Checks the texts made for sizes, file counts, dates and stamps, and the parsing of stamps and
 * decimal numbers. The Format fixture resets the C locale, the English texts, the cached user
 * conventions and the time zone before and after each case, and ScopedEnv restores TZ. That way a
 * change made through UsePointAndComma, SetUserLocaleFormat, LoadLanguage or UseZone cannot reach
 * the next case. Stamps have the shape "YYYYMMDD H:MM:SS", and the UTC variants convert from the
 * zone named by TZ. As the zero and -1.25 cases show, a TDateTime of 0 is 30 December 1899 at
 * midnight, and -1.25 is 29 December at 6:00.
 */
#include "core/format.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <random>
#include <string>

#include "core/locale_format.h"
#include "core/translate.h"
#include "platform/text.h"
#include "tests/fakes/hermetic_env.h"

namespace {

// 2^30 bytes; kGiB - 1 shows as "1024.0 MB", so the unit changes only at a full 1024 of the
// smaller one.
constexpr int64_t kGiB = 1073741824;
// The daylight-saving sweep below moves in these steps: one minute at a time over 36 hours.
constexpr int64_t kMsPerMinute = 60000;
constexpr int64_t kMsPerHour = 3600000;

// The conventions the cases below are written in: a point for decimals, a comma for thousands.
void UsePointAndComma() {
  // Every convention the cases compare against is set here, so the results do not depend on the
  // machine's own locale.
  TLocaleFormat format;
  format.decimalSeparator = u".";
  format.thousandsSeparator = u",";
  format.shortDateFormat = "%m/%d/%Y";
  format.shortTimeFormat = "%H:%M";
  SetUserLocaleFormat(format);
}

void UseZone(const char* tz) {
  // tzset makes the C library read TZ again at once, so the conversions that follow use the new
  // zone.
  setenv("TZ", tz, 1);
  tzset();
}

// If the parts do not form a valid date and time, the current case fails and the result is 0.
TDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
             int millisecond = 0) {
  TDateTime value = 0;
  EXPECT_TRUE(TryEncodeDateTime(year, month, day, hour, minute, second, millisecond, value));
  return value;
}

std::string Utf8(const WideString& text) { return platform::WideToUtf8(text); }

// Every case starts as a fresh process would: the C locale, English texts, the conventions not
// yet read, the time zone of the test run; and leaves them so. The cases pass alike alone and
// run together in one process.
class Format : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }
  void TearDown() override { Fresh(); }

 private:
  // ForgetUserLocaleFormat makes the next UserLocaleFormat call read the conventions from the
  // locale again, which ConventionsAreReadOnceFromTheProcessLocale relies on.
  static void Fresh() {
    setlocale(LC_ALL, "C");
    LoadLanguage("en", std::string());
    ForgetUserLocaleFormat();
    tzset();
  }

  // Keeps the TZ of the test run and puts it back when the fixture is destroyed, undoing any
  // UseZone.
  bwtest::ScopedEnv zone_{"TZ", std::getenv("TZ")};
};

}  // namespace

TEST_F(Format, SizeInTheLargestFittingUnit) {
  UsePointAndComma();
  struct Case {
    int64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 MB"},
      {-5, "0 MB"},
      {std::numeric_limits<int64_t>::min(), "0 MB"},
      {1, "1 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1280, "1.2 KB"},  // 1.25 exactly: rounded the way "%.1f" rounds, to even
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {kGiB - 1, "1024.0 MB"},
      {5 * kGiB, "5.0 GB"},
      {1536 * kGiB, "1536.0 GB"},
      {std::numeric_limits<int64_t>::max(), "8589934592.0 GB"},
  };
  // Sizes of zero or less all show "0 MB". Sizes from 1 to 1023 show in whole bytes. Larger sizes
  // show one decimal in the largest unit, up to GB, whose value is at least 1. For example, 1536 /
  // 1024 gives "1.5 KB", and the int64 maximum gives 2^63 / 2^30 = "8589934592.0 GB".
  for (const auto& c : cases) EXPECT_EQ(Utf8(FormatSize(c.bytes)), c.text) << c.bytes;

  TLocaleFormat comma = UserLocaleFormat();
  comma.decimalSeparator = u",";
  SetUserLocaleFormat(comma);
  // Only the decimal separator changes; a whole byte count has no separator to replace.
  EXPECT_EQ(Utf8(FormatSize(1536)), "1,5 KB");
  EXPECT_EQ(Utf8(FormatSize(1023)), "1023 B");
}

TEST_F(Format, SizeIgnoresTheCLibraryLocale) {
  UsePointAndComma();
  // Even when the C library's own decimal point differs, only the user's setting counts.
  if (setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no German locale";
  EXPECT_EQ(Utf8(FormatSize(1536)), "1.5 KB");
  setlocale(LC_NUMERIC, "C");
}

TEST_F(Format, FileCountWithThousandsSeparators) {
  UsePointAndComma();
  struct Case {
    int64_t count;
    const char* text;
  } cases[] = {
      {1, "1 file"},
      {1256, "1,256 files"},
      {-3, "0 files"},
      {std::numeric_limits<int64_t>::min(), "0 files"},
      {0, "0 files"},
      {2, "2 files"},
      {999, "999 files"},
      {1000, "1,000 files"},
      {1234567, "1,234,567 files"},
      {std::numeric_limits<int64_t>::max(), "9,223,372,036,854,775,807 files"},
  };
  // Negative counts, the minimum included, become 0; the singular text is used only for exactly 1.
  for (const auto& c : cases) EXPECT_EQ(Utf8(FormatFileCount(c.count)), c.text) << c.count;

  TLocaleFormat format = UserLocaleFormat();
  // This separator takes more than one byte in UTF-8 and must be inserted whole, so the check
  // compares wide strings.
  format.thousandsSeparator = u"\u202F";  // narrow no-break space, as in French
  SetUserLocaleFormat(format);
  EXPECT_EQ(FormatFileCount(1256), u"1\u202F256 files");
  format.thousandsSeparator.clear();
  SetUserLocaleFormat(format);
  // With an empty separator the digits are not grouped at all.
  EXPECT_EQ(FormatFileCount(1234567), u"1234567 files");
}

TEST_F(Format, ThousandsOfNegativeNumbers) {
  UsePointAndComma();
  EXPECT_EQ(FormatThousands(-1234567), u"-1,234,567");
  EXPECT_EQ(FormatThousands(-123), u"-123");
  // The magnitude of the minimum is one more than the long long maximum; its digits must still
  // come out in full.
  EXPECT_EQ(FormatThousands(std::numeric_limits<long long>::min()),
            u"-9,223,372,036,854,775,808");
}

TEST_F(Format, TextsComeFromTheLanguageFile) {
  UsePointAndComma();
  const std::string path = bwtest::MakeTempDir("lng") + "/translate.ini";
  // The file uses CRLF line ends and places %COUNT% twice; the expected text shows that each
  // occurrence is replaced by the grouped count.
  std::ofstream(path, std::ios::binary) << "[Languages]\r\nde=Deutsch\r\n[de]\r\n"
                                           "OneFile=eine Datei\r\n"
                                           "MoreFiles=%COUNT% Dateien (%COUNT%)\r\n"
                                           "LastBackupNone=Keine\r\n";
  // With "de" loaded, the texts come from the [de] section; LastBackupNone replaces the "None"
  // shown for a zero time.
  ASSERT_TRUE(LoadLanguage("de", path));
  EXPECT_EQ(Utf8(FormatFileCount(1)), "eine Datei");
  EXPECT_EQ(Utf8(FormatFileCount(1256)), "1,256 Dateien (1,256)");
  EXPECT_EQ(Utf8(FormatLastBackup(0)), "Keine");
}

TEST_F(Format, LastBackupAndLocalStampInTheUsersFormats) {
  UsePointAndComma();
  EXPECT_EQ(Utf8(FormatLastBackup(0)), "None");
  // The last-backup text shows only the date. The local stamp adds the short time and drops the
  // seconds, so 09:05:59.999 shows as 09:05 and is not rounded up.
  EXPECT_EQ(Utf8(FormatLastBackup(At(2024, 7, 4, 9, 5))), "07/04/2024");
  EXPECT_EQ(Utf8(FormatLocalStamp(At(2024, 7, 4, 9, 5, 59, 999))), "07/04/2024 09:05");
  // A time before the zero day still formats by its calendar date.
  EXPECT_EQ(Utf8(FormatLocalStamp(At(1899, 12, 29, 6, 0))), "12/29/1899 06:00");

  TLocaleFormat german = UserLocaleFormat();
  german.shortDateFormat = "%d.%m.%Y";
  german.shortTimeFormat = "%H:%M";
  SetUserLocaleFormat(german);
  EXPECT_EQ(Utf8(FormatLastBackup(At(2024, 7, 4))), "04.07.2024");
  EXPECT_EQ(Utf8(FormatLocalStamp(At(2024, 12, 31, 23, 59))), "31.12.2024 23:59");
}

TEST_F(Format, DatePatternsKnowTheDayOfTheWeek) {
  // The C time locale gives English day and month names, which the expected texts use.
  setlocale(LC_TIME, "C");
  struct Case {
    TDateTime value;
    const char* pattern;
    const char* text;
  } cases[] = {
      {At(2024, 7, 4), "%A %d %B %Y", "Thursday 04 July 2024"},
      {At(1899, 12, 30), "%a %j", "Sat 364"},
      {At(1899, 12, 29, 6), "%a %Y-%m-%d %H", "Fri 1899-12-29 06"},
      {At(2024, 12, 31, 15, 4, 5), "%j %I:%M:%S %p", "366 03:04:05 PM"},
      {At(1, 1, 1), "%a %Y", "Mon 1"},
      {At(2024, 7, 4), "", ""},
      {At(2024, 7, 4), "100%%", "100%"},
  };
  // TDateTime zero, 30 December 1899, is a Saturday and day 364 of its year. An empty pattern
  // gives empty text, and "%%" gives one percent sign.
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8(FormatDateTimePattern(c.pattern, c.value)), c.text) << c.pattern;
  }
}

TEST_F(Format, ShortTimeDropsTheSeconds) {
  struct Case {
    const char* timeFormat;
    const char* ampmFormat;
    const char* shortFormat;
  } cases[] = {
      {"%H:%M:%S", "", "%H:%M"},
      {"%T", "", "%H:%M"},
      {"%r", "%I:%M:%S %p", "%I:%M %p"},
      {"%r", "", "%I:%M %p"},
      {"%H.%M.%S", "", "%H.%M"},
      {"%OH:%OM:%OS", "", "%OH:%OM"},
      {"%H:%M", "", "%H:%M"},
      {"%H:%M %%S", "", "%H:%M %%S"},  // a literal "%S" is not the seconds
  };
  // The seconds field is removed together with the separator before it. "%T" and "%r" are expanded
  // first; "%r" becomes the given am/pm format or, when that is empty, "%I:%M:%S %p". An escaped
  // "%%S" is left alone.
  for (const auto& c : cases) {
    EXPECT_EQ(ShortTimeFormatOf(c.timeFormat, c.ampmFormat), c.shortFormat) << c.timeFormat;
  }
}

TEST_F(Format, ConventionsAreReadOnceFromTheProcessLocale) {
  ASSERT_NE(setlocale(LC_ALL, "C"), nullptr);
  // ReadLocaleFormat reads the current C locale on every call: the C locale has no thousands
  // separator and uses a two-digit year.
  const TLocaleFormat c = ReadLocaleFormat();
  EXPECT_EQ(c.decimalSeparator, u".");
  EXPECT_EQ(c.thousandsSeparator, u"");
  EXPECT_EQ(c.shortDateFormat, "%m/%d/%y");
  EXPECT_EQ(c.shortTimeFormat, "%H:%M");
  // The first use reads the locale; later changes of the C locale do not matter any more.
  EXPECT_EQ(UserLocaleFormat().shortDateFormat, "%m/%d/%y");
  // When the German locale exists, a fresh read sees its comma, while UserLocaleFormat keeps the
  // value cached on first use.
  if (setlocale(LC_ALL, "de_DE.UTF-8") != nullptr) {
    EXPECT_EQ(ReadLocaleFormat().decimalSeparator, u",");
    EXPECT_EQ(UserLocaleFormat().decimalSeparator, u".");
    setlocale(LC_ALL, "C");
  }
}

TEST_F(Format, StampOfTheValueAsGiven) {
  struct Case {
    TDateTime value;
    const char* text;
  } cases[] = {
      {0, "18991230 0:00:00"},
      {At(2024, 7, 4, 9, 5, 3), "20240704 9:05:03"},
      {At(2024, 7, 4, 23, 59, 59, 999), "20240704 23:59:59"},  // milliseconds are dropped
      {At(2024, 2, 29, 10, 0, 0), "20240229 10:00:00"},
      {-1.25, "18991229 6:00:00"},
      {At(1, 1, 1), "00010101 0:00:00"},
      {At(9999, 12, 31, 23, 59, 59), "99991231 23:59:59"},
  };
  // The hour is not padded, while minutes and seconds are; milliseconds are cut off, not rounded,
  // so 23:59:59.999 stays 23:59:59.
  for (const auto& c : cases) EXPECT_EQ(FormatStamp(c.value), c.text) << c.value;
}

TEST_F(Format, ParseStampReadsGoodTexts) {
  struct Case {
    const char* text;
    TDateTime value;
  } cases[] = {
      {"20240704 9:05:03", At(2024, 7, 4, 9, 5, 3)},
      {"20240704 09:05:03", At(2024, 7, 4, 9, 5, 3)},
      {"20240704 9:5:3", At(2024, 7, 4, 9, 5, 3)},
      {"20240704 9:05", At(2024, 7, 4, 9, 5)},
      {"20240704 0:00:00", At(2024, 7, 4)},
      {"20240704 23:59:59.5", At(2024, 7, 4, 23, 59, 59, 500)},
      {"20240704 23:59:59.123", At(2024, 7, 4, 23, 59, 59, 123)},
      {"20240229 12:00:00", At(2024, 2, 29, 12)},
      {"18991229 6:00:00", -1.25},
      {"00010101 0:00:00", At(1, 1, 1)},
  };
  // Values are compared exactly, so each parse must give the same double that At builds from the
  // same parts.
  for (const auto& c : cases) EXPECT_EQ(ParseStamp(c.text), c.value) << c.text;

  // Every second written is read back.
  std::mt19937_64 random(7);
  // Whole seconds are drawn from year 1 to year 9999 with a fixed seed, so any failure repeats;
  // each must survive FormatStamp and then ParseStamp unchanged.
  std::uniform_int_distribution<int64_t> anySecond(MillisecondsOf(At(1, 1, 1)) / 1000,
                                                   MillisecondsOf(At(9999, 12, 31)) / 1000);
  for (int i = 0; i < 20000; ++i) {
    const TDateTime value = DateTimeOfMilliseconds(anySecond(random) * 1000);
    ASSERT_EQ(ParseStamp(FormatStamp(value)), value) << FormatStamp(value);
  }
}

TEST_F(Format, ParseStampGivesZeroForBadTexts) {
  const char* cases[] = {
      "",
      "2024",
      "2024070",
      "20240704",              // no time at all
      "20240704 ",             // empty time
      "20240704 9",            // hour only
      "20240704 9:",
      "2024O704 9:05:03",      // letter O for zero
      "abcdefgh 9:05:03",
      "+0240704 9:05:03",
      " 2024070 9:05:03",
      "20241304 9:05:03",      // month 13
      "20240004 9:05:03",
      "20240230 9:05:03",      // 30 February
      "20230229 9:05:03",
      "20240700 9:05:03",
      "00000101 9:05:03",      // year 0
      "20240704 25:00:00",     // hour 25
      "20240704 24:00:00",
      "20240704 9:60:00",
      "20240704 9:05:60",
      "20240704 123:05:03",
      "20240704 -1:05:03",
      "20240704 9:05:03 ",     // trailing characters
      "20240704 9:05:03x",
      "20240704 9:05:03.",
      "20240704 9:05:03.1234",
      "20240704 9:05:03:01",
      "20240704T9:05:03",      // the ninth character must be a blank
      "2024070409:05:03",      // a digit too many in the date
      "2024-07-04 9:05:03",
  };
  // Every malformed or out-of-range text gives 0.0, the same value as the zero date. The shape is
  // strict: eight date digits, one blank, hour and minutes with optional seconds, and at most
  // three fraction digits after a point.
  for (const char* text : cases) EXPECT_EQ(ParseStamp(text), 0.0) << text;
}

TEST_F(Format, UtcStampsConvertAndKeepZero) {
  // This zone is UTC+1 in winter and UTC+2 in summer. So 11:00 local on 4 July is 9:00 UTC, and
  // 00:30 on 1 January is 23:30 UTC on the day before, while zero passes through unchanged both
  // ways.
  UseZone("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(FormatUtcStamp(0), "18991230 0:00:00");
  EXPECT_EQ(ParseUtcStamp(""), 0.0);
  EXPECT_EQ(ParseUtcStamp("18991230 0:00:00"), 0.0);
  EXPECT_EQ(ParseUtcStamp("garbage"), 0.0);
  EXPECT_EQ(FormatUtcStamp(At(2024, 7, 4, 11, 0, 0)), "20240704 9:00:00");
  EXPECT_EQ(FormatUtcStamp(At(2024, 1, 1, 0, 30, 0)), "20231231 23:30:00");
  EXPECT_EQ(ParseUtcStamp("20240704 9:00:00"), At(2024, 7, 4, 11, 0, 0));
  EXPECT_EQ(ParseUtcStamp("20231231 23:30:00"), At(2024, 1, 1, 0, 30, 0));
  // The skipped hour in spring is read as winter time; the repeated hour in autumn is sent as
  // its first occurrence.
  EXPECT_EQ(FormatUtcStamp(At(2024, 3, 31, 2, 30)), "20240331 1:30:00");
  // 2:30 on 27 October occurs twice; its first occurrence is still summer time, UTC+2, which gives
  // 0:30 UTC.
  EXPECT_EQ(FormatUtcStamp(At(2024, 10, 27, 2, 30)), "20241027 0:30:00");
  // 1:30 UTC is 2:30 in winter time, so it reads back to the same local value as the first
  // occurrence.
  EXPECT_EQ(ParseUtcStamp("20241027 1:30:00"), At(2024, 10, 27, 2, 30));
}

// Every local time that exists (each is the local time of some UTC instant) must survive the
// trip to the wire and back, on the days the clocks go forward and back, east and west.
TEST_F(Format, UtcStampsRoundTripEveryLocalTimeAcrossDaylightSavingChanges) {
  struct Zone {
    const char* tz;
    TDateTime days[2];
  } zones[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", {At(2024, 3, 31), At(2024, 10, 27)}},
      {"EST5EDT,M3.2.0,M11.1.0", {At(2024, 3, 10), At(2024, 11, 3)}},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", {At(2024, 10, 6), At(2024, 4, 7)}},
  };
  for (const auto& zone : zones) {
    UseZone(zone.tz);
    for (TDateTime day : zone.days) {
      // Local midnight of the change day, taken as UTC, minus six hours; the 36-hour walk covers
      // the whole day on both sides of the change. The southern zone lists October first because
      // its clocks go forward then.
      const int64_t start = MillisecondsOf(LocalToUtc(day)) - 6 * kMsPerHour;
      for (int64_t utc = start; utc < start + 36 * kMsPerHour; utc += kMsPerMinute) {
        // Local times come from UTC instants, so skipped local times never occur, and repeated
        // ones appear twice with the same stamp.
        const TDateTime local = UtcToLocal(DateTimeOfMilliseconds(utc));
        const std::string stamp = FormatUtcStamp(local);
        ASSERT_EQ(ParseUtcStamp(stamp), local) << zone.tz << " " << stamp;
      }
    }
  }
}

TEST_F(Format, ParseDecimal64RoundsOrGivesZero) {
  struct Case {
    const char* text;
    int64_t value;
  } cases[] = {
      {"0", 0},
      {"12", 12},
      {"12.4", 12},
      {"12.5", 13},
      {"12.49999999999999999999", 12},  // exact: no binary rounding on the way
      {"-12.5", -13},
      {"-12.4", -12},
      {"  7.9 ", 8},
      {".5", 1},
      {"5.", 5},
      {"+3", 3},
      {"-0", 0},
      {"007", 7},
      {"1e3", 1000},
      {"1.5E1", 15},
      {"2.5e-1", 0},
      {"2.5e-0", 3},
      {"123456789.987654321", 123456790},
      {"9007199254740993", 9007199254740993},  // not representable as a double
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"9223372036854775807.4", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"-9223372036854775808.4", std::numeric_limits<int64_t>::min()},
      {"0.000000000000000000000000001", 0},
      {"0e999999999999999999999", 0},
      {"1e-999999999999999999999", 0},
  };
  // The decimal text is read exactly and rounded half away from zero: 12.5 gives 13, -12.5 gives
  // -13, and "2.5e-0" gives 3. Surrounding blanks, a sign, a missing integer or fraction part, and
  // an exponent are all accepted.
  for (const auto& c : cases) EXPECT_EQ(ParseDecimal64(c.text), c.value) << c.text;

  const char* invalid[] = {
      "", " ", "abc", "1,5", "1,000", "12a", "1..2", ".", "-", "+", "e5", "1e", "1e+", "nan",
      "inf", "0x10", "--1", "1 2", "1.2.3", "\xEF\xBC\x91",
      // Out of the 64-bit range.
      "9223372036854775807.5", "9223372036854775808", "-9223372036854775809", "1e19",
      "123456789012345678901234567890", "1e999999999999999999999",
  };
  // Anything unparseable, or outside int64 after rounding, gives 0, the same as a valid "0". For
  // example, 9223372036854775807.5 rounds to 2^63, one past the maximum.
  for (const char* text : invalid) EXPECT_EQ(ParseDecimal64(text), 0) << text;
}
