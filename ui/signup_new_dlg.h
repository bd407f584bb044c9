#pragma once
// The one-window sign-up (TSignUpNewDlg, used when SHOWNEWWIZARD is "1"): page 0 asks only for
// an e-mail address and creates the account, page 1 logs in to an existing one, page 2 thanks
// the user for installing. After the account and its set are settled and the main window's
// first scan has finished, the set-up hands over to a hidden "/INITIAL_BACKUP /WAIT" BW and
// shows the initial-backup notice (TInitBackupDlg) with what that backup will cover.
//
// The account created here gets a random password from the kernel that the session keeps like
// any other; the user sets one of their own through the service's password reset.

#include <QDialog>

#include <functional>
#include <memory>

#include "startup/command_line.h"
#include "startup/login_rules.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class TFormMain;
class TMutex;
class TSetupLibraryTree;
class TLibraries;
class TServiceLine;

// The notice after the hand-over: what the initial backup covers.
class TInitBackupDlg : public QDialog {
 public:
  explicit TInitBackupDlg(QWidget* parent = nullptr);
  ~TInitBackupDlg() override;
  // Shows the set's selected libraries (show-selected mode) and their totals.
  void Bind(TLibraries& libraries);
  QLabel* DataSizeLbl = nullptr;
  QTreeWidget* LibraryTree = nullptr;
  QPushButton* ButtonOK = nullptr;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QPixmap background_;
  std::unique_ptr<TSetupLibraryTree> binding_;
};

class TSignUpNewDlg : public QDialog {
 public:
  enum TPage { kPageSignUp = 0, kPageLogin = 1, kPageThankYou = 2 };

  // `main` null: no main window (tests of the pages alone); the set-up then cannot finish.
  TSignUpNewDlg(TMutex& instanceLock, const TCommandLine& line, TFormMain* main, bool thankYouPage,
                QWidget* parent = nullptr);
  ~TSignUpNewDlg() override;

  int Page() const { return page_; }
  void ShowPage(int page);

  // The pages' main buttons (public so tests need no click).
  void StartBackupClicked();
  void LogInClicked();

  // How a warning is shown (tests record it); by default a system message box.
  void SetWarningPresenter(std::function<void(const WideString&)> warn) { warn_ = std::move(warn); }

  QLineEdit* EditSignUpEmail = nullptr;
  QPushButton* ButtonStart = nullptr;
  QLineEdit* EditLoginEmail = nullptr;
  QLineEdit* EditLoginPassword = nullptr;
  QPushButton* ButtonLogIn = nullptr;
  QCheckBox* CheckDontShow = nullptr;
  QPushButton* ButtonContinue = nullptr;
  // The service in use, on the sign-up and login pages.
  TServiceLine* ServiceLine = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  class TFinishSteps;
  QWidget* BuildSignUpPage();
  QWidget* BuildLoginPage();
  QWidget* BuildThankYouPage();
  void RunAccount(bool signUp, const WideString& email, const WideString& password);
  // The current page's main button ("Start Backup Now", "Log In" or "Continue").
  QPushButton* MainButton() const;
  // Where nobody has chosen a service yet, its address is the first question (once).
  void AskServiceFirstOnce();
  void PrepareInitialBackup();
  void Warn(const WideString& text);
  void LinkActivated(const QString& target);
  const char* PageCode() const;
  bool Terminating() const;

  TMutex& lock_;
  TCommandLine line_;
  TFormMain* main_;
  QStackedWidget* pages_ = nullptr;
  int page_ = -1;
  bool busy_ = false;
  bool closing_ = false;
  bool service_asked_ = false;
  QPixmap background_;
  std::function<void(const WideString&)> warn_;
};
