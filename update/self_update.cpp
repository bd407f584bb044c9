/*
 * Runs the self-update. TBWUpdateThread takes an offer of "NAME=ADDRESS" lines and applies the
 * three-day rule and the user's answer. DownloadAll then fetches each package on a
 * TBWUpdateDownload thread, polls it, forwards a cancel and verifies the signature. Each file then
 * goes to InstallUpdateFile, and the tray is restarted. Globals hold the shared state:
 * gUpdateRunning allows one run per process, gPendingRestart records a ".new" copy, and gWindow,
 * set under gWindowLock, is the window runs report to, with a headless one standing in when it is
 * null.
 */
#include "update/self_update.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

#include "core/brand.h"
#include "core/date_time.h"
#include "core/dispatcher.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/ipc_names.h"
#include "core/log.h"
#include "core/message_box.h"
#include "core/named_objects.h"
#include "core/paths.h"
#include "core/programs.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "core/translate.h"
#include "core/updates.h"
#include "platform/file_system.h"
#include "platform/network_state.h"
#include "pluginhost/plugin_resources.h"
#include "pluginhost/plugin_system.h"
#include "support/http.h"
#include "support/stream_writer.h"
#include "update/archive.h"
#include "update/package_signature.h"
#include "update/usage_reports.h"

namespace {

std::atomic<bool> gPendingRestart{false};
std::atomic<bool> gUpdateRunning{false};
std::mutex gWindowLock;
TUpdateWindow* gWindow = nullptr;

// Compared with the difference of two TDateTime values, so the unit is days.
constexpr double kUpdateIntervalDays = 3.0;
constexpr std::chrono::milliseconds kPollStep(50);
constexpr std::chrono::milliseconds kMoveAsidePause(200);

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Host of "scheme://[user@]host[:port]/...", brackets of an IPv6 literal kept.
std::string HostOf(const std::string& rest) {
  // Example: "user@[::1]:8443/x" gives the authority "user@[::1]:8443", then "[::1]:8443" after
  // the last "@", then "[::1]"; "h.test:443/p" gives "h.test".
  std::string authority = rest.substr(0, rest.find_first_of("/?#"));
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  // An unclosed bracket makes find return npos, and npos + 1 wraps to 0, so the host comes out
  // empty.
  if (!authority.empty() && authority[0] == '[') return authority.substr(0, authority.find(']') + 1);
  return authority.substr(0, authority.find(':'));
}

// The host as HostOf gives it: an IPv6 literal keeps its brackets, a name any letter case.
bool IsLoopbackAuthority(std::string host) {
  // The brackets come off so that "[::1]" reaches the loopback test as "::1".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return platform::IsLoopbackHost(Lower(host));
}

void CopyTwice(const std::string& source, const std::string& target) {
  // A second copy follows a reported failure or a missing target. Its result is not checked here:
  // callers look at the target afterwards.
  if (!ForceCopy(source, target, true) || !platform::PathExists(target)) ForceCopy(source, target, true);
}

bool GetsRunBit(const std::string& target, bool plugin) {
  if (plugin) return true;
  std::string name = ExtractFileName(target);
  // Four characters are cut, the length of ".new", so a pending copy "BW.new" is judged by the
  // name "BW" it will take.
  if (ExtractFileExt(name) == kNewCopyExtension) name = name.substr(0, name.size() - 4);
  return name == ExtractFileName(MainProgramFile()) || name == ExtractFileName(TrayProgramFile());
}

THeadlessUpdateWindow& HeadlessWindow() {
  // A function-local static: made on first use, it exists once and outlives every run that falls
  // back to it.
  static THeadlessUpdateWindow window;
  return window;
}

WideString Caption() { return kBrandName; }

void ShowDownloadFailed() {
  ShowMessageBox(Caption(), Translate("UpdateFailed", u"Download failed!"), u"OK", 0, nullptr,
                 std::string(), WideString());
}

}  // namespace

bool UpdatePendingRestart() { return gPendingRestart; }
void SetUpdatePendingRestart(bool value) { gPendingRestart = value; }

bool IsAllowedUpdateAddress(const std::string& url) {
  const std::string lower = Lower(url);
  // Any blank or control byte refuses the address before the scheme is looked at.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7F) return false;
  if (lower.rfind("https://", 0) == 0) return !HostOf(url.substr(8)).empty();
  if (lower.rfind("http://", 0) == 0) return IsLoopbackAuthority(HostOf(url.substr(7)));
  return false;
}

