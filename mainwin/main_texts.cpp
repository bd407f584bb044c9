/*
 * Builds the backup page's clock texts from millisecond counts since 1899-12-30. Whole days and
 * minutes come from floor division. LastBackupText picks minutes, hours or days by the elapsed
 * time, and NextBackupText chooses between a time, a date stamp and the schedule words. Counted
 * texts are translated first, then the number is put in.
 */
#include "mainwin/main_texts.h"

#include <cmath>
#include <string>

#include "core/format.h"
#include "core/locale_format.h"
#include "core/translate.h"

namespace {

constexpr int64_t kMsPerMinute = 60 * 1000;
constexpr int64_t kMsPerHour = 60 * kMsPerMinute;
constexpr int64_t kMsPerDay = 24 * kMsPerHour;

// Floor division: date-times before 1899-12-30 still count whole units towards the past.
int64_t FloorDiv(int64_t a, int64_t b) {
  // C++ division truncates towards zero; for a = -1, b = 60000 it gives q = 0 with remainder -1,
  // the signs differ, so q becomes -1, the minute before.
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Every %COUNT% in the translated text is replaced; the search resumes after the inserted digits.
WideString Count(const char* key, const char16_t* text, int64_t count) {
  WideString out = Translate(key, text);
  const WideString marker = u"%COUNT%";
  const WideString number = platform::Utf8ToWide(std::to_string(count));
  for (size_t at = out.find(marker); at != WideString::npos; at = out.find(marker, at + number.size()))
    out.replace(at, marker.size(), number);
  return out;
}

}  // namespace

int64_t WholeDays(TDateTime value) { return FloorDiv(MillisecondsOf(value), kMsPerDay); }
int64_t WholeMinutes(TDateTime value) { return FloorDiv(MillisecondsOf(value), kMsPerMinute); }

WideString LastBackupText(TDateTime lastBackup, TDateTime now) {
  const int64_t last = MillisecondsOf(lastBackup);
  const int64_t current = MillisecondsOf(now);
  // A NaN or infinite value also gives "None", like zero and a backup after now.
  if (lastBackup == 0 || !std::isfinite(lastBackup) || last > current) {
    return Translate("LastBackupNone", u"None");
  }
  const int64_t elapsed = current - last;
  if (elapsed >= kMsPerDay) {
    // Calendar days crossed: Mon 23:00 to Wed 01:00 is 26 hours and 2 days; Mon 01:00 to Tue 23:00
    // is 46 hours but 1 day.
    const int64_t days = WholeDays(now) - WholeDays(lastBackup);
    if (days < 2) return Translate("LastBackup1DayAgo", u"1 day ago");
    return Count("LastBackupMoreDaysAgo", u"%COUNT% days ago", days);
  }
  if (elapsed < kMsPerHour) {
    const int64_t minutes = WholeMinutes(now) - WholeMinutes(lastBackup);
    // Minute boundaries crossed: 10:00:59 to 10:01:01 gives 1, and 0 also reads "1 minute ago".
    if (minutes < 2) return Translate("LastBackup1MinAgo", u"1 minute ago");
    return Count("LastBackupMoreMinsAgo", u"%COUNT% minutes ago", minutes);
  }
  // Whole hours elapsed, truncated: 1 h 59 min gives 1; here the value lies between 1 and 23.
  const int64_t hours = elapsed / kMsPerHour;
  if (hours < 2) return Translate("LastBackup1HourAgo", u"1 hour ago");
  return Count("LastBackupMoreHoursAgo", u"%COUNT% hours ago", hours);
}

TNextBackupView NextBackupText(bool backupsOn, TDateTime nextBackup, uint8_t scheduleType,
                               TDateTime now) {
  TNextBackupView view;
  if (!backupsOn) {
    view.Text = Translate("BackupDisabled", u"Disabled");
    return view;
  }
  view.ScheduleButtonEnabled = true;
  // A missing or non-finite next backup shows the schedule type's word instead of a time.
  if (nextBackup == 0 || !std::isfinite(nextBackup)) {
    view.Text = scheduleType == 0 ? Translate("ScheduledBackupAuto", u"Automatic")
                                  : Translate("ScheduledBackupNone", u"Not scheduled");
  } else if (WholeDays(nextBackup) == WholeDays(now)) {
    view.Text = FormatShortTime(nextBackup);
  } else {
    // Another day: the date alone would not say when on it.
    view.Text = FormatLocalStamp(nextBackup);
  }
  return view;
}
