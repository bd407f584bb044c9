// The schedule dialog offscreen: which controls each choice enables, and what "OK" stores.

#include "ui/schedule_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>

#include "core/settings.h"
#include "mainwin/dialog_rules.h"
#include "tests/fakes/qt_test_env.h"

namespace {

TEST(ScheduleDialog, EachChoiceEnablesItsOwnControlsAndOkStoresThem) {
  bwtest::QtApp();
  Settings().ScheduleType = 0;
  // ScheduleTime is a fraction of a day, so 0.75 × 24 h gives the 18:00 that the time edit must
  // show.
  Settings().ScheduleTime = 0.75;  // 18:00
  SaveSettings();
  TFormBackupDialog dialog(nullptr);
  EXPECT_TRUE(dialog.TypeButton(0)->isChecked());
  EXPECT_EQ(dialog.TimeEdit()->time(), QTime(18, 0));
  struct Case { int type; bool battery; bool scheduled; };
  // Type 0 enables only the battery box, type 1 only the interval and the time, and type 2 none of
  // the three; the type is streamed so a failure names the case.
  for (const Case& c : {Case{0, true, false}, Case{1, false, true}, Case{2, false, false}}) {
    dialog.TypeButton(c.type)->setChecked(true);
    EXPECT_EQ(dialog.CheckBattery()->isEnabled(), c.battery) << c.type;
    EXPECT_EQ(dialog.ComboInterval()->isEnabled(), c.scheduled) << c.type;
    EXPECT_EQ(dialog.TimeEdit()->isEnabled(), c.scheduled) << c.type;
  }
  dialog.TypeButton(1)->setChecked(true);
  dialog.ComboInterval()->setCurrentIndex(1);
  dialog.TimeEdit()->setTime(QTime(6, 30));
  dialog.ButtonOK()->click();
  EXPECT_EQ(dialog.result(), kModalOk);
  // Replacing the in-memory settings with defaults before LoadSettings makes the checks below read
  // what OK stored, not what the dialog left in memory.
  Settings() = TBWSettings();
  LoadSettings();
  EXPECT_EQ(Settings().ScheduleType, 1);
  EXPECT_EQ(Settings().ScheduleInterval, 1);
  // 06:30 is 6.5 h, stored as 6.5 / 24 ≈ 0.2708 of a day; a tolerance covers the floating-point
  // value.
  EXPECT_NEAR(Settings().ScheduleTime, 6.5 / 24.0, 1e-6);
}

}  // namespace
