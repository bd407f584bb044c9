// The last-backup and next-backup texts around their boundaries.

#include "mainwin/main_texts.h"

#include <gtest/gtest.h>

#include <string>

#include "core/locale_format.h"

namespace {

// An invalid date fails the test through EXPECT_TRUE and leaves the value 0.
TDateTime At(int year, int month, int day, int hour, int minute, int second = 0) {
  TDateTime value = 0;
  EXPECT_TRUE(TryEncodeDateTime(year, month, day, hour, minute, second, 0, value));
  return value;
}

// Converts to UTF-8 so the texts compare with narrow literals.
std::string Utf8(const WideString& text) { return platform::WideToUtf8(text); }

TEST(LastBackupText, WholeMinutesHoursAndCalendarDays) {
  struct Case {
    TDateTime last;
    TDateTime now;
    const char* text;
  };
  // A zero or future time gives "None". Under a minute, even 5 seconds, shows as 1 minute. Minutes
  // and hours are rounded down, so 1 h 30 min gives "1 hour ago", and 20 minutes across midnight
  // stay minutes. From 24 hours on, days count calendar dates: 36 hours is 1 or 2 days depending
  // on how many dates it spans.
  const Case cases[] = {
      {0, At(2026, 5, 4, 12, 0), "None"},
      {At(2026, 5, 4, 12, 1), At(2026, 5, 4, 12, 0), "None"},  // in the future
      {At(2026, 5, 4, 11, 59, 30), At(2026, 5, 4, 12, 0, 0), "1 minute ago"},
      {At(2026, 5, 4, 11, 59, 50), At(2026, 5, 4, 11, 59, 55), "1 minute ago"},
      {At(2026, 5, 4, 11, 1), At(2026, 5, 4, 12, 0), "59 minutes ago"},
      {At(2026, 5, 3, 23, 50), At(2026, 5, 4, 0, 10), "20 minutes ago"},
      {At(2026, 5, 4, 10, 45), At(2026, 5, 4, 12, 15), "1 hour ago"},  // 1 h 30 min
      {At(2026, 5, 4, 10, 10), At(2026, 5, 4, 11, 40), "1 hour ago"},
      {At(2026, 5, 4, 9, 0), At(2026, 5, 4, 12, 0), "3 hours ago"},
      {At(2026, 5, 3, 12, 1), At(2026, 5, 4, 12, 0), "23 hours ago"},
      {At(2026, 5, 3, 12, 0), At(2026, 5, 4, 12, 0), "1 day ago"},   // exactly a day
      {At(2026, 5, 3, 6, 0), At(2026, 5, 4, 18, 0), "1 day ago"},   // 36 h, one date apart
      {At(2026, 5, 3, 23, 0), At(2026, 5, 5, 11, 0), "2 days ago"},  // 36 h, two dates apart
      {At(2026, 4, 24, 12, 0), At(2026, 5, 4, 12, 0), "10 days ago"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8(LastBackupText(c.last, c.now)), c.text) << c.last << " seen at " << c.now;
  }
}

TEST(NextBackupText, OffUnknownTodayAndLater) {
  TLocaleFormat format;
  format.shortDateFormat = "%d.%m.%Y";
  format.shortTimeFormat = "%H:%M";
  // A fixed locale format makes the date and time texts predictable.
  SetUserLocaleFormat(format);
  const TDateTime now = At(2026, 5, 4, 9, 0);
  struct Case {
    bool on;
    TDateTime next;
    uint8_t type;
    const char* text;
    bool button;
  };
  // When off, the text is "Disabled" with the button disabled, whatever the next time. A zero next
  // time gives "Automatic" for type 0 and "Not scheduled" otherwise. The same day shows only the
  // time, and from the next day on the date comes first.
  const Case cases[] = {
      {false, At(2026, 5, 4, 12, 0), 1, "Disabled", false},
      {true, 0, 0, "Automatic", true},
      {true, 0, 1, "Not scheduled", true},
      {true, 0, 2, "Not scheduled", true},
      {true, At(2026, 5, 4, 23, 30), 1, "23:30", true},
      {true, At(2026, 5, 5, 0, 30), 1, "05.05.2026 00:30", true},
      {true, At(2026, 5, 11, 14, 0), 1, "11.05.2026 14:00", true},
  };
  for (const Case& c : cases) {
    const TNextBackupView view = NextBackupText(c.on, c.next, c.type, now);
    EXPECT_EQ(Utf8(view.Text), c.text);
    EXPECT_EQ(view.ScheduleButtonEnabled, c.button) << c.text;
  }
}

}  // namespace