std::string AddressFileName(const std::string& url) {
  // The query goes first: a "/" inside it is no part of the path.
  const std::string path = url.substr(0, url.find('?'));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string SignatureAddress(const std::string& url) {
  const size_t query = url.find('?');
  if (query == std::string::npos) return url + kSignatureSuffix;
  return url.substr(0, query) + kSignatureSuffix + url.substr(query);
}

std::string DurationText(int64_t seconds) {
  // Example: 3725 seconds gives 1 hour and 125 seconds left, so "1 h 2 min " (seconds shown only
  // without hours), trimmed to "1 h 2 min"; 125 gives "2 min 5 sec", 0 gives "0 sec".
  if (seconds < 0) seconds = 0;
  const int64_t hours = seconds / 3600;
  const int64_t rest = seconds % 3600;
  std::string text;
  if (hours > 0) text += std::to_string(hours) + " h ";
  if (rest / 60 > 0) text += std::to_string(rest / 60) + " min ";
  if (hours == 0) text += std::to_string(rest % 60) + " sec";
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

void THeadlessUpdateWindow::StartDownloads(int count) {
  installing_ = false;
  index_ = 0;
  count_ = count;
  bytes_ = 0;
  total_ = 0;
  cancelled_ = false;
}

void THeadlessUpdateWindow::NextItem() {
  ++index_;
  bytes_ = 0;
  total_ = 0;
  cancelled_ = false;
}

void THeadlessUpdateWindow::Progress(int64_t bytes, int64_t total) {
  bytes_ = bytes;
  total_ = total;
}

void THeadlessUpdateWindow::StartInstalling() {
  // The index restarts for the install pass; the count stays.
  installing_ = true;
  index_ = 0;
}

void SetUpdateWindow(TUpdateWindow* window) {
  std::lock_guard<std::mutex> guard(gWindowLock);
  gWindow = window;
}

TUpdateWindow& UpdateWindow() {
  std::lock_guard<std::mutex> guard(gWindowLock);
  return gWindow ? *gWindow : HeadlessWindow();
}

TInstallReport InstallUpdateFile(const std::string& path) {
  TInstallReport report;
  // A missing file gives an empty report that is not marked Refused.
  if (!platform::PathExists(path)) return report;
  const std::string updateFolder = UpdateFolder();
  std::vector<std::string> names;
  if (Lower(ExtractFileExt(path)) == ".cab") {
    TArchive archive;
    // The entries are deleted by name. After a failed Open, Close has already cleared the names,
    // so only a failed extraction removes anything.
    if (!archive.Open(path) || !archive.ExtractAll(updateFolder)) {
      LogError("Update cabinet " + ExtractFileName(path) + " refused: " + archive.Error());
      for (const auto& name : archive.Names()) ForceDelete(updateFolder + name);
      report.Refused = true;
      ForceDelete(path);
      return report;
    }
    names = archive.Names();
  } else {
    // A plain download is kept by its full path, which starts with "/", so the folder is not
    // prefixed below.
    names.push_back(path);
  }

  for (std::string name : names) {
    name = TrimBlanks(name);
    if (name.empty()) continue;
    // Cabinet entries are bare names, relative to the update folder.
    if (name[0] != '/') name = updateFolder + name;
    if (!platform::PathExists(name)) continue;
    // A plug-in needs both the extension and the marker; any other ".so" file goes to the
    // ProgramFolder.
    const bool plugin = ExtractFileExt(name) == kPluginFileExtension && IsPluginFile(name);
    std::string folder = ProgramFolder();
    if (plugin) {
      folder = PluginsFolder();
      ForceFolder(folder);
    }
    std::string target = folder + ExtractFileName(name);
    if (platform::OwnedByAnotherUser(target)) {
      // Installed by the system's package manager: replacing it here would fight the package.
      LogWarning("Update of " + target + " left to the package manager (not owned by this user)");
      report.LeftToPackages.push_back(target);
      ForceDelete(name);
      continue;
    }
    // The current file is renamed to its old copy rather than overwritten. An old copy left by an
    // earlier run is deleted first so the name is free. The rename's result is not read: the next
    // test sees whether it worked.
    const std::string old = OldCopyOf(target);
    bool oldNamed = false;
    if (platform::PathExists(target)) {
      ForceDelete(old);
      std::rename(target.c_str(), old.c_str());
      oldNamed = true;
      std::this_thread::sleep_for(kMoveAsidePause);
    }
    if (platform::PathExists(target)) {
      // Could not be moved aside: written beside it, installed by the completion run.
      target = NewCopyOf(target);
      ForceDelete(target);
      CopyTwice(name, target);
      if (platform::PathExists(target))
        ForceDelete(name);
      else
        ForceCopy(old, target, true);
      SetUpdatePendingRestart(true);
    } else {
      // Moved aside or never present: the new file takes the real name. If it does not land, the
      // old copy is put back when one was made.
      CopyTwice(name, target);
      if (platform::PathExists(target))
        ForceDelete(name);
      else if (oldNamed)
        ForceCopy(old, target, true);  // the previous version returns
    }
    if (platform::PathExists(target)) {
      // Every installed target gets a mode set: 0755 when GetsRunBit holds, 0644 otherwise.
      platform::SetFileMode(target, GetsRunBit(target, plugin) ? 0755 : 0644);
      report.Installed.push_back(target);
      LogInfo("Update installed " + target);
    }
    if (oldNamed) ForceDelete(old);
  }
  // The downloaded file is deleted whatever happened to its parts.
  ForceDelete(path);
  return report;
}

TBWUpdateDownload::TBWUpdateDownload(std::string url, TUpdateWindow& window, std::string localPath)
    : url_(std::move(url)), window_(window), localPath_(std::move(localPath)) {}

void TBWUpdateDownload::CancelRequest() {
  std::lock_guard<std::mutex> guard(requestLock_);
  // The lock pairs with Execute publishing and clearing request_, so a cancel never reaches a
  // request after Execute has let it go.
  if (request_) request_->Cancel();
}

bool TBWUpdateDownload::FinalStep(THTTPGet& request) {
  // Checked first: a cancelled or stopped download fails without its status being judged and
  // without a message.
  if (Terminated() || window_.Cancelled()) {
    request.Cancel();
    return false;
  }
  const int64_t announced = request.ContentLength;
  // Only an announced length is checked: an answer without one has nothing to compare with.
  const bool failed = request.ErrorCode != THTTPGet::kErrorNone || request.StatusCode != 200 ||
                      (announced > 0 && platform::FileSize(localPath_) != announced);
  if (failed) {
    LogWarning("Update download failed: " + url_ + " (status " + std::to_string(request.StatusCode) + ")");
    const bool wasVisible = window_.Visible();
    window_.Hide();
    // Only a window that was showing gets the failure message; a silent run fails quietly.
    if (wasVisible) ShowDownloadFailed();
    return false;
  }
  window_.DownloadSucceeded();
  return true;
}

void TBWUpdateDownload::Execute() {
  try {
    ForceDelete(localPath_);
    TFileWriter writer;
    // An unopenable file ends the download as done but unsuccessful.
    if (!writer.Open(localPath_)) {
      done_ = true;
      return;
    }
    THTTPGet request;
    try {
      request.SetURL(url_);
      request.Output = &writer;
      // Shared by the progress and completion callbacks, so a cancel is noticed whenever the
      // request reports.
      auto step = [this](THTTPGet& sender) {
        if (Terminated() || window_.Cancelled()) sender.Cancel();
      };
      request.OnProgress = [this, step](THTTPGet& sender, int64_t done, int64_t total) {
        window_.Progress(done, total);
        step(sender);
      };
      request.OnComplete = [step](THTTPGet& sender) { step(sender); };
      {
        // Published under the lock so CancelRequest can stop a stalled request; cleared before the
        // request leaves scope.
        std::lock_guard<std::mutex> guard(requestLock_);
        request_ = &request;
      }
      const bool result = request.Execute();
      {
        std::lock_guard<std::mutex> guard(requestLock_);
        request_ = nullptr;
      }
      // Closed before FinalStep so the size compared is that of the complete file on disk.
      writer.Close();
      if (!result) ForceDelete(localPath_);
      success_ = FinalStep(request);
      if (!success_) ForceDelete(localPath_);
    } catch (...) {
      BW_LOG_CAUGHT();
      writer.Close();
      ForceDelete(localPath_);
      success_ = false;
    }
  } catch (...) {
    BW_LOG_CAUGHT();
  }
  // Set after success_, so a poller that sees IsDone() true reads the final Success().
  done_ = true;
}

TBWUpdateThread::TBWUpdateThread(std::string offers, bool silent, bool forced)
    : silent_(silent && !forced), forced_(forced) {
  size_t start = 0;
  while (start < offers.size()) {
    // Splits on CR or LF. With "\r\n" the empty piece between the two is dropped by the blank
    // test. Kept lines are not trimmed.
    size_t end = offers.find_first_of("\r\n", start);
    if (end == std::string::npos) end = offers.size();
    const std::string line = offers.substr(start, end - start);
    if (!TrimBlanks(line).empty()) lines_.push_back(line);
    start = end + 1;
  }
}

void TBWUpdateThread::Execute() {
  TUpdateOutcome outcome = TUpdateOutcome::Failed;
  bool expected = false;
  // Only the first run in a process sets the flag; a second one returns Busy without touching it.
  if (!gUpdateRunning.compare_exchange_strong(expected, true)) {
    outcome_ = TUpdateOutcome::Busy;
    return;
  }
  try {
    if (forced_) {
      TGlobalMutex check(kMutexCheck);
      // A zero wait: a check held by another process makes this run Busy at once.
      if (check.Wait(0)) {
        outcome = Run();
        check.Release();
      } else {
        outcome = TUpdateOutcome::Busy;
      }
    } else {
      outcome = Run();
    }
  } catch (...) {
    BW_LOG_CAUGHT();
    outcome = TUpdateOutcome::Failed;
  }
  try {
    // In its own try block, so a failing window cannot skip the cleanup below or the reset of the
    // run flag.
    UpdateWindow().Hide();
  } catch (...) {
    BW_LOG_CAUGHT();
  }
  // Nothing downloaded outlives a run that did not install it. Only the files this run wrote
  // itself are touched: the offer is the service's text and never names a file to delete.
  for (const auto& local : downloaded_) {
    ForceDelete(local);
    ForceDelete(local + kSignatureSuffix);
  }
  gUpdateRunning = false;
  // Stored last, so a caller that sees an outcome other than NotRun knows this run's flag is
  // already cleared.
  outcome_ = outcome;
}

TUpdateOutcome TBWUpdateThread::Run() {
  TUpdateWindow& window = UpdateWindow();
  if (!forced_) {
    TDateTime last = 0;
    // An unreadable stamp counts as 0, far in the past, so the run goes on.
    if (!ReadDateTime(THive::CurrentUser, kAppKey, regname::kLastUpdate, last)) last = 0;
    // Example: last 98.5 and now 100.0 gives 1.5 days, TooSoon. fabs makes a stamp up to three
    // days in the future count as recent too.
    if (std::fabs(Now() - last) < kUpdateIntervalDays) return TUpdateOutcome::TooSoon;
  }
  // A window already showing means another run is using it.
  if (window.Visible()) return TUpdateOutcome::Busy;
  if (lines_.empty()) {
    if (forced_)
      ShowMessageBox(Caption(), Translate("UpdateNoVersion", u"There is no new version available."), u"OK", 0,
                     nullptr, std::string(), WideString());
    return TUpdateOutcome::NoOffer;
  }
  // Stamped before the question: a declined or failed offer is not taken up again for three days.
  WriteDateTime(THive::CurrentUser, kAppKey, regname::kLastUpdate, Now());
  if (!silent_) {
    const int answer = ShowMessageBox(
        Caption(),
        Translate("UpdateNewVersion",
                  u"A new version of %BRAND% has been released.|Click \"Yes\" to download a free upgrade."),
        Translate("Yes", u"Yes"), 0, nullptr, std::string(), Translate("No", u"No"));
    // Answer 1 is the first button, "Yes"; any other answer declines.
    if (answer != 1) return TUpdateOutcome::Declined;
  }
  window.StartDownloads(static_cast<int>(lines_.size()));
  // A silent run never shows the window, though StartDownloads has still reset its state.
  const bool visible = !silent_;
  if (visible) window.Show();

  const TUpdateOutcome downloaded = DownloadAll(window, visible);
  if (downloaded != TUpdateOutcome::Installed) return downloaded;

  window.StartInstalling();
  for (size_t i = 0; i < downloaded_.size(); ++i) {
    // The signature file goes first so only the package reaches the installer.
    ForceDelete(downloaded_[i] + kSignatureSuffix);
    reports_.push_back(InstallUpdateFile(downloaded_[i]));
    // Advanced between items, not after the last.
    if (i + 1 < downloaded_.size()) window.NextItem();
  }
  RestartTray();
  return TUpdateOutcome::Installed;
}

TUpdateOutcome TBWUpdateThread::DownloadAll(TUpdateWindow& window, bool visible) {
  const std::string folder = UpdateFolder();
  ForceFolder(folder);
  for (size_t i = 0; i < lines_.size(); ++i) {
    const size_t eq = lines_[i].find('=');
    // A line without "=" or with an empty address is skipped; the name before "=" is not used.
    const std::string url = eq == std::string::npos ? std::string() : TrimBlanks(lines_[i].substr(eq + 1));
    if (url.empty()) continue;
    const std::string fileName = AddressFileName(url);
    // Both checks come before any byte is fetched, so an address ending in "/" (empty file name)
    // is refused.
    if (!IsAllowedUpdateAddress(url) || !IsSafeEntryName(fileName)) {
      LogError("Update refused: not a secure address or not a plain file name: " + url);
      if (visible) ShowDownloadFailed();
      return TUpdateOutcome::Refused;
    }
    const std::string local = folder + fileName;
    // Noted before the download starts, so that whatever it leaves is cleared however the run ends.
    downloaded_.push_back(local);
    {
      auto download = MakeThread<TBWUpdateDownload>(url, window, local);
      while (!download->IsDone() && !Terminated()) {
        if (window.Cancelled()) download->CancelRequest();
        // Pumping keeps the calling thread's events running while the download proceeds on its own
        // thread.
        PumpOrSleep(kPollStep);
      }
      // A download still running means this thread was told to stop, so the download is stopped
      // too before the wait.
      if (!download->IsDone()) download->Terminate();
      download->WaitForEnd(std::chrono::hours(1));
      if (!download->Success()) return TUpdateOutcome::DownloadFailed;
    }
    // The detached signature: a package is kept only when the release key signed it.
    const std::string signature = local + kSignatureSuffix;
    THTTPSettings settings;
    settings.Clear();
    const THTTPTextResult sig = HttpGetText(SignatureAddress(url), &settings);
    bool signedWell = false;
    // The signature must arrive whole, with status 200 and exactly 64 bytes. It is written beside
    // the package, and both are then verified from disk.
    if (sig.Ok && sig.StatusCode == 200 && sig.Body.size() == 64) {
      ReplaceFileContents(signature, sig.Body);
      signedWell = VerifyPackageFile(local, signature);
    }
    if (!signedWell) {
      LogError("Update package " + fileName + " refused: missing or invalid release signature");
      ForceDelete(local);
      ForceDelete(signature);
      const bool wasVisible = window.Visible();
      window.Hide();
      if (wasVisible) ShowDownloadFailed();
      return TUpdateOutcome::BadSignature;
    }
    // Advanced between items, not after the last.
    if (i + 1 < lines_.size()) window.NextItem();
  }
  return TUpdateOutcome::Installed;
}

void TBWUpdateThread::RestartTray() {
  if (!TrayIsRunning()) return;
  SignalEvent(kEventStopTray, 100);
  // The tray holds its lock until it has ended; a new one starts only then.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTrayStopDeadlineMs);
  while (TrayIsRunning() && std::chrono::steady_clock::now() < deadline) PumpOrSleep(kPollStep);
  // The tray still runs after the deadline, so no second tray is started beside it.
  if (TrayIsRunning()) {
    LogWarning("The tray did not end after the update; it keeps its old version until it restarts");
    return;
  }
  StartTray();
}

void InstallUpdaterAsOfferHandler() {
  SetOfferHandler([](const std::string& offers, bool silent, bool wait) {
    // Waiting pumps the caller's events until the run ends; otherwise the thread frees itself.
    // Both start unforced runs.
    if (wait) {
      auto update = MakeThread<TBWUpdateThread>(offers, silent, false);
      while (!update->Ended()) PumpOrSleep(kPollStep);
    } else {
      StartFreeOnTerminate<TBWUpdateThread>(offers, silent, false);
    }
  });
}
