/*
 * Runs the tray's logic apart from any toolkit. TTrayIconW wraps an icon backend and keeps tip and
 * balloon texts within their length limits. TAppClass builds the menu from the login flag and the
 * job locks, and turns clicks, menu commands and messages from the main program into starts of the
 * main program, named events, balloons and tip text. On each timer tick it runs its duties in
 * priority order, with at most one start per tick. Its state lives partly in the current user's
 * registry key and partly in the settings it shares with TBWScheduler. The icon stays hidden until
 * Start, which also opens the stop event that ShouldQuit polls.
 */
#include "tray/tray_app.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "core/brand.h"
#include "core/ipc_names.h"
#include "core/named_objects.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "core/translate.h"
#include "core/user_track.h"
#include "platform/file_system.h"

namespace {

// Menu commands, numbered from 100 in item order (separators not counted).
constexpr int kFirstCommand = 100;

// The usage page of the tray and its command codes.
constexpr const char* kTrackPage = "T";

// A failed read gives an empty text, so a missing value compares like a cleared one.
std::string ReadUserText(const char* name) {
  std::string text;
  if (!ReadText(THive::CurrentUser, kAppKey, name, text)) text.clear();
  return text;
}

// A failed read gives 0, so a missing date lies far in the past and its duty counts as overdue.
TDateTime ReadUserDate(const char* name) {
  TDateTime value = 0;
  if (!ReadDateTime(THive::CurrentUser, kAppKey, name, value)) value = 0;
  return value;
}

std::string Lower(std::string text) {
  // The cast to unsigned char keeps bytes above 127 valid input for tolower.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string ReplaceNoCase(const std::string& text, const std::string& from, const std::string& to) {
  const std::string lowerText = Lower(text);
  const std::string lowerFrom = Lower(from);
  std::string out;
  size_t pos = 0;
  for (;;) {
    const size_t hit = lowerText.find(lowerFrom, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out += to;
    pos = hit + from.size();
  }
  out.append(text, pos, std::string::npos);
  return out;
}

WideString ReplaceCount(WideString text, uint32_t count) {
  const WideString marker = u"%COUNT%";
  const std::string digits = std::to_string(count);
  const WideString number(digits.begin(), digits.end());
  // The search resumes after the inserted number, so its digits are never searched again. Example:
  // "%COUNT% items" with 12 gives "12 items".
  for (size_t at = text.find(marker); at != WideString::npos; at = text.find(marker, at + number.size())) {
    text.replace(at, marker.size(), number);
  }
  return text;
}

WideString Cut(const WideString& text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  // Never leave half of a surrogate pair at the end.
  if (end > 0 && text[end - 1] >= 0xD800 && text[end - 1] <= 0xDBFF) --end;
  return text.substr(0, end);
}

}  // namespace

// ---- the icon ------------------------------------------------------------------------------------

TTrayIconW::TTrayIconW(TTrayIconBackend& backend, bool addNow, const WideString& tip)
    : backend_(backend), tip_(Cut(tip, kMaxTip)) {
  // With addNow false, the tip is only stored and the icon appears at the first Show.
  if (addNow) Show();
}

TTrayIconW::~TTrayIconW() {
  try {
    // Hide only calls the backend when the icon was added, and any exception is swallowed so the
    // destructor never throws.
    Hide();
  } catch (...) {
  }
}

void TTrayIconW::Show() {
  backend_.AddOrModify(tip_);
  added_ = true;
}

void TTrayIconW::Hide() {
  if (!added_) return;
  // Cleared before Remove, so a Remove that throws still leaves the icon marked hidden and it is
  // not removed twice.
  added_ = false;
  backend_.Remove();
}

void TTrayIconW::SetTip(const WideString& tip) {
  tip_ = Cut(tip, kMaxTip);
  // While the icon is hidden, the tip is only stored and is shown by the next Show.
  if (added_) backend_.AddOrModify(tip_);
}

void TTrayIconW::ShowBalloon(const WideString& title, const WideString& text, uint32_t timeoutMs,
                             TBalloonIcon icon) {
  if (!added_) return;
  // An empty title and text closes the current balloon; the backup-cancelled message uses this.
  if (title.empty() && text.empty()) {
    backend_.HideBalloon();
    return;
  }
  backend_.ShowBalloon(Cut(title, kMaxBalloonTitle), Cut(text, kMaxBalloonText), timeoutMs, icon);
}

// ---- web links -----------------------------------------------------------------------------------

std::string ExpandWebLink(const std::string& text, const TBWSettings& settings) {
  // The configured addresses end with '/', the patterns put one after the macro.
  std::string out = text;
  out = ReplaceNoCase(out, "%HOMEPAGE%/", settings.HomeUrl);
  out = ReplaceNoCase(out, "%HOMEPAGE%", settings.HomeUrl);
  out = ReplaceNoCase(out, "%HOMESEC%/", settings.HomeSecUrl);
  out = ReplaceNoCase(out, "%HOMESEC%", settings.HomeSecUrl);
  out = ReplaceNoCase(out, "%LNG%", GetLanguageSetting(false));
  // The token is read fresh at each call, so after a logout it expands to an empty text.
  out = ReplaceNoCase(out, "%TOKEN%", ReadUserText(regname::kLastToken));
  return out;
}

bool OpenWebLink(TTraySystem& system, const std::string& url) {
  const size_t first = url.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return false;
  // Trims the blanks at both ends; a URL made only of blanks was refused above.
  const std::string trimmed = url.substr(first, url.find_last_not_of(" \t\r\n") - first + 1);
  const std::string lower = Lower(trimmed);
  // A configured address comes from the registry or the service: open web pages with a host
  // only, never a local file or program through the desktop's opener, and nothing with blanks
  // or control characters that an opener might split or misread.
  size_t scheme = 0;
  if (lower.rfind("http://", 0) == 0) scheme = 7;
  if (lower.rfind("https://", 0) == 0) scheme = 8;
  const bool clean = std::none_of(trimmed.begin(), trimmed.end(),
                                  [](unsigned char c) { return c <= ' ' || c == 0x7F; });
  const bool host = scheme > 0 && scheme < trimmed.size() && trimmed[scheme] != '/';
  if (!host || !clean) {
    system.Log("Not a web address, not opened: " + trimmed);
    return false;
  }
  return system.OpenUrl(trimmed);
}

void DeleteOwnOldCopy(const std::string& programPath) {
  if (programPath.empty()) return;
  // Removes the file "<programPath>.old"; an empty path is skipped so nothing named just ".old" is
  // touched.
  platform::DeletePath(programPath + ".old");
}

// ---- the application ------------------------------------------------------------------------------

TAppClass::TAppClass(TTraySystem& system, TTrayIconBackend& icon, TBWSettings& settings)
    : system_(system), settings_(settings) {
  // The base for the tray's age in OnTimerSteps.
  start_tick_ = system_.TickMs();
  LoadLoginState();
  BuildMenu();
  // Created hidden; Start shows it.
  icon_ = std::make_unique<TTrayIconW>(icon, false, kBrandName);
  // Made last: its constructor already runs ComputeNext, which writes the registry and signals the
  // main program.
  scheduler_ = std::make_unique<TBWScheduler>(system_, settings_);
}

TAppClass::~TAppClass() {
  // Each part goes on its own, so one failing does not keep the others.
  try {
    scheduler_.reset();
  } catch (...) {
  }
  try {
    icon_.reset();
  } catch (...) {
  }
  try {
    stop_tray_.reset();
  } catch (...) {
  }
}

void TAppClass::Start() {
  icon_->Show();
  // Reset before the first ShouldQuit poll, so only a signal given after this point counts as a
  // stop request for this tray.
  stop_tray_ = std::make_unique<TGlobalEvent>(kEventStopTray);
  stop_tray_->Reset();
}

bool TAppClass::ShouldQuit() {
  // Wait(0) polls without blocking. Once quit_ is set, by this event or by the Exit command, it
  // stays set.
  if (!quit_ && stop_tray_ && stop_tray_->Wait(0)) quit_ = true;
  return quit_;
}

void TAppClass::Stop() { icon_->Hide(); }

void TAppClass::LoadLoginState() { logged_in_ = ReadUserText(regname::kUserLogged) == "1"; }

void TAppClass::BuildMenu() {
  // A lock that is not free means that job is running.
  const bool backupFree = system_.IsLockFree(kMutexBackup);
  const bool restoreFree = system_.IsLockFree(kMutexRestore);
  const bool jobRuns = !backupFree || !restoreFree;
  menu_.clear();
  int command = kFirstCommand;
  auto item = [&](const WideString& text, bool enabled) {
    // menu_ is empty only for the first item, so only the brand name is the default item. Items
    // are numbered 100 upward; separators get 0 and use no number.
    menu_.push_back({command++, text, enabled, menu_.empty()});
  };
  auto separator = [&] { menu_.push_back({0, WideString(), true, false}); };

  item(kBrandName, true);
  separator();
  if (logged_in_) {
    // One item that starts or cancels a backup, disabled while a restore runs.
    item(backupFree ? Translate("StartBackupNow", u"Start Backup Now") : Translate("CancelBackup", u"Cancel Backup"),
         restoreFree);
    item(Translate("OpenMyWebAcc", u"Open My Web Account"), true);
    // Logging in or out is disabled while either job runs.
    item(Translate("LogoutBW", u"Logout"), !jobRuns);
  } else {
    item(Translate("LoginBW", u"Log In"), !jobRuns);
  }
  separator();
  item(Translate("Exit", u"Exit"), true);
}

void TAppClass::Count(const char* code) { UserTrack().CountEvent(kTrackPage, code, false); }

void TAppClass::PrepareMenu() {
  // Reloaded at each click, so the menu follows changes the main program made to the settings, the
  // login flag or the locks.
  LoadSettings(settings_);
  UserTrack().SetTracking(settings_.TrackUser);
  LoadLoginState();
  BuildMenu();
  UserTrack().CountPageVisit(kTrackPage);
}

// Returns true only for the button presses, after the menu has been rebuilt.
bool TAppClass::OnMouse(int event) {
  switch (event) {
    case kMouseLeftDown:
    case kMouseRightDown:
      PrepareMenu();
      return true;
    case kMouseLeftDoubleClick:
    // A double click and a balloon click both start the main program with no arguments.
    case kBalloonClick:
      system_.StartMain({});
      return false;
    default:
      return false;
  }
}

void TAppClass::StopMain() { system_.SignalEvent(kEventStopMain, kStopSignalPauseMs); }

void TAppClass::RunCommand(int command) {
  const int index = command - kFirstCommand;
  // The items as built: logged in 100 name, 101 backup, 102 web account, 103 logout, 104 exit;
  // logged out 100 name, 101 log in, 102 exit.
  if (logged_in_) {
    switch (index) {
      case 0:
        Count("S");
        system_.StartMain({});
        break;
      case 1:
        // Decided again now: the job may have started or ended since the menu was built.
        if (system_.IsLockFree(kMutexBackup)) {
          Count("SB");
          system_.StartMain({"/BACKUP"});
        } else {
          Count("C");
          system_.SignalEvent(kEventBackupCancel, kSignalPauseMs);
        }
        break;
      case 2:
        Count("O");
        OpenWebLink(system_, ExpandWebLink(settings_.AccountUrl, settings_));
        break;
      case 3:
        Count("LO");
        WriteText(THive::CurrentUser, kAppKey, regname::kUserLogged, "0");
        WriteText(THive::CurrentUser, kAppKey, regname::kLastToken, "");
        // Clears the login flag and token first, so the rebuild below switches the menu to the
        // logged-out layout at once. A running main program is signalled to stop.
        if (!system_.IsLockFree(kMutexApp)) StopMain();
        LoadLoginState();
        BuildMenu();
        break;
      case 4:
        Count("X");
        icon_->Hide();
        // Exit hides the icon, tells the main program to stop, and sets quit_, so the next
        // ShouldQuit returns true.
        system_.SignalEvent(kEventStopMain, kSignalPauseMs);
        quit_ = true;
        break;
      default:
        break;
    }
  } else {
    switch (index) {
      case 0:
        Count("S");
        system_.StartMain({});
        break;
      case 1:
        Count("LI");
        // A running main program is signalled to stop before the new start.
        if (!system_.IsLockFree(kMutexApp)) StopMain();
        system_.StartMain({});
        break;
      case 2:
        Count("X");
        icon_->Hide();
        system_.SignalEvent(kEventStopMain, kSignalPauseMs);
        quit_ = true;
        break;
      default:
        break;
    }
  }
}

bool TAppClass::HandleMessage(const std::string& name, uint32_t wParam) {
  const WideString product = kBrandName;
  constexpr TBalloonIcon kInfo = TBalloonIcon::Info;
  if (name == kMsgFirstBackupStarted || name == kMsgBackupStarted) {
    // Whatever happens to it now, the user is told how it ended.
    watching_backup_ = true;
    backup_lock_seen_free_ = false;
  }
  if (name == kMsgFirstBackupStarted) {
    icon_->ShowBalloon(Translate("FirstBackupStarted", u"%BRAND% initial backup is in progress."),
                       Translate("FirstBackupStartedInfo",
                                 u"Please keep in mind that initial backup may take days or even weeks to "
                                 u"complete.|Future backups of your system will take only a few minutes.|You "
                                 u"can continue to operate your computer normally while the initial backup is "
                                 u"being completed."),
                       20000, kInfo);
  } else if (name == kMsgBackupStarted) {
    icon_->ShowBalloon(product, Translate("BackupHasStarted", u"Backup has started"), 5000, kInfo);
  } else if (name == kMsgBackupProgress) {
    ShowBackupProgress(wParam);
  } else if (name == kMsgBackupItemsAdded || name == kMsgBackupItemsRemoved) {
    // wParam arrives unsigned; the count is a signed number, so the top half means "none".
    const int32_t count = static_cast<int32_t>(wParam);
    if (count > 0) {
      const bool added = name == kMsgBackupItemsAdded;
      WideString text;
      if (count == 1) {
        text = added ? Translate("BackupOneNewItemAdded",
                                 u"One new item has been added to the backup queue. It will be processed on the next backup.")
                     : Translate("BackupOneItemRemoved", u"You have selected one item to be removed from backup.");
      } else {
        text = added ? Translate("BackupMoreNewItemsAdded",
                                 u"%COUNT% new items have been added to the backup queue. They will be processed on "
                                 u"the next backup.")
                     : Translate("BackupMoreItemsRemoved", u"You have selected %COUNT% items to be removed from backup.");
        text = ReplaceCount(text, static_cast<uint32_t>(count));
      }
      icon_->ShowBalloon(product, text, 3000, kInfo);
    }
  } else if (name == kMsgBackupEnded) {
    BackupEnded();
    icon_->ShowBalloon(product, Translate("BackupHasBeenCompleted", u"Backup has been completed"), 10000, kInfo);
  } else if (name == kMsgBackupEndedWithErrors) {
    BackupEnded();
    icon_->ShowBalloon(product, Translate("BackupHasBeenCompletedWithErrors", u"Backup has been completed with errors"),
                       10000, TBalloonIcon::Warning);
  } else if (name == kMsgRestoreEnded) {
    icon_->ShowBalloon(product, Translate("RestoreHasBeenCompleted", u"Restore has been completed"), 10000, kInfo);
  } else if (name == kMsgRestoreEndedWithErrors) {
    icon_->ShowBalloon(product, Translate("RestoreHasBeenCompletedWithErrors", u"Restore has been completed with errors"),
                       10000, TBalloonIcon::Warning);
  } else if (name == kMsgBackupCancelled) {
    BackupEnded();
    // An empty title and text make TTrayIconW close the balloon showing.
    icon_->ShowBalloon(WideString(), WideString(), 1, TBalloonIcon::None);
  } else if (name == kMsgRefreshTray) {
    RefreshTray();
  } else {
    return false;
  }
  return true;
}

void TAppClass::ShowBackupProgress(uint32_t percent) {
  // Clamped to 100: a wParam of 150 shows "100%". Only the first %PERCENT% in the text is
  // replaced.
  const std::string figure = std::to_string(std::min<uint32_t>(percent, 100)) + "%";
  WideString tip = Translate("TrayBackupProgress", u"%BRAND% - backing up: %PERCENT% done");
  const WideString marker = u"%PERCENT%";
  const size_t at = tip.find(marker);
  if (at != WideString::npos) tip.replace(at, marker.size(), WideString(figure.begin(), figure.end()));
  progress_shown_ = true;
  // A progress report proves the job is alive, so the lock watch starts over.
  backup_lock_seen_free_ = false;
  icon_->SetTip(tip);
}

void TAppClass::BackupEnded() {
  watching_backup_ = false;
  backup_lock_seen_free_ = false;
  // The tip is restored only when progress had changed it.
  if (progress_shown_) {
    progress_shown_ = false;
    icon_->SetTip(kBrandName);
  }
}

// A watched backup is taken as ended only when its lock is found free on two ticks in a row. An
// end message arriving between them calls BackupEnded, and the warning is skipped.
void TAppClass::WatchBackup() {
  if (!watching_backup_ && !progress_shown_) return;
  if (!system_.IsLockFree(kMutexBackup)) {
    backup_lock_seen_free_ = false;
    return;
  }
  if (!backup_lock_seen_free_) {
    // Free once: the job may be saying how it ended right now.
    backup_lock_seen_free_ = true;
    return;
  }
  // When only progress was shown, without a start message, the tip is restored silently.
  const bool unfinished = watching_backup_;
  BackupEnded();
  if (!unfinished) return;
  system_.Log("The backup that had started ended without finishing (no end was reported)");
  icon_->ShowBalloon(kBrandName,
                     Translate("BackupDidNotFinish",
                               u"The backup stopped before it was finished. It will go on with the next backup."),
                     10000, TBalloonIcon::Warning);
}

void TAppClass::RefreshTray() {
  LoadSettings(settings_);
  UserTrack().SetTracking(settings_.TrackUser);
  LoadLoginState();
  BuildMenu();
  // Recomputed because the reloaded settings may carry a new schedule.
  scheduler_->ComputeNext();
}

bool TAppClass::StartScheduledBackupIfDue() {
  // Asked only while backups are on: a start the schedule made while they were off would be
  // taken as done, and a set time passed that way would not be made up once they are on.
  if (ReadUserText(regname::kScheduleEnabled) != "1") {
    if (!told_backups_off_) {
      told_backups_off_ = true;
      system_.Log("Backups are switched off (SCHEDULE_ENABLED is not 1): the schedule starts none");
    }
    return false;
  }
  // Cleared so that backups switched off again are logged once more.
  told_backups_off_ = false;
  if (!scheduler_->IsDue()) return false;
  // Returns true even when the start failed, so the tick does nothing more this time.
  if (system_.StartMain({"/SCHEDULED_BACKUP"})) {
    system_.Log("A scheduled backup is due: BW started with /SCHEDULED_BACKUP");
  } else {
    system_.Log("A scheduled backup is due, but BW could not be started");
  }
  return true;
}

void TAppClass::OnTimer() {
  // Any exception is logged and dropped, so one failing tick does not stop the later ones.
  try {
    OnTimerSteps();
  } catch (const std::exception& e) {
    system_.Log(std::string("Tray tick failed: ") + e.what());
  } catch (...) {
    system_.Log("Tray tick failed");
  }
}

void TAppClass::OnTimerSteps() {
  // The tray's age from the monotonic tick: a wall clock set back must not hold the duties off.
  const uint64_t age = system_.TickMs() - start_tick_;
  const TDateTime now = system_.Now();
  auto farFromNow = [&](const char* name, double days) {
    // Uses the absolute difference, so a date in the future also counts as far from now; a missing
    // date reads as 0 and is always far.
    return std::fabs(now - ReadUserDate(name)) > days;
  };

  WatchBackup();

  // 1. The daily re-login.
  if (age > kReloginAgeMs && farFromNow(regname::kLastSuccessLogin, 1) &&
      now - ReadUserDate(regname::kLastSuccessLoginCheck) > 5.0 / 1440.0) {
    WriteDateTime(THive::CurrentUser, kAppKey, regname::kLastSuccessLoginCheck, now);
    system_.StartMain({"/AUTHHIT"});
    return;
  }

  // 2. The other duties, only while no main program runs.
  if (age <= kDutiesAgeMs || !system_.IsLockFree(kMutexApp)) return;
  if (farFromNow(regname::kLastCheck, 1)) {
    system_.StartMain({"/CHECK"});  // the main program stamps LAST_CHECK itself
    return;
  }
  if (farFromNow(regname::kLastBubble, 1)) {
    // Stamped before the start, so a start that fails is not retried until a day later.
    WriteDateTime(THive::CurrentUser, kAppKey, regname::kLastBubble, now);
    system_.StartMain({"/BUBBLE"});
    return;
  }
  if (!system_.IsLockFree(kMutexRestore) || !system_.IsLockFree(kMutexBackup)) return;
  if (ReadUserText(regname::kUserLogged) != "1") return;

  // Checked once per tray run: both a set id and a job id still stored means a backup was left
  // unfinished, and it is resumed.
  if (!interrupted_checked_) {
    interrupted_checked_ = true;
    if (!ReadUserText(regname::kBackupSetId).empty() && !ReadUserText(regname::kBackupJobId).empty()) {
      system_.StartMain({"/SCHEDULED_BACKUP"});
      return;
    }
  }

  if (StartScheduledBackupIfDue()) return;

  // Checked every half day; the stamp is written before the start whatever the outcome.
  if (farFromNow(regname::kLastCheckRenew, 0.5)) {
    WriteDateTime(THive::CurrentUser, kAppKey, regname::kLastCheckRenew, now);
    if (RenewLimitActive(now)) {
      system_.StartMain({"/SCHEDULED_BACKUP", "/RENEW"});
    } else {
      system_.StartMain({"/CHECK_RENEW"});
    }
  }
}
