#pragma once
// The restore-destination question of the photo plug-in ("FormFBDialog"): restore the photos
// to the user's account, or save them in a local folder. The OK rule is Qt-free
// (socialphotos/restore_choice.h); the folder chooser and the error box are replaceable so tests
// answer them without a screen.

#include <QDialog>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class TFormFBDialog : public QDialog {
 public:
  TFormFBDialog(QWidget* parent, bool toAccount, const QString& folder);

  bool ToAccount() const;
  QString Folder() const;

  // Asked by "Browse...": the folder typed in, the chosen one out (empty: none chosen).
  std::function<QString(QWidget* parent, const QString& start)> ChooseFolder;
  // Shows the error of a missing folder.
  std::function<void(QWidget* parent, const QString& title, const QString& text)> ShowError;

  QRadioButton* RadioAccount() const { return account_; }
  QRadioButton* RadioFolder() const { return local_; }
  QLineEdit* EditFolder() const { return folder_; }
  QPushButton* ButtonBrowse() const { return browse_; }
  QPushButton* ButtonOK() const { return ok_; }
  QPushButton* ButtonSkip() const { return skip_; }

 private:
  void UpdateEnabled();
  void Browse();
  void Confirm();

  QRadioButton* account_ = nullptr;
  QRadioButton* local_ = nullptr;
  QLineEdit* folder_ = nullptr;
  QPushButton* browse_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* skip_ = nullptr;
};
