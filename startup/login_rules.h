#pragma once
// The rules of the login and sign-up windows that are not drawing: the login reminder
// (LOGIN_IGNORE) that keeps scheduled runs from nagging, the checks of the sign-up fields, the
// usage codes of the pages, the account password a one-field sign-up is given, and the login
// run itself (a worker waited for while the window thread's calls are pumped).

#include <cstdint>
#include <functional>
#include <string>

#include "core/date_time.h"
#include "core/paths.h"  // TrimBlanks
#include "platform/text.h"

class TBWServer;

// ---- The login reminder ------------------------------------------------------------------

// LOGIN_IGNORE: how long a failed login of a scheduled run stays quiet after the user chose so.
enum TLoginIgnore : int {
  kLoginIgnoreOff = 0,
  kLoginIgnoreUntilRestart = 1,
  kLoginIgnoreHour = 2,
  kLoginIgnoreDay = 3,
  kLoginIgnoreWeek = 4,
  kLoginIgnoreNever = 5,
};

struct TLoginIgnoreDecision {
  bool Suppress = false;  // show no login dialog
  bool Reset = false;     // the chosen time has run out: LOGIN_IGNORE goes back to 0
};

// The pure rule. `lastReminder` is LOGIN_LAST, `secondsSinceBoot` how long the machine has
// been up. A choice of 1 to 4 holds while the time since LOGIN_LAST is shorter than its span
// (the time since the start for 1); once that has run out it is reset. A LOGIN_LAST in the
// future (a clock set back) counts as run out, or a wrong clock could silence the login for
// years. 5 always holds; any other value never does.
TLoginIgnoreDecision DecideLoginIgnore(int ignore, TDateTime lastReminder, TDateTime now,
                                       double secondsSinceBoot);

// The failure prompt's first test, with this process's settings: only for a run whose first
// argument is exactly "/SCHEDULED_BACKUP" (letter case counts); a reset is saved.
bool LoginReminderSuppresses(const std::string& firstArgument);

// The reminder dialog's "OK": LOGIN_LAST = now, LOGIN_IGNORE = `choice` + 1 (choice 0 is
// "Computer restart" ... 4 "never"), settings saved.
void StoreLoginReminderChoice(int choice);

// After a successful login or sign-up the set-up opens on its login page from now on:
// SHOW_LOGIN on, written as "1" for this user.
void RememberLoginPage();

// ---- Sign-up fields ------------------------------------------------------------------------

// Wildcard match: '?' one character, '*' any run (also none); letter case ignored.
bool MatchesMask(const WideString& text, const WideString& mask);
// An address that matches "?*@?*.*?".
bool IsValidEmailAddress(const WideString& address);

enum class TSignUpField { None, Email, Password, Confirm, Agree };

struct TSignUpCheck {
  TSignUpField Field = TSignUpField::None;  // None: all fields are fine
  WideString Message;
};

// The checks in their order, the first failure winning: the address, the password trimmed
// (5 to 50 characters), the confirmation (exactly equal to the password as typed), the
// agreement box.
TSignUpCheck ValidateSignUp(const WideString& email, const WideString& password,
                            const WideString& confirm, bool agreed);

// A service message for a plain system box: "<BR>" becomes a line break, other markup goes.
WideString PlainMessageText(const WideString& html);

// ---- Usage codes -------------------------------------------------------------------------

namespace loginusage {
inline constexpr const char* kLoginAlone = "DL";
inline constexpr const char* kSignUpAlone = "DC";
inline constexpr const char* kLoginWizard = "WL";
inline constexpr const char* kSignUpWizard = "WC";
inline constexpr const char* kSummary = "WB";
inline constexpr const char* kFinish = "WF";
inline constexpr const char* kNewSignUp = "NWS";
inline constexpr const char* kNewLogin = "NWL";
inline constexpr const char* kNewThankYou = "NWT";

inline constexpr const char* kCreateAccount = "CA";
inline constexpr const char* kLogIn = "LI";
inline constexpr const char* kNext = "N";
inline constexpr const char* kClosedOK = "OK";
inline constexpr const char* kClosedCancel = "C";
inline constexpr const char* kStart = "SB";
inline constexpr const char* kDuplicateEmail = "EDE";
inline constexpr const char* kBack = "BK";
inline constexpr const char* kDontShowAgain = "DS";
inline constexpr const char* kClosed = "X";
inline constexpr const char* kSkipNow = "SN";
inline constexpr const char* kChangeFiles = "CB";
}  // namespace loginusage

// The login form's page code: alone "DL"/"DC", inside the setup wizard "WL"/"WC".
const char* LoginPageCode(bool inWizard, bool signUpPage);

// Counts without ever failing (a busy or broken store loses the count).
void CountUsageVisit(const char* page);
void CountUsageEvent(const char* page, const char* action);

// ---- The account password of a one-field sign-up --------------------------------------------

inline constexpr size_t kGeneratedPasswordLength = 20;

// A password of letters and digits drawn uniformly from the kernel's random source (about 119
// bits). The user never sees it: the session keeps it like any password, and the user sets
// one of their own through the service's password reset. Empty when no random bytes can be had.
WideString NewAccountPassword();

// ---- Running a login -----------------------------------------------------------------------

struct TLoginRequest {
  WideString Login;     // empty with Password: the session's stored credentials
  WideString Password;
  bool Remember = true;
  bool LowPriority = true;
  bool Newsletter = false;
  bool SignUp = false;
  bool Wizard = false;  // the sign-up dialog's worker (never the failure prompt)
};

struct TLoginOutcome {
  bool Success = false;
  std::string Status = "ERROR";
  WideString ErrorText;
};

// Starts the worker and waits for it, running `pump` (the window's events) between polls of
// 50 ms, until it has finished or `stop` says so (the program ends); a stopped wait gives a
// failure without a text. When no answer came at all ("NOINET"), the service is asked once
// more and, when that finds the reason, the text names it ("Cannot reach http://...:
// connection refused.") in place of the service's general failure.
TLoginOutcome RunLogin(TBWServer& session, const TLoginRequest& request,
                       const std::function<void()>& pump = nullptr,
                       const std::function<bool()>& stop = nullptr);

// ---- The account step of the set-up windows ----------------------------------------------

// How the login form and the one-window sign-up end their account step. Both windows run the
// same steps and only show the outcome in their own way.
enum class TAccountStep {
  Stopped,         // the window or the program ended meanwhile: nothing more is shown
  LoginFailed,     // Login holds the worker's status and text
  SetFailed,       // the backup set could not be settled (ErrorText "BackupSetCommon")
  SetHoldsFiles,   // the account's set already holds files: the set-up ends, BW opens normally
  ContentsFailed,  // the set's contents could not be listed (ErrorText from the listing)
  Ready,           // logged in; for a set-up also the set chosen and its contents known
};

struct TAccountOutcome {
  TAccountStep Step = TAccountStep::Stopped;
  TLoginOutcome Login;
  WideString ErrorText;
};

// Logs in or signs up as `request` says. After a success the set-up opens on its login page
// from now on (RememberLoginPage), and with `settleSet` the backup set is chosen (the chooser
// may ask) and its contents are listed, both waited for as the login is.
TAccountOutcome RunAccountStep(TBWServer& session, const TLoginRequest& request, bool settleSet,
                               const std::function<void()>& pump, const std::function<bool()>& stop);
