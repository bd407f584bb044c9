#pragma once
// Logging in and signing up: the login form TFormLogin (login page and sign-up page, shown
// alone or as the first page of the setup wizard), the reminder dialog TFormLoginIgnore, the
// proxy credentials prompt TFormLoginPrompt, and the entries the rest of the program uses:
// the main window's login dialog (RunLoginDialog), the prompt after the main window's own login
// failed (installed behind SetLoginFailurePrompt), and the proxy prompter.
//
// A login runs on its worker while the form waits with its inputs disabled; the wait pumps the
// window thread and ends when the form is closed or the program ends.

#include <QDialog>
#include <QLabel>

#include <functional>
#include <memory>
#include <string>

#include "platform/text.h"
#include "server/bw_server.h"
#include "startup/login_rules.h"
#include "ui/form_setup.h"

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class TLoginThread;
class TServiceLine;

// What the login form needs of the setup wizard it sits in.
class TLoginWizardHost {
 public:
  virtual ~TLoginWizardHost() = default;
  // The set is chosen and its contents are known: on to the summary page.
  virtual void LoginDone() = 0;
  // The account's set already holds files: the set-up ends and BW opens normally.
  virtual void SetAlreadyHoldsFiles() = 0;
  // The wizard's "Cancel".
  virtual void CancelWizard() = 0;
  virtual bool Terminating() = 0;
};

class TFormLogin : public TFormSetup {
 public:
  // `wizard` null: the form is shown alone.
  explicit TFormLogin(QWidget* parent = nullptr, TLoginWizardHost* wizard = nullptr, bool bundle = false);
  ~TFormLogin() override;

  enum TPage { kPageLogin = 1, kPageSignUp = 2 };
  int Page() const { return page_; }
  void ShowPage(int page);

  // The first field of the page shown takes the focus (the login page's password when the
  // login is filled in).
  void FocusFirstField();

  // Prefills the login page.
  void SetCredentials(const WideString& login, const WideString& password);
  // Shows a service message on the current page (markup of the service is kept only as line
  // breaks and a link to the password page).
  void ShowError(const WideString& text);
  WideString ErrorShown() const;

  // The main button ("Log In", "Next >" or "Register Now"); public so tests need no click.
  void MainButtonClicked();
  // The login runs on this session (tests give their own).
  void SetSession(TBWServer* session) { session_ = session; }
  // The program ends: every wait ends.
  void SetTerminating(std::function<bool()> terminating) { terminating_ = std::move(terminating); }

  // Login page.
  QWidget* PageLogin = nullptr;
  QLineEdit* EditLogin = nullptr;
  QLineEdit* EditPassword = nullptr;
  QLabel* LabelLoginError = nullptr;
  QLabel* LabelForgot = nullptr;
  QLabel* LabelTerms = nullptr;
  QLabel* LabelPrivacy = nullptr;
  QPushButton* ButtonCreateAccount = nullptr;
  // Sign-up page.
  QWidget* PageSignUp = nullptr;
  QLabel* LabelEmail = nullptr;
  QLabel* LabelNewPassword = nullptr;
  QLabel* LabelConfirm = nullptr;
  QLineEdit* EditEmail = nullptr;
  QLineEdit* EditNewPassword = nullptr;
  QLineEdit* EditConfirm = nullptr;
  QCheckBox* CheckNewsletter = nullptr;
  QFrame* PanelAgree = nullptr;
  QCheckBox* CheckAgree = nullptr;
  QLabel* LabelAgree = nullptr;
  QLabel* LabelSignUpError = nullptr;
  QPushButton* ButtonLogIn = nullptr;
  // Both pages: the service in use, and the way to change it.
  TServiceLine* ServiceLine = nullptr;

 protected:
  void done(int result) override;

 private:
  void Build();
  QWidget* BuildLoginPage();
  QWidget* BuildSignUpPage();
  void UpdateMainButton();
  void PlaceServiceLine();
  void ApplyTabOrder();
  void ClearErrors();
  void ClearSignUpMarks();
  void MarkError(QWidget* field);
  void SetInputsEnabled(bool enabled);
  void LinkActivated(const QString& target);
  const char* PageCode() const;
  bool Terminating() const;

  TLoginWizardHost* wizard_;
  TBWServer* session_ = nullptr;
  std::function<bool()> terminating_;
  int page_ = 0;
  bool running_ = false;
  bool closed_ = false;
};

// "When do you want to show this Login dialog again?"
class TFormLoginIgnore : public QDialog {
 public:
  explicit TFormLoginIgnore(QWidget* parent = nullptr);
  QListWidget* ListChoices = nullptr;

 protected:
  void accept() override;
};

// The proxy's user name and password.
class TFormLoginPrompt : public QDialog {
 public:
  explicit TFormLoginPrompt(QWidget* parent = nullptr);
  QLabel* LabelText = nullptr;
  QLineEdit* EditUser = nullptr;
  QLineEdit* EditPassword = nullptr;
  QCheckBox* CheckRemember = nullptr;
};

// "Backup service": the address of the service this computer uses, seen and changed. "OK"
// keeps a well-formed address for this user; a malformed one is named and the dialog stays.
class TFormServiceAddress : public QDialog {
 public:
  explicit TFormServiceAddress(QWidget* parent = nullptr);
  QLineEdit* EditAddress = nullptr;
  QLabel* LabelProblem = nullptr;
  QPushButton* ButtonOK = nullptr;
  QPushButton* ButtonCancel = nullptr;

 protected:
  void accept() override;
};

// Opens the service dialog over `parent`; true when an address was stored.
bool AskServiceAddress(QWidget* parent);

// The line of the login and sign-up windows that shows the service in use and offers to change
// it ("Service: http://... Change..."); the link opens the service dialog and the line follows.
class TServiceLine : public QLabel {
 public:
  explicit TServiceLine(QWidget* parent);
  void Refresh();
  // Opens the service dialog (what the link does); true when the address changed.
  bool AskAddress();
};

// Links of a label are reached with Tab and followed with Enter, as well as with the mouse.
void ReachLinksByKeyboard(QLabel* label);

// The main window's login dialog: the form alone, prefilled with the stored login. True when
// the user logged in.
bool RunLoginDialog(QWidget* parent = nullptr);

// After the main window's own login failed (on the window thread): nothing in a silent run or
// while the user's reminder choice holds; otherwise the form alone with the worker's login
// and error. True when the user then logged in.
bool ShowLoginFailurePrompt(TLoginThread& worker);

// The proxy prompt behind TCredentialsPrompter.
class TQtCredentialsPrompter : public TCredentialsPrompter {
 public:
  bool PromptCredentials(const WideString& caption, const WideString& text, WideString& user,
                         WideString& password, bool& remember) override;
};

// A service message as rich text: text escaped, "<BR>" kept as a line break, a link of the
// service pointed at the password page ("FORGOT"), every other tag dropped.
QString ServiceMessageHtml(const WideString& text, bool* hasLink = nullptr);

// Waits, keeping the windows painted (user input is held back), until `done` holds or
// `stop` says so; true when `done` held.
bool PumpUntil(const std::function<bool()>& done, const std::function<bool()>& stop,
               int stepMs = 50);
