#pragma once
// The backup schedule (TFormBackupDialog): automatic (once a day when the computer is idle,
// optionally on battery), at a set time (daily, weekly or monthly), or manual. "OK" stores the
// choice, counts it, and tells the tray to read its schedule again.

#include "ui/form_dialog.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QRadioButton;
class QTimeEdit;

class TFormBackupDialog : public TFormDialog {
 public:
  explicit TFormBackupDialog(QWidget* owner);

  QRadioButton* TypeButton(int type) const;
  QCheckBox* CheckBattery() const { return battery_; }
  QComboBox* ComboInterval() const { return interval_; }
  QTimeEdit* TimeEdit() const { return time_; }
  QPushButton* ButtonOK() const { return ok_; }

 private:
  void UpdateEnabled();
  void Confirm();

  int old_type_ = 0;
  QButtonGroup* type_;
  QCheckBox* battery_;
  QComboBox* interval_;
  QLabel* time_label_;
  QTimeEdit* time_;
  QPushButton* ok_;
};
