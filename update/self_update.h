#pragma once
// The self-update: an offer of the daily report (lines "NAME=ADDRESS") is asked about (unless
// silent), every package is downloaded into the UpdateFolder and checked against its detached
// release signature, and only when all of them arrived whole and signed are they installed:
// cabinets unpacked, program files into the ProgramFolder, plug-ins into the PluginsFolder. A file
// that cannot be moved aside is written as its ".new" copy and the check restarts through it.
// At the end a running tray is stopped and started again so that it runs its new version.
//
// Network rules: an address must be HTTPS, or HTTP to a loopback host (tests, a local service).
// A package without a valid signature is deleted and reported, never unpacked or installed.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/threads.h"

// Process-wide: some file of an update could only be written as its ".new" copy.
bool UpdatePendingRestart();
void SetUpdatePendingRestart(bool value);

// "https://..." with a host, or "http://" to 127.0.0.0/8, [::1] or localhost.
bool IsAllowedUpdateAddress(const std::string& url);
// The file name of the address's path: the query cut off, then the text after the last "/".
std::string AddressFileName(const std::string& url);
// The signature's address: ".sig" appended to the address's path (before any "?").
std::string SignatureAddress(const std::string& url);

// "2 min 5 sec", "1 h 2 min", "0 sec".
std::string DurationText(int64_t seconds);

// The update window's operations as the update thread uses them. A window implementation hands
// each to the window thread; without one the headless state below stands in, never shown.
class TUpdateWindow {
 public:
  virtual ~TUpdateWindow() = default;
  virtual bool Visible() = 0;
  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual void StartDownloads(int count) = 0;
  virtual void NextItem() = 0;
  // Bytes so far and total (0: unknown) of the running download.
  virtual void Progress(int64_t bytes, int64_t total) = 0;
  // A download ended well: the time-left and rate values become "-".
  virtual void DownloadSucceeded() = 0;
  virtual void StartInstalling() = 0;
  // Set when the user cancelled (closing the window cancels too); read by the download thread.
  virtual bool Cancelled() = 0;
};

// The window's state without drawing: what a window shows, and what tests look at.
class THeadlessUpdateWindow : public TUpdateWindow {
 public:
  bool Visible() override { return visible_; }
  void Show() override { visible_ = true; }
  void Hide() override { visible_ = false; }
  void StartDownloads(int count) override;
  void NextItem() override;
  void Progress(int64_t bytes, int64_t total) override;
  void DownloadSucceeded() override {}
  void StartInstalling() override;
  bool Cancelled() override { return cancelled_; }
  // The Cancel button, and closing the window.
  void Cancel() {
    cancelled_ = true;
    visible_ = false;
  }

  int Index() const { return index_; }
  int Count() const { return count_; }
  int64_t Bytes() const { return bytes_; }
  int64_t Total() const { return total_; }
  bool Installing() const { return installing_; }

 private:
  std::atomic<bool> visible_{false};
  std::atomic<bool> cancelled_{false};
  std::atomic<int> index_{0};
  std::atomic<int> count_{0};
  std::atomic<int64_t> bytes_{0};
  std::atomic<int64_t> total_{0};
  std::atomic<bool> installing_{false};
};

// The window the updates of this process use; null restores the headless one.
void SetUpdateWindow(TUpdateWindow* window);
TUpdateWindow& UpdateWindow();

// What installing one downloaded file did.
struct TInstallReport {
  std::vector<std::string> Installed;        // targets written (".new" copies included)
  std::vector<std::string> LeftToPackages;   // targets owned by another user: not replaced
  bool Refused = false;                      // a cabinet that could not be read or was unsafe
};

// Installs the downloaded file `path` (a program file, a plug-in or a cabinet of them) and
// deletes it. Plug-ins (".so" files carrying the plug-in marker) go to the PluginsFolder,
// everything else to the ProgramFolder. BW, BWTray and plug-ins get the run bit (0755); other
// files keep the mode they were written with.
TInstallReport InstallUpdateFile(const std::string& path);

class TBWUpdateDownload : public TPlatformThread {
 public:
  TBWUpdateDownload(std::string url, TUpdateWindow& window, std::string localPath);

  bool IsDone() const { return done_; }
  bool Success() const { return success_; }
  // Stops the running request from another thread (a cancel during a stall, when no progress
  // report comes to notice it).
  void CancelRequest();

 protected:
  void Execute() override;

 private:
  bool FinalStep(class THTTPGet& request);

  std::string url_;
  TUpdateWindow& window_;
  std::string localPath_;
  std::mutex requestLock_;
  class THTTPGet* request_ = nullptr;  // while it runs
  std::atomic<bool> done_{false};
  std::atomic<bool> success_{false};
};

// How an update run ended (for the caller's log and for tests).
enum class TUpdateOutcome {
  NotRun,          // still running, or never started
  TooSoon,         // within three days of LAST_UPDATE
  Busy,            // another update runs in this process or another
  NoOffer,
  Declined,
  Refused,         // an address that is not HTTPS (nor HTTP to this machine), or a bad file name
  DownloadFailed,  // failed, cancelled, stalled or of the wrong length
  BadSignature,    // unsigned or not signed by the release key: deleted, never unpacked
  Installed,
  Failed,          // an unexpected error
};

class TBWUpdateThread : public TPlatformThread {
 public:
  // `offers`: lines "NAME=ADDRESS". `forced` (a check the user asked for): no three-day rule,
  // no silent mode, an empty offer is reported. A forced run takes "BW.Check" itself; the daily
  // check that starts an unforced one already holds it.
  TBWUpdateThread(std::string offers, bool silent, bool forced);

  TUpdateOutcome Outcome() const { return outcome_; }
  // The files this run downloaded into the UpdateFolder, in the offer's order; the only files
  // it installs and the only files it deletes.
  const std::vector<std::string>& Downloaded() const { return downloaded_; }
  const std::vector<TInstallReport>& Reports() const { return reports_; }

 protected:
  void Execute() override;

 private:
  TUpdateOutcome Run();
  TUpdateOutcome DownloadAll(TUpdateWindow& window, bool visible);
  void RestartTray();

  std::vector<std::string> lines_;       // the offer as the service sent it
  std::vector<std::string> downloaded_;  // UpdateFolder + a plain file name each
  bool silent_;
  bool forced_;
  std::atomic<TUpdateOutcome> outcome_{TUpdateOutcome::NotRun};
  std::vector<TInstallReport> reports_;
};

// Makes the daily report hand its offers to the updater (a report waited for by its caller
// waits for the update too).
void InstallUpdaterAsOfferHandler();

// How long the tray is given to end after "BWStopTray" before a new one is started.
inline constexpr uint32_t kTrayStopDeadlineMs = 15000;
