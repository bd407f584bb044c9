#pragma once
// The diagnostic log: what a developer or a support person reads when something went wrong
// without a message on screen. It is not the backup log the user sees (BackupLogFile).
//
// Each program sets it up once at start (SetUpLog); before that, and in programs that never
// do, every line is dropped. Lines go to a file of their own per program under the data folder,
// capped in size: a full file becomes "<name>.log.1" (the older ones move up, the oldest is
// deleted), so the log never grows without bound. Writing is thread-safe and never throws.
//
// Secrets never reach the file or stderr: every line passes through RedactSecrets, which hides
// the values registered with AddLogSecret and the value of every "password=", "token=" or
// "access_token=" style pair, so a caller that logs a URL or a request by mistake leaks nothing.

#include <cstdint>
#include <string>

enum class TLogLevel { Debug = 0, Info = 1, Warning = 2, Error = 3 };

struct TLogSetup {
  // The log file; empty: DataFolder() + "Logs/" + program + ".log".
  std::string File;
  // Lines below this level are dropped.
  TLogLevel Level = TLogLevel::Info;
  // Also write every line to stderr (bwcmd --verbose).
  bool Stderr = false;
  // A file that would grow past this size is rotated first.
  std::uint64_t MaxBytes = 1024 * 1024;
  // How many rotated files ("<name>.log.1" ...) are kept.
  int KeepFiles = 3;
};

// Sets up (or replaces) the log of this process. `program` names the file and prefixes every
// line ("BW", "BWTray", "bwcmd", "bwservice").
void SetUpLog(const std::string& program, const TLogSetup& setup = {});
// Stops logging; lines are dropped again.
void ShutDownLog();
// Closes the log and frees its state (the registered secrets with it), for a shared library that
// is being unloaded (the photo plug-in carries its own copy); a program never calls it.
void ReleaseLogState();
// The file the log writes to, empty when none is set up.
std::string LogFile();

// A shared library that carries its own copy of this log (the photo plug-in) writes into the log
// of the program that loaded it: the same file, level and stderr. SetUpLog leaves them in the
// process's environment under kProgramLogVariable (ShutDownLog takes them away again), and the
// library's JoinProgramLog sets up its copy from them; false, and nothing changes, when the
// program keeps no log. The joined copy never rotates the file: that is the program's part.
inline constexpr const char* kProgramLogVariable = "BRIMSTOW_PROGRAM_LOG";
bool JoinProgramLog();

void LogMessage(TLogLevel level, const std::string& text);
inline void LogDebug(const std::string& text) { LogMessage(TLogLevel::Debug, text); }
inline void LogInfo(const std::string& text) { LogMessage(TLogLevel::Info, text); }
inline void LogWarning(const std::string& text) { LogMessage(TLogLevel::Warning, text); }
inline void LogError(const std::string& text) { LogMessage(TLogLevel::Error, text); }

// Call only inside a catch block: logs "<where>: <what was caught>" (the exception's message,
// or that it was no std::exception) at `level`. For the places that deliberately swallow an
// error, so it still leaves a trace.
void LogCaught(const char* where, TLogLevel level = TLogLevel::Warning);

// Registers a secret (a password, a session token, a login address) whose text must never
// appear in the log; it is replaced by "***" wherever it shows up. Values shorter than four
// characters are too common to hide without garbling every line and are ignored.
void AddLogSecret(const std::string& secret);

// What the log makes of `text` before writing it: registered secrets and the values of
// secret-named pairs replaced by "***".
std::string RedactSecrets(const std::string& text);

// LogCaught with the source place as `where`: BW_LOG_CAUGHT(); inside a catch block.
void LogCaughtAt(const char* file, int line, const char* function, TLogLevel level = TLogLevel::Warning);
#define BW_LOG_CAUGHT() ::LogCaughtAt(__FILE__, __LINE__, __func__)
