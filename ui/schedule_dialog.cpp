/*
 * Builds the backup schedule dialog from the stored settings and writes the choice back on OK. The
 * constructor loads the settings, remembers the old schedule type, and adds three radio buttons to
 * a QButtonGroup with ids 0 (automatic), 1 (scheduled) and 2 (manual). The battery box sits under
 * the first button and the interval and time row under the second. UpdateEnabled runs on every
 * toggle and enables each extra row only while its own type is checked. Confirm copies the widgets
 * into the settings, counts the change from the old type to the new one, saves, posts a refresh to
 * the tray and closes with kModalOk.
 */
#include "ui/schedule_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <cmath>

#include "core/ipc_names.h"
#include "core/log.h"
#include "core/named_objects.h"
#include "core/settings.h"
#include "core/translate.h"
#include "core/user_track.h"
#include "mainwin/dialog_rules.h"
#include "ui/qt_text.h"
#include "ui/qt_widgets.h"
#include "ui/translate_form.h"

namespace {

// Keeps only the time-of-day part of a day count: the fraction after the floor, rounded to whole
// seconds. The modulo turns a fraction that rounds up to 86400 seconds (e.g. 0.999999) into
// midnight instead of an invalid 24:00. Example: 3.75 gives fraction 0.75, which is 64800 s, which
// is 18:00.
QTime TimeOfDay(TDateTime value) {
  const double fraction = value - std::floor(value);
  const int seconds = static_cast<int>(std::lround(fraction * 86400.0)) % 86400;
  return QTime(0, 0).addSecs(seconds);
}

// The inverse of TimeOfDay, with no whole-day part: 18:00 is 64800 s, and 64800 / 86400 gives
// 0.75.
TDateTime DayFraction(const QTime& time) { return QTime(0, 0).secsTo(time) / 86400.0; }

}  // namespace

