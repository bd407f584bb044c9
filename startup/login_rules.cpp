/*
 * Holds the rules behind the login and sign-up windows. These cover when the login reminder stays
 * quiet, how sign-up fields are checked, how server messages become plain text, usage counting,
 * generated passwords, and running a login and the account step. Settings() is the shared state:
 * the reminder functions read LoginIgnore and LoginLast and save any change. RunLogin starts a
 * login worker and pumps until it finishes, probing the service on a NOINET status. RunAccountStep
 * chains RunLogin, backup-set selection and the contents load, checking the stop callback after
 * each.
 */
#include "startup/login_rules.h"

#include <chrono>

#include "core/dispatcher.h"
#include "core/log.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "core/settings.h"
#include "core/translate.h"
#include "core/user_track.h"
#include "core/strings.h"
#include "platform/guid.h"
#include "platform/system_status.h"
#include "selection/contents_thread.h"
#include "server/backup_set_thread.h"
#include "server/login_threads.h"
#include "startup/service_address.h"

namespace {

constexpr auto kPollStep = std::chrono::milliseconds(50);
constexpr double kSecondsPerDay = 86400.0;

// Folds only ASCII letters; other characters compare as they are.
char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// Space and every control character below it count as blank.
bool IsBlank(char16_t c) { return c <= u' '; }

// Asks the service once more on a thread of its own, so the window keeps painting meanwhile.
class TServiceProbe : public TPlatformThread {
 public:
  explicit TServiceProbe(std::string address) : address_(std::move(address)) {}
  // Valid once Ended().
  const std::string& Reason() const { return reason_; }

 protected:
  // Runs on the probe's thread; the caller reads reason_ only after Ended, so the two never
  // overlap.
  void Execute() override { reason_ = UnansweredServiceReason(address_); }

 private:
  const std::string address_;
  std::string reason_;
};

// Waits for `ready`, pumping as RunLogin does; false when `stop` ended the wait.
bool PumpUntilReady(const std::function<bool()>& ready, const std::function<void()>& pump,
                    const std::function<bool()>& stop) {
  // Stop is tested before each pause, and pump runs after it; a null stop or pump is skipped.
  while (!ready()) {
    if (stop && stop()) return false;
    PumpOrSleep(kPollStep);
    if (pump) pump();
  }
  return true;
}

}  // namespace

// ---- The login reminder ------------------------------------------------------------------

TLoginIgnoreDecision DecideLoginIgnore(int ignore, TDateTime lastReminder, TDateTime now,
                                       double secondsSinceBoot) {
  // The decision starts with neither flag set, which a caller reads as "remind and keep the
  // setting".
  TLoginIgnoreDecision decision;
  if (ignore == kLoginIgnoreNever) {
    decision.Suppress = true;
    return decision;
  }
  double span = 0;
  switch (ignore) {
    // Until restart, the span is the uptime in days. A reminder dismissed after the last boot
    // stays suppressed, and one from before it resets the setting.
    case kLoginIgnoreUntilRestart: span = secondsSinceBoot / kSecondsPerDay; break;
    case kLoginIgnoreHour: span = 1.0 / 24.0; break;
    case kLoginIgnoreDay: span = 1.0; break;
    case kLoginIgnoreWeek: span = 7.0; break;
    default: return decision;  // off, or a value no dialog writes
  }
  const double elapsed = now - lastReminder;
  // A negative elapsed time, a reminder dated in the future, resets rather than suppresses. For
  // example, Day with a reminder 0.5 days ago suppresses, and 1.2 days ago resets.
  if (elapsed >= 0 && elapsed < span) {
    decision.Suppress = true;
  } else {
    decision.Reset = true;
  }
  return decision;
}

bool LoginReminderSuppresses(const std::string& firstArgument) {
  // Only the tray's scheduled run is kept quiet, and only with this exact spelling.
  if (firstArgument != "/SCHEDULED_BACKUP") return false;
  TBWSettings& settings = Settings();
  const TLoginIgnoreDecision decision =
      DecideLoginIgnore(settings.LoginIgnore, settings.LoginLast, Now(), platform::SecondsSinceBoot());
  // An expired choice is written back as off, so the next run does not recompute it.
  if (decision.Reset) {
    settings.LoginIgnore = kLoginIgnoreOff;
    SaveSettings();
  }
  return decision.Suppress;
}

void StoreLoginReminderChoice(int choice) {
  // Choices 0 to 4 are stored as 1 to 5, and anything else is ignored without saving.
  if (choice < 0 || choice > 4) return;
  TBWSettings& settings = Settings();
  settings.LoginLast = Now();
  settings.LoginIgnore = static_cast<uint8_t>(choice + 1);
  SaveSettings();
}

