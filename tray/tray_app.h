#pragma once
// The tray companion's logic, without any window toolkit: the icon's record with its text
// limits, the menu and its commands, the balloons for the main program's messages, and the
// 10-second duties (daily re-login, update check and reminder, an interrupted backup, a due
// schedule, the re-upload check). A thin binding (the BWTray program) draws the icon and the
// menu, delivers the messages and drives the timer.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/date_time.h"
#include "core/settings.h"
#include "platform/text.h"
#include "tray/scheduler.h"
#include "tray/tray_system.h"

class TGlobalEvent;

enum class TBalloonIcon { None = 0, Info = 1, Warning = 2 };

// What draws the icon: adds, changes and removes it and shows or hides its balloon. Failures
// are the drawer's own business; the icon's record below stays the truth.
class TTrayIconBackend {
 public:
  virtual ~TTrayIconBackend() = default;
  virtual void AddOrModify(const WideString& tip) = 0;
  virtual void Remove() = 0;
  virtual void ShowBalloon(const WideString& title, const WideString& text, uint32_t timeoutMs,
                           TBalloonIcon icon) = 0;
  // Takes down a balloon that is showing (an empty balloon with a 1 ms time-out).
  virtual void HideBalloon() = 0;
};

// One notification-area icon: its tip and balloon fields, cut to the lengths the desktop's
// record holds, and whether it is added.
class TTrayIconW {
 public:
  static constexpr size_t kMaxTip = 127;
  static constexpr size_t kMaxBalloonText = 255;
  static constexpr size_t kMaxBalloonTitle = 63;

  TTrayIconW(TTrayIconBackend& backend, bool addNow, const WideString& tip);
  ~TTrayIconW();

  void Show();  // adds the icon, or modifies it when already added
  void Hide();  // removes it when added
  // A new tip (cut to its limit), shown at once while the icon is added.
  void SetTip(const WideString& tip);
  // Only while the icon is added. A balloon with neither title nor text hides the current one.
  void ShowBalloon(const WideString& title, const WideString& text, uint32_t timeoutMs, TBalloonIcon icon);

  bool Added() const { return added_; }
  const WideString& Tip() const { return tip_; }

 private:
  TTrayIconBackend& backend_;
  WideString tip_;
  bool added_ = false;
};

// One line of the tray menu. Command 0 is a separator.
struct TTrayMenuItem {
  int Command = 0;
  WideString Text;
  bool Enabled = true;
  bool Default = false;
  bool Separator() const { return Command == 0; }
};

// The mouse events the icon reports (the values the desktop's icon record carries).
enum TTrayMouse : int {
  kMouseLeftDown = 513,
  kMouseLeftDoubleClick = 515,
  kMouseRightDown = 516,
  kBalloonClick = 1029,
};

class TAppClass {
 public:
  // How long the tray waits before its duties: the re-login, then the others.
  static constexpr uint64_t kReloginAgeMs = 150000;
  static constexpr uint64_t kDutiesAgeMs = 300000;
  static constexpr uint32_t kTimerIntervalMs = 10000;

  TAppClass(TTraySystem& system, TTrayIconBackend& icon, TBWSettings& settings);
  ~TAppClass();
  TAppClass(const TAppClass&) = delete;
  TAppClass& operator=(const TAppClass&) = delete;

  // Adds the icon and opens (and resets) "BWStopTray", so a stop sent from now on reaches us.
  void Start();
  // True once quit was requested or "BWStopTray" has been set; the binding then ends its loop
  // and calls Stop, which removes the icon.
  bool ShouldQuit();
  void RequestQuit() { quit_ = true; }
  void Stop();

  void LoadLoginState();
  // Rebuilds the menu from the current login state and the job locks.
  void BuildMenu();
  const std::vector<TTrayMenuItem>& Menu() const { return menu_; }

  // The menu is about to open: re-reads the settings and the login state, rebuilds the menu and
  // counts the opening. The binding then shows Menu().
  void PrepareMenu();
  // Carries out a menu command (numbered from 100 in item order).
  void RunCommand(int command);
  // A mouse event on the icon or its balloon; true when the menu should be shown now.
  bool OnMouse(int event);

  // A message from the main program (or the session); false when it is not one of ours.
  bool HandleMessage(const std::string& name, uint32_t wParam);

  // The 10-second duties, and the watch over a backup the tray has announced.
  void OnTimer();
  void RefreshTray();
  // A backup announced as started counts as ended without finishing when the backup lock is
  // found free on two ticks in a row without its end having been reported (a job ending
  // normally frees the lock just before it says how it ended).
  bool WatchingBackup() const { return watching_backup_; }

  bool LoggedIn() const { return logged_in_; }
  TBWScheduler& Scheduler() { return *scheduler_; }
  TTrayIconW& Icon() { return *icon_; }

  // Sets "BWStopMain" and waits the stop pause.
  void StopMain();

 private:
  void Count(const char* code);
  void OnTimerSteps();
  void WatchBackup();
  void BackupEnded();
  void ShowBackupProgress(uint32_t percent);
  // True when the schedule made a backup due (and BW was asked to run it).
  bool StartScheduledBackupIfDue();

  TTraySystem& system_;
  TBWSettings& settings_;
  uint64_t start_tick_ = 0;
  bool logged_in_ = false;
  bool interrupted_checked_ = false;
  bool quit_ = false;
  bool watching_backup_ = false;   // a backup was announced and has not said how it ended
  bool backup_lock_seen_free_ = false;
  bool progress_shown_ = false;    // the tip shows a running backup's figure
  bool told_backups_off_ = false;  // the log already says why the schedule starts nothing
  std::vector<TTrayMenuItem> menu_;
  std::unique_ptr<TTrayIconW> icon_;
  std::unique_ptr<TBWScheduler> scheduler_;
  std::unique_ptr<TGlobalEvent> stop_tray_;
};

// Replaces, ignoring case, "%HOMEPAGE%", "%HOMESEC%", "%LNG%" and "%TOKEN%" in a web address.
std::string ExpandWebLink(const std::string& text, const TBWSettings& settings);
// Trims the address and hands it to the browser, only when it is an http or https address with
// a host and without blanks or control characters (anything else, such as a file or a program,
// is refused). False when nothing was opened.
bool OpenWebLink(TTraySystem& system, const std::string& url);

// The tray's own ".old" copy left by an update: the program's path with ".old" appended (the
// programs carry no extension). Removed at start when present.
void DeleteOwnOldCopy(const std::string& programPath);