TFormBackupDialog::TFormBackupDialog(QWidget* owner)
    : TFormDialog(owner, "FormBackupDialog", QStringLiteral("Backup schedule"), QSize(573, 340)) {
  LoadSettings();
  const TBWSettings& settings = Settings();
  // Kept for Confirm, where it is the fallback when no button is checked and the "from" side of
  // the usage count.
  old_type_ = settings.ScheduleType;

  auto* layout = new QVBoxLayout(Body());
  layout->setContentsMargins(40, 12, 40, 10);
  layout->setSpacing(6);
  type_ = new QButtonGroup(this);
  // Both arrays are indexed by the id that addType gives each button, so their order must stay
  // automatic, scheduled, manual to match ids 0, 1 and 2.
  const char* names[] = {"RadioAutomatic", "RadioScheduled", "RadioManual"};
  const QString texts[] = {
      QStringLiteral("Automatic backup (performs backup once a day when computer is idle)"),
      QStringLiteral("Scheduled backup (performs backups at the specified time)"),
      QStringLiteral("Do not use scheduled backup - I will start backups manually")};
  auto addType = [&](int i) {
    auto* radio = new QRadioButton(texts[i], Body());
    radio->setObjectName(QLatin1String(names[i]));
    type_->addButton(radio, i);
    layout->addWidget(radio);
  };
  // The buttons go in in id order, with the sub-rows placed between them, so each option's extra
  // controls sit directly under its own radio button.
  addType(0);
  battery_ = new QCheckBox(QStringLiteral("Start automatic backups when the computer is running on battery power"), Body());
  battery_->setObjectName(QStringLiteral("CheckBattery"));
  auto* batteryRow = new QHBoxLayout();
  batteryRow->addSpacing(22);
  batteryRow->addWidget(battery_, 1);
  layout->addLayout(batteryRow);
  addType(1);
  interval_ = new QComboBox(Body());
  interval_->setObjectName(QStringLiteral("ComboInterval"));
  interval_->setAccessibleName(Translated("ScheduleInterval", u"How often"));
  interval_->addItems({QStringLiteral("Daily"), QStringLiteral("Weekly"), QStringLiteral("Monthly")});
  time_label_ = new QLabel(QStringLiteral("Backup at:"), Body());
  time_label_->setObjectName(QStringLiteral("LabelTime"));
  time_ = new QTimeEdit(Body());
  time_->setObjectName(QStringLiteral("TimeSchedule"));
  // A 12-hour clock with an AM/PM marker; the edit still holds a full QTime.
  time_->setDisplayFormat(QStringLiteral("h:mm AP"));
  time_label_->setBuddy(time_);
  auto* timeRow = new QHBoxLayout();
  timeRow->addSpacing(22);
  timeRow->addWidget(interval_);
  timeRow->addSpacing(16);
  timeRow->addWidget(time_label_);
  timeRow->addWidget(time_);
  timeRow->addStretch(1);
  layout->addLayout(timeRow);
  addType(2);
  layout->addStretch(1);

  // A stored type above 2 falls back to automatic (0), and the same holds for the interval on the
  // next lines. button() returns null for an unknown id, hence the check.
  if (QAbstractButton* b = type_->button(old_type_ <= 2 ? old_type_ : 0)) b->setChecked(true);
  battery_->setChecked(settings.ScheduleBattery);
  interval_->setCurrentIndex(settings.ScheduleInterval <= 2 ? settings.ScheduleInterval : 0);
  time_->setTime(TimeOfDay(settings.ScheduleTime));

  // OK is added with result 0 and its click is tied to Confirm, which ends the dialog with
  // kModalOk only after the settings are saved.
  ok_ = AddButton("ButtonOK", Translated("OK", u"OK"), 0, true);
  QPushButton* cancel = AddButton("ButtonCancel", Translated("Cancel", u"Cancel"), kModalCancel);
  SetTag(ok_, kTagNoTranslate);
  SetTag(cancel, kTagNoTranslate);
  // idToggled fires for the button losing the check and again for the one gaining it.
  // UpdateEnabled reads only checkedId, so the extra call gives the same result.
  connect(type_, &QButtonGroup::idToggled, this, [this] { UpdateEnabled(); });
  connect(ok_, &QPushButton::clicked, this, [this] { Confirm(); });
  // Called once before showing, so the enabled rows match the loaded type from the start.
  UpdateEnabled();
  FinishBuild();
}

QRadioButton* TFormBackupDialog::TypeButton(int type) const { return static_cast<QRadioButton*>(type_->button(type)); }

void TFormBackupDialog::UpdateEnabled() {
  battery_->setEnabled(type_->checkedId() == 0);
  const bool scheduled = type_->checkedId() == 1;
  interval_->setEnabled(scheduled);
  time_label_->setEnabled(scheduled);
  time_->setEnabled(scheduled);
}

void TFormBackupDialog::Confirm() {
  TBWSettings& settings = Settings();
  // checkedId is -1 when no button is checked, and then the type stays as it was.
  const int type = type_->checkedId() < 0 ? old_type_ : type_->checkedId();
  settings.ScheduleType = static_cast<uint8_t>(type);
  settings.ScheduleBattery = battery_->isChecked();
  // currentIndex is -1 for an empty combo; that case is stored as 0 (daily) so the uint8_t never
  // wraps.
  settings.ScheduleInterval = static_cast<uint8_t>(interval_->currentIndex() < 0 ? 0 : interval_->currentIndex());
  settings.ScheduleTime = DayFraction(time_->time());
  try {
    // The count takes the old and new type. Any exception from it is logged, so the settings below
    // are still saved and the tray is still told.
    UserTrack().CountEvent(kUsageSchedule, ScheduleUsageAction(old_type_, type), false);
  } catch (...) {
    LogCaught("usage count");
  }
  SaveSettings();
  // The tray keeps the schedule; it reads it again on this notice.
  PostToTray(kMsgRefreshTray);
  done(kModalOk);
}
