#pragma once
// The command line of bwcmd: one command, its options and its operands. Parsing never touches
// the settings or the service, so every mistake is reported before anything happens.
//
// Passwords never come from the command line (the process list shows it to every user): they
// are read from the terminal without echo, from --password-file or from BRIMSTOW_PASSWORD.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// A command line that cannot be run; the message is one line for the user.
class TUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the restore puts files (the RESTORE_DEST choices).
enum class TRestoreLayout { Original = 0, Structure = 1, Flat = 2 };

struct TCmdOptions {
  std::string Command;     // "login", "signup", "sets", "backup", "restore", "ls", "status", "select",
                           // "config", "proxy", "schedule"
  std::string SubCommand;  // "add" or "remove" for select
  std::vector<std::string> Operands;  // paths of select, restore and ls
  bool Help = false;
  bool Verbose = false;  // --verbose: the diagnostic log also goes to stderr, debug lines included

  std::string Service;       // --service URL (empty: the configured address)
  std::string User;          // --user EMAIL
  std::string PasswordFile;  // --password-file FILE
  bool Newsletter = false;   // --newsletter (signup)

  std::string UseSet;   // --use ID (sets)
  bool NewSet = false;  // --new (sets)

  bool Count = false;  // --count (backup)

  std::string To;  // --to DIR (restore)
  std::optional<TRestoreLayout> Layout;
  std::optional<int> Conflict;  // RESTORE_CONFLICT: 0 overwrite, 1 rename, 2 skip, 3 ask

  // Unattended runs try a call to the service that failed for a reason that may pass again
  // (server/passing_failures.h): --retries N times (default kUnattendedRetries without a
  // terminal, 0 on one, where the user is asked), first after --retry-pause SECONDS, then
  // after twice the pause before each time.
  std::optional<int> Retries;
  double RetryPauseSeconds = 10;

  bool Machine = false;  // --machine (config): the machine-wide store instead of the user's
  bool Unset = false;    // --unset (config)
  bool Forget = false;   // --forget (proxy)
  bool Battery = false;  // --battery (schedule idle): also start on battery power
};

// Parses the arguments after the program name. Throws TUsageError.
TCmdOptions ParseCommandLine(const std::vector<std::string>& args);

// The help text of one command, or of the program for an empty or unknown command.
std::string UsageText(const std::string& command);

// Exit codes of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;       // the operation failed
inline constexpr int kExitUsage = 2;        // the command line is wrong
inline constexpr int kExitFileErrors = 3;   // the job ran, but some files failed
inline constexpr int kExitInterrupted = 130;  // stopped by Ctrl-C