void RememberLoginPage() {
  Settings().ShowLogin = true;
  WriteText(THive::CurrentUser, kAppKey, regname::kShowLogin, "1");
}

// ---- Sign-up fields ------------------------------------------------------------------------

bool MatchesMask(const WideString& text, const WideString& mask) {
  // Iterative wildcard match with one back-tracking point for the last '*'.
  size_t t = 0, m = 0, starMask = WideString::npos, starText = 0;
  while (t < text.size()) {
    if (m < mask.size() && (mask[m] == u'?' || Lower(mask[m]) == Lower(text[t]))) {
      ++t;
      ++m;
    } else if (m < mask.size() && mask[m] == u'*') {
      starMask = m++;
      starText = t;
    } else if (starMask != WideString::npos) {
      // On a mismatch, the last '*' takes one more text character and matching resumes just after
      // it in the mask.
      m = starMask + 1;
      t = ++starText;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == u'*') ++m;
  return m == mask.size();
}

// Needs at least one character before '@', one between '@' and a later '.', and one after that
// dot; "a@b." fails.
bool IsValidEmailAddress(const WideString& address) { return MatchesMask(address, u"?*@?*.*?"); }


TSignUpCheck ValidateSignUp(const WideString& email, const WideString& password,
                            const WideString& confirm, bool agreed) {
  TSignUpCheck check;
  if (!IsValidEmailAddress(email)) {
    check.Field = TSignUpField::Email;
    check.Message = Translate("SignUpInvalidLogin", u"Please fill in a valid email address.");
    return check;
  }
  // The length is measured after trimming blanks, while the confirmation is compared with the
  // untrimmed password.
  const size_t length = TrimBlanks(password).size();
  if (length < 5 || length > 50) {
    check.Field = TSignUpField::Password;
    check.Message = Translate("SignUpInvalidPassword", u"Password must be from 5 to 50 characters long.");
    return check;
  }
  if (confirm != password) {
    check.Field = TSignUpField::Confirm;
    check.Message = Translate("SignUpInvalidPasswordConfirm", u"Please re-type your password.");
    return check;
  }
  // No return here: a missing agreement falls through to the shared return, and the first failing
  // field in field order is the one reported.
  if (!agreed) {
    check.Field = TSignUpField::Agree;
    check.Message = Translate("SignUpUncheckedAgree", u"It is necessary to agree with the terms to proceed.");
  }
  return check;
}

WideString PlainMessageText(const WideString& html) {
  WideString out;
  out.reserve(html.size());
  for (size_t i = 0; i < html.size(); ++i) {
    if (html[i] != u'<') {
      out += html[i];
      continue;
    }
    // Each tag is dropped, and only a br tag, lower-cased and trimmed, leaves a line break; "a<BR
    // />b" gives "a", a line break, then "b".
    const size_t close = html.find(u'>', i);
    if (close == WideString::npos) {  // a lone '<' is text
      out += html[i];
      continue;
    }
    WideString tag;
    for (size_t k = i + 1; k < close; ++k) tag += Lower(html[k]);
    while (!tag.empty() && IsBlank(tag.back())) tag.pop_back();
    while (!tag.empty() && IsBlank(tag.front())) tag.erase(tag.begin());
    if (tag == u"br" || tag == u"br/" || tag == u"br /") out += u'\n';
    // Jumps to the '>', and the loop's increment moves past it.
    i = close;
  }
  return out;
}

// ---- Usage codes -------------------------------------------------------------------------

const char* LoginPageCode(bool inWizard, bool signUpPage) {
  // The four codes cover the wizard or stand-alone window, each on its login or sign-up page.
  if (inWizard) return signUpPage ? loginusage::kSignUpWizard : loginusage::kLoginWizard;
  return signUpPage ? loginusage::kSignUpAlone : loginusage::kLoginAlone;
}

void CountUsageVisit(const char* page) {
  // A counting failure is only logged and never reaches the window.
  try {
    UserTrack().CountPageVisit(page);
  } catch (...) {
    LogCaught("page visit");
  }
}

void CountUsageEvent(const char* page, const char* action) {
  try {
    UserTrack().CountEvent(page, action, false);
  } catch (...) {
    LogCaught("usage count");
  }
}

// ---- The account password of a one-field sign-up --------------------------------------------

WideString NewAccountPassword() {
  static constexpr char16_t kAlphabet[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr unsigned kSize = sizeof(kAlphabet) / sizeof(kAlphabet[0]) - 1;  // 62
  // Bytes of 248 and above are dropped so that every character is equally likely.
  constexpr unsigned kLimit = 256 - 256 % kSize;
  WideString password;
  uint8_t pool[64];
  while (password.size() < kGeneratedPasswordLength) {
    // A failed random read returns an empty password, never a shorter one.
    if (!platform::RandomBytes(pool, sizeof(pool))) return WideString();
    for (uint8_t byte : pool) {
      if (byte >= kLimit) continue;
      password += kAlphabet[byte % kSize];
      // Stops mid-pool once the length is reached; unused bytes are dropped.
      if (password.size() == kGeneratedPasswordLength) break;
    }
  }
  return password;
}

// ---- Running a login -----------------------------------------------------------------------

TLoginOutcome RunLogin(TBWServer& session, const TLoginRequest& request,
                       const std::function<void()>& pump, const std::function<bool()>& stop) {
  TLoginOutcome outcome;
  try {
    TThreadPtr<TLoginThread> worker;
    // Both workers take the same arguments; only the wizard flag picks the class.
    if (request.Wizard) {
      auto wiz = MakeThread<TLoginThreadWiz>(session, request.Remember, request.LowPriority,
                                             request.Newsletter, request.SignUp, request.Password,
                                             request.Login, TBWThread::TOnDone());
      worker = std::move(wiz);
    } else {
      worker = MakeThread<TLoginThread>(session, request.Remember, request.LowPriority,
                                        request.Newsletter, request.SignUp, request.Password,
                                        request.Login, TBWThread::TOnDone());
    }
    // A stopped wait leaves: the pointer stops and frees the worker.
    if (!PumpUntilReady([&worker] { return worker->IsFinished(); }, pump, stop)) return outcome;
    outcome.Success = worker->Success();
    outcome.Status = worker->Status();
    outcome.ErrorText = worker->ErrorText();
    // Only a failed login whose status is NOINET, in any case, triggers the probe.
    if (!outcome.Success && EqualsNoCase(outcome.Status, "NOINET")) {
      const std::string address = CurrentServiceAddress();
      auto probe = MakeThread<TServiceProbe>(address);
      if (!PumpUntilReady([&probe] { return probe->Ended(); }, pump, stop)) return outcome;
      // The worker's error text is replaced only when the probe gives a reason.
      if (!probe->Reason().empty()) outcome.ErrorText = UnreachableServiceText(address, probe->Reason());
    }
  } catch (...) {
    LogCaught("login");
    // Success is cleared on a throw; status and text keep whatever was read before it.
    outcome.Success = false;
  }
  return outcome;
}

// ---- The account step of the set-up windows ----------------------------------------------

TAccountOutcome RunAccountStep(TBWServer& session, const TLoginRequest& request, bool settleSet,
                               const std::function<void()>& pump, const std::function<bool()>& stop) {
  TAccountOutcome outcome;
  // A null stop counts as never stopped.
  auto stopped = [&stop] { return stop && stop(); };
  outcome.Login = RunLogin(session, request, pump, stop);
  // After each stage a stop returns at once, leaving Step at its default.
  if (stopped()) return outcome;
  if (!outcome.Login.Success) {
    outcome.Step = TAccountStep::LoginFailed;
    outcome.ErrorText = outcome.Login.ErrorText;
    return outcome;
  }
  // The login page is remembered only after a successful login.
  RememberLoginPage();
  if (!settleSet) {
    outcome.Step = TAccountStep::Ready;
    return outcome;
  }
  // On success, the set selection is called with both of its flags false and the caller's stop
  // callback.
  const int set = RunBackupSetSelection(session, false, false, stop);
  if (stopped()) return outcome;
  if (set == kSetSelectionFailed) {
    outcome.Step = TAccountStep::SetFailed;
    outcome.ErrorText = Translate(
        "BackupSetCommon",
        u"An error occurred while attempting to connect to the server. Please try again later. Please contact Support if the problem persists.");
    return outcome;
  }
  // A set that already holds files stops here without loading its contents.
  if (set == kSetSelectionHoldsFiles) {
    outcome.Step = TAccountStep::SetHoldsFiles;
    return outcome;
  }
  const TContentsLoadResult contents = LoadContentsModal(session);
  if (stopped()) return outcome;
  // Ready only when the contents load succeeded; otherwise its error text is passed on.
  outcome.Step = contents.Success ? TAccountStep::Ready : TAccountStep::ContentsFailed;
  if (!contents.Success) outcome.ErrorText = contents.ErrorText;
  return outcome;
}
