#pragma once
// The command line of BW: which switch decides what this run does. Switches are compared
// ignoring letter case and looked for in argument 1, except "/WAIT" (argument 1, 2 or 3) and
// "/BUNDLE" (argument 1, 2 or 3, only in exactly that spelling). Argument 2 is the list file of
// "/ADD" and "/REMOVE" and the modifier ("/FORCE", "/RENEW") of "/SCHEDULED_BACKUP".

#include <string>
#include <vector>

inline constexpr const char* kSwitchInstall = "/INSTALL";
inline constexpr const char* kSwitchUninstall = "/UNINSTALL";
inline constexpr const char* kSwitchStop = "/STOP";
inline constexpr const char* kSwitchCheck = "/CHECK";
inline constexpr const char* kSwitchCompleteUpdate = "/COMPLETEUPDATE";
inline constexpr const char* kSwitchAuthHit = "/AUTHHIT";
inline constexpr const char* kSwitchScheduledBackup = "/SCHEDULED_BACKUP";
inline constexpr const char* kSwitchForce = "/FORCE";
inline constexpr const char* kSwitchRenew = "/RENEW";
inline constexpr const char* kSwitchWait = "/WAIT";
inline constexpr const char* kSwitchAdd = "/ADD";
inline constexpr const char* kSwitchRemove = "/REMOVE";
inline constexpr const char* kSwitchBackup = "/BACKUP";
inline constexpr const char* kSwitchInitialBackup = "/INITIAL_BACKUP";
inline constexpr const char* kSwitchBubble = "/BUBBLE";
inline constexpr const char* kSwitchCheckRenew = "/CHECK_RENEW";
inline constexpr const char* kSwitchBundle = "/BUNDLE";
// What a run that finishes an update starts (written in lower case, as the updater does).
inline constexpr const char* kSwitchCompleteUpdateStart = "/completeupdate";

// The rows of the switch table, in the order they are tested (the first match decides).
enum class TRunSwitch {
  Install,          // housekeeping
  Uninstall,
  Stop,
  Check,
  CompleteUpdate,
  AuthHit,
  Add,              // need the instance lock
  Remove,
  Backup,
  ScheduledBackup,
  InitialBackup,
  Bubble,
  CheckRenew,
  None,             // no switch of its own: show the main window
};

struct TCommandLine {
  std::vector<std::string> Args;  // argument 1 first (the program's name is not included)
  TRunSwitch Switch = TRunSwitch::None;
  bool Wait = false;    // "/WAIT" in argument 1, 2 or 3
  bool Bundle = false;  // "/BUNDLE" in argument 1, 2 or 3, exact spelling
  bool Force = false;   // "/SCHEDULED_BACKUP /FORCE"
  bool Renew = false;   // "/SCHEDULED_BACKUP /RENEW"

  // Argument n (1-based), empty when absent.
  std::string Arg(size_t n) const { return n >= 1 && n <= Args.size() ? Args[n - 1] : std::string(); }
  // The list file of "/ADD" and "/REMOVE".
  std::string Operand() const { return Arg(2); }
  bool Housekeeping() const;
  // Whether a first instance starts with its main window shown.
  bool ShowsMainWindow() const;
};

TCommandLine ParseCommandLine(const std::vector<std::string>& args);
TCommandLine ParseCommandLine(int argc, char** argv);

bool SameSwitch(const std::string& argument, const char* switchText);  // ignoring letter case
