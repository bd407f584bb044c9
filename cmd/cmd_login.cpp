// login, signup, sets: the account and the backup set of this computer.

#include <cstdio>
#include <string>

#include "cmd/cmd_runtime.h"
#include "cmd/cmd_session.h"
#include "cmd/commands.h"
#include "cmd/password.h"
#include "cmd/progress_line.h"
#include "core/paths.h"
#include "core/translate.h"
#include "server/api_threads.h"
#include "server/bw_server.h"

namespace {

// The sign-up form's checks, with its texts.
struct TSignUpText {
  const char* Key;
  const char16_t* Default;
};
// Each Key is passed to Translate together with its Default text.
constexpr TSignUpText kSignUpInvalidLogin{"SignUpInvalidLogin", u"Please fill in a valid email address."};
constexpr TSignUpText kSignUpInvalidPassword{"SignUpInvalidPassword",
                                             u"Password must be from 5 to 50 characters long."};
// The sign-up form's e-mail mask: '?' one character, '*' any run.
constexpr const char* kEmailMask = "?*@?*.*?";
// Inclusive bounds in characters as counted by Utf8Length: 5 and 50 are accepted, 4 and 51 are
// refused.
constexpr size_t kMinPassword = 5;
constexpr size_t kMaxPassword = 50;

// OneLine keeps a translated message on a single line of the error output.
std::string Text(const TSignUpText& text) { return OneLine(Translate(text.Key, text.Default)); }

bool MatchesMask(const char* mask, const char* text) {
  if (*mask == '\0') return *text == '\0';
  if (*mask == '*') return MatchesMask(mask + 1, text) || (*text != '\0' && MatchesMask(mask, text + 1));
  if (*text == '\0') return false;
  return (*mask == '?' || *mask == *text) && MatchesMask(mask + 1, text + 1);
}

// Counts the units of the converted wide string, not bytes, so "é" counts as 1 even though UTF-8
// stores it in 2 bytes.
size_t Utf8Length(const std::string& text) { return platform::Utf8ToWide(text).size(); }

// Prints nothing when the current set id is missing from the session's list of sets.
void PrintCurrentSet() {
  TBWServer& session = BWServer();
  TBWBackupSet set;
  if (!session.FindBackupSetCopy(session.CurrentSetId(), set)) return;
  std::printf("Backup set %s: %d files, %s, last backup %s\n", set.Id.c_str(), set.NFiles,
              HumanSize(set.Size).c_str(), ShortStamp(set.LastBackup).c_str());
}

// The e-mail comes from --user, then (login only) the stored login, then a terminal prompt, so
// sign-up never reuses a stored login. Trimming comes after this, so an answer of only blanks
// fails as "no e-mail address given".
int LoginOrSignUp(TCmdRuntime& runtime, bool signUp) {
  const TCmdOptions& options = runtime.Options();
  std::string login = options.User;
  if (login.empty() && !signUp) login = BWServer().Login();
  if (login.empty() && !ReadLineFromTerminal("E-mail address: ", login)) {
    throw TCmdFailure("no e-mail address: give --user EMAIL");
  }
  login = TrimBlanks(login);
  if (login.empty()) throw TCmdFailure("no e-mail address given");
  // Only sign-up checks the mask; login accepts any non-empty name.
  if (signUp && !MatchesMask(kEmailMask, login.c_str())) throw TCmdFailure(Text(kSignUpInvalidLogin));

  // Trimmed before the length check, so leading and trailing blanks are neither counted nor sent.
  std::string password =
      TrimBlanks(ReadPassword(ProcessPasswordSources(options.PasswordFile), "Password: ", signUp));
  if (signUp && (Utf8Length(password) < kMinPassword || Utf8Length(password) > kMaxPassword)) {
    throw TCmdFailure(Text(kSignUpInvalidPassword));
  }

  const TLoginOutcome outcome = RunLogin(runtime, platform::Utf8ToWide(login),
                                         platform::Utf8ToWide(password), signUp, options.Newsletter);
  // Wiped before the failure check, so the password is cleared on both the success and the failure
  // path.
  password.assign(password.size(), '\0');
  if (!outcome.Success) throw TCmdFailure((signUp ? "sign-up failed: " : "login failed: ") + outcome.Message);
  std::printf("%s %s\n", signUp ? "Signed up and logged in as" : "Logged in as", BWServer().Login().c_str());
  // A successful login is followed by making sure this computer has a backup set, and then by the
  // set's summary.
  EnsureBackupSet(runtime);
  PrintCurrentSet();
  return kExitOk;
}

// Lists every set of the account: a caller that does not say which machine it is gets the whole
// list. With a single set the service answers with that set, which must not become this
// computer's set just by being listed.
void ListAllSets(TCmdRuntime& runtime) {
  // The current id is saved before the list is cleared and re-requested, so it can be put back
  // after the call.
  TBWServer& session = BWServer();
  const std::string current = session.CurrentSetId();
  session.ClearBackupSets();
  auto call = session.RequestBackupSets(std::string(), false, false, true, false);
  if (!call) throw TCmdFailure("cannot build the backup-set request");
  runtime.WaitForCall(*call);
  // The id is restored before the status check, so it is put back even when the call fails.
  if (session.CurrentSetId() != current) session.SetBackupSet(current);
  const WideString status = call->Status();
  // Both kMultiple and kOK count as an answer; any other status throws the call's error text.
  if (status != bwwire::kMultiple && status != bwwire::kOK) throw TCmdFailure(OneLine(call->ErrorText()));
}

}  // namespace

int CmdLogin(TCmdRuntime& runtime) { return LoginOrSignUp(runtime, false); }

int CmdSignUp(TCmdRuntime& runtime) { return LoginOrSignUp(runtime, true); }

// --new-set is handled first and lists nothing. --use-set is then checked against a freshly
// fetched list. Otherwise a table is printed with '*' marking this computer's set.
int CmdSets(TCmdRuntime& runtime) {
  const TCmdOptions& options = runtime.Options();
  EnsureSession(runtime);
  TBWServer& session = BWServer();
  if (options.NewSet) {
    EnsureBackupSet(runtime, std::string(), true);
    std::printf("This computer now backs up into the new set %s\n", session.CurrentSetId().c_str());
    return kExitOk;
  }
  ListAllSets(runtime);
  if (!options.UseSet.empty()) {
    TBWBackupSet found;
    // An id missing from the account's list fails here, with a pointer to 'bwcmd sets', before any
    // switch is attempted.
    if (!session.FindBackupSetCopy(options.UseSet, found)) {
      throw TCmdFailure("this account has no backup set " + options.UseSet + " (see 'bwcmd sets')");
    }
    EnsureBackupSet(runtime, options.UseSet);
    std::printf("This computer now uses backup set %s\n", session.CurrentSetId().c_str());
    PrintCurrentSet();
    return kExitOk;
  }
  const std::string current = session.CurrentSetId();
  std::printf("  %-16s %-20s %-16s %8s %10s  %s\n", "ID", "COMPUTER", "USER", "FILES", "SIZE", "LAST BACKUP");
  for (const TBWBackupSet& set : session.BackupSets()) {
    std::printf("%c %-16s %-20s %-16s %8d %10s  %s\n", set.Id == current ? '*' : ' ', set.Id.c_str(),
                platform::WideToUtf8(set.Host).c_str(), platform::WideToUtf8(set.User).c_str(), set.NFiles,
                HumanSize(set.Size).c_str(), ShortStamp(set.LastBackup).c_str());
  }
  return kExitOk;
}
