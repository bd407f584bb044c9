/*
 * The full backup job: the constructor turns every selected library item into server paths (a
 * folder into the files below it), and Run then checks those files and uploads or updates the ones
 * that need it, asks the plug-in libraries for their files and runs the same file phase over
 * those, and ends the job on the service. The check list and the upload list are changed only by
 * the job thread, under lists_lock_ so the window can copy them meanwhile. Run prepares the
 * plug-ins, takes the global backup mutex, runs the phases and always ends through Finish, which
 * closes plug-ins, releases the mutex and tells the tray. A count-only job only checks and fills
 * the upload list, which CountPendingFiles reads.
 */
#include "backup/backup_thread.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <iterator>
#include <thread>

#include "core/log.h"
#include "core/dispatcher.h"
#include "core/named_objects.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "core/settings.h"
#include "core/translate.h"
#include "pluginhost/plugin_progress.h"
#include "pluginhost/plugin_system.h"
#include "selection/libraries.h"
#include "selection/path_macros.h"
#include "selection/scanner.h"
#include "server/bw_server.h"
#include "server/upload_progress.h"

namespace {

using Clock = std::chrono::steady_clock;
// The cached contents are saved at most once per this interval during the upload rounds.
constexpr auto kCacheSaveInterval = std::chrono::milliseconds(5000);
// Pause between tries of the global backup mutex while another holder has it.
constexpr auto kMutexTryPause = std::chrono::milliseconds(20);

WideString ErrorBackupFiles() { return Translate(kTextErrorBackupFiles, kDefaultErrorBackupFiles); }
WideString ErrorBackupFile() { return Translate(kTextErrorBackupFile, kDefaultErrorBackupFile); }

// Null when there is no plug-in system or no plug-in carries the library's id.
TPlugin* PluginOf(const TLibrary& library) {
  TPluginSystem* system = PluginSystem();
  return system ? system->FindByName(platform::Utf8ToWide(library.Id)) : nullptr;
}

// The stored backup size, or 0 when the value is missing or std::stoll rejects its text.
int64_t StoredBackupSize() {
  std::string text;
  if (!ReadText(THive::CurrentUser, kAppKey, regname::kBackupSize, text)) return 0;
  try {
    return std::stoll(text);
  } catch (...) {
    return 0;
  }
}

}  // namespace

// The receiver of a plug-in's progress while the job calls it.
class TBackupPluginProgress : public TPluginProgressSink {
 public:
  explicit TBackupPluginProgress(TBWBackupThread& job) : job_(job) {}
  void Reset() { previous_ = 0; }
  // Adds the share of one item's kPluginItemUnits covered since the last call: with total 200,
  // previous 50 and done 150, half the units are added. Reset sets previous to 0 for each file; a
  // zero total only records `done`.
  void PluginProgress(uint32_t done, uint32_t total) override {
    if (total > 0) {
      const double part = (static_cast<double>(done) - static_cast<double>(previous_)) /
                          static_cast<double>(total) * static_cast<double>(kPluginItemUnits);
      job_.done_ += std::llround(part);
    }
    previous_ = done;
    // Reports the progress and holds here while the job is paused.
    job_.CheckContinue();
  }
  bool PluginStopping() override { return job_.Terminated(); }

 private:
  TBWBackupThread& job_;
  uint32_t previous_ = 0;
};

// A count-only job keeps its log in memory only, so the last real backup's log file stays.
TBWBackupThread::TBWBackupThread(TBWServer& session, TLibraries& libraries, bool countOnly,
                                 TOnDone onDone, TBackupOptions options)
    : TBackupJobBase(session, std::move(onDone), std::move(options)), count_only_(countOnly),
      libraries_(libraries), log_(!countOnly), last_cache_save_(Clock::now()) {
  for (int i = 0; i < libraries.Count(); ++i) {
    const TLibrary& library = libraries.Item(i);
    for (const auto& item : library.Items.Items()) {
      if (!item.second || !item.second->Selected) continue;
      if (item.second->Folder) {
        folders_.insert(ToServerPath(library.Id, item.first));
        // A folder may hold very many files: each local path becomes its server path where it
        // stands, and the first folder's list becomes the check list, so the paths of a large
        // folder are never held twice.
        std::vector<WideString> files = FilesBelow(item.first, Files());
        for (WideString& file : files) file = ToServerPath(library.Id, file);
        if (check_.empty()) {
          check_ = std::move(files);
        } else {
          check_.insert(check_.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
        }
      } else {
        check_.push_back(ToServerPath(library.Id, item.first));
      }
    }
  }
  // One work unit per file until the check knows its size (CountNewEntry, CountUnchanged).
  total_ = static_cast<int64_t>(check_.size());
}

TBWBackupThread::~TBWBackupThread() {
  // The thread has ended here (the owner's pointer waits for it).
  if (!count_only_) log_.Line(u"[END]", true);
  DropUploadEntries();
}

void TBWBackupThread::DropUploadEntries() {
  std::lock_guard<std::mutex> hold(lists_lock_);
  uploads_.clear();
}

// DoDone and Finish skip their announcements and the end check when the program exits.
void TBWBackupThread::StopForExit() {
  stop_for_exit_ = true;
  Terminate();
}

std::vector<WideString> TBWBackupThread::CheckList() const {
  std::lock_guard<std::mutex> hold(lists_lock_);
  return check_;
}
std::vector<WideString> TBWBackupThread::FolderList() const {
  std::lock_guard<std::mutex> hold(lists_lock_);
  return std::vector<WideString>(folders_.begin(), folders_.end());
}
std::vector<WideString> TBWBackupThread::UploadList() const {
  std::lock_guard<std::mutex> hold(lists_lock_);
  std::vector<WideString> out;
  for (const TUploadEntry& entry : uploads_) out.push_back(entry.Path);
  return out;
}
size_t TBWBackupThread::PendingFileCount() const {
  std::lock_guard<std::mutex> hold(lists_lock_);
  return uploads_.size();
}

bool TBWBackupThread::IsSelectedFolder(const WideString& serverPath) const {
  return folders_.count(serverPath) != 0;
}

void TBWBackupThread::LogLine(const WideString& text, bool force) { log_.Line(text, force); }

// Window thread. An abandoned job skips the base completion but still runs the end check.
void TBWBackupThread::DoDone() {
  if (stop_for_exit_ || count_only_) return;
  if (!abandoned_) TBWThread::DoDone();
  EndCheck();
}

void TBWBackupThread::ReportAccountState() {
  if (!abandoned_) TBWThread::ReportAccountState();
}

void TBWBackupThread::AskRetry() {
  if (!abandoned_) TBackupJobBase::AskRetry();
}

void TBWBackupThread::EndCheck() {
  // Window thread (DoDone). A hidden backup that leaves nothing to show ends the program.
  TJobHost& host = Host();
  if (ErrorListEmpty() && ErrorText().empty() && host.MainWindowHidden()) host.EndProgram();
}

void TBWBackupThread::AnnounceStart() {
  // exchange makes the start announced once per job, whichever call comes first.
  if (count_only_ || announced_.exchange(true)) return;
  if (LowPriority() && !RenewLimitActive()) {
    Notice(Session().StorageUsed() != 0 ? kMsgBackupStarted : kMsgFirstBackupStarted);
  }
}

void TBWBackupThread::CancelFromService() {
  bool cancelled = false;
  try {
    // Exceptions thrown on the window thread are logged, and the job then cancels itself.
    RunOnMainThread([&] { cancelled = Host().CancelJob(TJobKind::Backup); });
  } catch (...) {
    BW_LOG_CAUGHT();
  }
  // Without a window to cancel it, the job cancels itself the same way.
  if (!cancelled) AbandonJob();
}

void TBWBackupThread::CountNewEntry(int64_t size) {
  // The file's one unit is already in total_, so it grows by size plus allowance less one: size
  // 1000 adds 999 plus kFileAllowance.
  total_ += size + kFileAllowance - 1;
  bytes_pending_ += size;
}

void TBWBackupThread::CountUnchanged(int64_t size) {
  // An unchanged file gives back its unit and counts as confirmed at once.
  total_ -= 1;
  files_confirmed_ += 1;
  bytes_confirmed_ += size;
}

void TBWBackupThread::SaveContentsIfDue() {
  if (Clock::now() - last_cache_save_ > kCacheSaveInterval) {
    Session().SaveCachedContents();
    last_cache_save_ = Clock::now();
  }
}

void TBWBackupThread::CheckRound() {
  // From the last entry to the first, so erasing entry i never moves an entry not yet checked.
  for (size_t i = check_.size(); i-- > 0 && !Terminated();) {
    LoopPause();
    // Copied, as the entry may be erased below.
    const WideString path = check_[i];
    PlanDigestsAhead(check_, i);
    try {
      std::unique_ptr<TBWBackupFileInfo> entry;
      // An undecided entry stays in the check list for the next round; one that threw keeps its
      // place with an error recorded.
      if (CheckItem(path, entry)) {
        ClearError(path);
        // Only the job thread changes the list; the lock keeps the window's copies consistent.
        std::lock_guard<std::mutex> hold(lists_lock_);
        if (entry) uploads_.push_back(TUploadEntry{path, std::move(entry)});
        check_.erase(check_.begin() + static_cast<std::ptrdiff_t>(i));
      }
    } catch (const std::exception& e) {
      RecordError(path, platform::Utf8ToWide(e.what()));
    }
    files_pending_ = static_cast<int32_t>(PendingFileCount());
  }
}

void TBWBackupThread::ProcessRound() {
  // The next two files' digests are read while the current one uploads. Entries below the
  // current one stay where they are: only the current entry is ever removed.
  constexpr size_t kAhead = 2;
  // `planned` is the lowest index already planned. With 5 entries: at i=4 entries 3 and 2 are
  // planned, at i=3 entry 1, at i=2 entry 0, so each entry is planned once and at most two ahead.
  size_t planned = uploads_.size();
  for (size_t i = uploads_.size(); i-- > 0 && !Terminated();) {
    planned = std::min(planned, i);
    while (planned > 0 && i - (planned - 1) <= kAhead) {
      --planned;
      PlanUploadDigestAhead(uploads_[planned].Path, *uploads_[planned].Info);
    }
    const WideString path = uploads_[i].Path;
    TBWBackupFileInfo& info = *uploads_[i].Info;
    try {
      for (;;) {
        if (LowPriority()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The upload position before this try lets RetryItem see whether the service confirmed
        // more of it.
        const int64_t confirmedBefore = Session().UploadRecord().Position;
        // Success moves the file's counts from pending to confirmed and removes only this entry.
        if (ProcessItem(path, info)) {
          ItemProcessed();
          files_pending_ -= 1;
          bytes_pending_ -= info.Size;
          files_confirmed_ += 1;
          bytes_confirmed_ += info.Size;
          ClearError(path);
          std::lock_guard<std::mutex> hold(lists_lock_);
          uploads_.erase(uploads_.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        }
        // A file not retried stays in the list for the next round.
        if (!RetryItem(confirmedBefore)) break;
      }
    } catch (const std::exception& e) {
      RecordError(path, platform::Utf8ToWide(e.what()));
    }
    // Runs after every entry, processed or not, so a long round keeps the cached contents current.
    SaveContentsIfDue();
  }
}

void TBWBackupThread::FilePhase() {
  // At most four rounds; each works again on the entries the rounds before left undecided or
  // unprocessed.
  for (int round = 0; round < 4; ++round) {
    if ((check_.empty() && uploads_.empty()) || Terminated()) break;
    CheckRound();
    // The saved size is never below what was stored before, even when fewer bytes are pending.
    Session().SaveBackupSize(std::max<int64_t>(StoredBackupSize(), bytes_pending_));
    if (Terminated()) break;
    // An upload broken off earlier goes first, so it continues where it stopped.
    const WideString interrupted = Session().UploadRecord().Path;
    if (!interrupted.empty()) {
      std::lock_guard<std::mutex> hold(lists_lock_);
      auto found = std::find_if(uploads_.begin(), uploads_.end(),
                                [&](const TUploadEntry& e) { return e.Path == interrupted; });
      // Rotated to the end of the list, the interrupted file is the first ProcessRound takes; the
      // others keep their order.
      if (found != uploads_.end()) std::rotate(found, found + 1, uploads_.end());
    }
    ProcessRound();
  }
}

// Initialises each selected plug-in library and asks for its file totals; libraries that
// initialise and answer go into plugin_libraries_ for the plug-in phase and ClosePlugins. Returns
// the count of the last library that gave one, not the sum.
int32_t TBWBackupThread::PreparePlugins() {
  int32_t lastCount = 0;
  for (int i = 0; i < libraries_.Count(); ++i) {
    TLibrary& library = libraries_.Item(i);
    if (!library.Plugin || library.State == TSelectionState::None) continue;
    TPlugin* plugin = PluginOf(library);
    if (!plugin) continue;
    preparing_ = true;
    SetStatusText(library.InitInfo());
    if (!CheckContinue()) break;
    void* parent = nullptr;
    try {
      RunOnMainThread([&] { parent = Host().MainWindowHandle(); });
    } catch (...) {
      BW_LOG_CAUGHT();
    }
    WideString file;
    plugin->Init(parent, BW_PLUGIN_MODE_BACKUP, &file);
    platform::TFileInfo present;
    // A file the plug-in names but that is missing is handed to RestorePluginFile when one was
    // given.
    if (!file.empty() && !Files().GetInfo(platform::WideToUtf8(file), present) &&
        Options().RestorePluginFile) {
      Options().RestorePluginFile(file, library.Id);
    }
    if (!plugin->Initialised()) {
      RecordError(library.Caption(), ErrorBackupFiles());
      continue;
    }
    plugin->CallFunction(BW_PLUGIN_CMD_SHOW_PREBACKUPSETTINGS);
    if (plugin->GetFilesInfo() != 0) {
      RecordError(library.Caption(), ErrorBackupFiles());
      // Only this failure uninitialises the plug-in here; an uninitialised one is never kept.
      plugin->UnInit(BW_PLUGIN_MODE_BACKUP, nullptr);
      continue;
    }
    plugin_libraries_.push_back(&library);
    const int32_t count = plugin->FilesCount();
    if (count >= 0) {
      lastCount = count;
      const int64_t size = plugin->FilesSize();
      try {
        RunOnMainThread([&] {
          // The size goes in two 32-bit halves: 0x100000005 gives low 5 and high 1.
          library.SetPluginTotals(count, static_cast<int32_t>(size & 0xFFFFFFFF),
                                  static_cast<int32_t>(size >> 32));
          Host().RefreshLibraryView();
        });
      } catch (...) {
        BW_LOG_CAUGHT();
      }
      // plugin_total_ gives each plug-in file kPluginItemUnits work units for the plug-in phase's
      // progress.
      if (count > 0) plugin_total_ += int64_t{count} * kPluginItemUnits;
    }
  }
  preparing_ = false;
  return lastCount;
}

void TBWBackupThread::PluginPhase() {
  // Entries the file phase left are dropped, so the check list then holds only the plug-ins'
  // files.
  DropUploadEntries();
  {
    std::lock_guard<std::mutex> hold(lists_lock_);
    check_.clear();
  }
  done_ = 0;
  total_ = plugin_total_;
  TBackupPluginProgress progress(*this);
  TPluginProgressScope scope(progress);
  for (TLibrary* library : plugin_libraries_) {
    TPlugin* plugin = PluginOf(*library);
    if (!plugin || !plugin->Initialised()) continue;
    SetStatusText(library->BackupInfo());
    if (!CheckContinue()) break;
    WideString path;
    progress.Reset();
    int32_t result = plugin->BackupFirstFile(path, PluginHostProgress());
    for (;;) {
      // 0: a file was produced at `path`; -2: that file failed, the rest go on; -1: the library
      // failed; 1: no more files. Any other result just asks for the next file.
      if (result == 0) {
        std::lock_guard<std::mutex> hold(lists_lock_);
        check_.push_back(ToServerPath(library->Id, path));
      } else if (result == -2) {
        RecordError(ToServerPath(library->Id, path), ErrorBackupFile());
      } else if (result == -1) {
        RecordError(library->Caption(), ErrorBackupFiles());
        break;
      } else if (result == 1) {
        break;
      }
      if (!CheckContinue()) break;
      path.clear();
      progress.Reset();
      result = plugin->BackupNextFile(path, PluginHostProgress());
    }
  }
  SetStatusText(WideString());
  done_ = 0;
  // After collecting, progress restarts at one unit per collected file for the file phase.
  total_ = static_cast<int64_t>(check_.size());
  FilePhase();
}

// Clearing the list makes a second call do nothing; Run and Finish both call it.
void TBWBackupThread::ClosePlugins() {
  for (TLibrary* library : plugin_libraries_) {
    TPlugin* plugin = PluginOf(*library);
    if (!plugin || !plugin->Initialised()) continue;
    plugin->BackupClose();
    plugin->UnInit(BW_PLUGIN_MODE_BACKUP, nullptr);
  }
  plugin_libraries_.clear();
}

// Checks each entry once, with no pauses or recorded errors; files needing processing go to the
// upload list without their temporary copies, and exceptions are only logged.
void TBWBackupThread::RunCountOnly() {
  for (size_t i = check_.size(); i-- > 0 && !Terminated();) {
    try {
      std::unique_ptr<TBWBackupFileInfo> entry;
      if (CheckItem(check_[i], entry) && entry) {
        entry->TempCopy.reset();
        std::lock_guard<std::mutex> hold(lists_lock_);
        uploads_.push_back(TUploadEntry{check_[i], std::move(entry)});
      }
    } catch (...) {
      BW_LOG_CAUGHT();
    }
  }
}

void TBWBackupThread::Finish(TGlobalMutex* mutex) {
  // Plug-ins left initialised by a job that ended early are closed too.
  ClosePlugins();
  if (mutex && mutex->Owned()) mutex->Release();
  Notice(std::string());
  Session().SaveCachedContents();
  if (stop_for_exit_) return;
  // The window's last report holds the job's final figures, bytes included.
  ReportProgress(true);
  const bool failed = !ErrorListEmpty() || !ErrorText().empty();
  if (!abandoned_) {
    if (LowPriority() && !RenewLimitActive()) {
      if (failed) {
        Notice(kMsgBackupEndedWithErrors);
      } else if (announced_) {
        Notice(kMsgBackupEnded);
        // A clean low-priority run that announced its start also removes the last silent error.
        DeleteValue(THive::CurrentUser, kAppKey, regname::kLastSilentError);
      }
    }
  } else if (!RenewLimitActive()) {
    Notice(kMsgBackupCancelled);
  }
  // DoDone and the end check follow on the window thread when Run returns.
}

void TBWBackupThread::Run() {
  if (count_only_) {
    RunCountOnly();
    return;
  }
  // The start time is written before any check, even when the job then stops at once.
  WriteDateTime(THive::CurrentUser, kAppKey, regname::kLastBackup, Now());
  // Take the window's state at once: a hidden run is a low-priority one from its first step,
  // which decides whether its start is announced to the tray.
  if (!CheckContinue()) return;
  // Copies of locked files and the plug-ins' downloads go into the temporary folder: where
  // someone else could read, replace or redirect them the job does not run at all.
  try {
    // A failure here ends the job with the error text, before any plug-in or the mutex.
    ResetProgramTempFolder();
  } catch (const std::exception& e) {
    SetErrorText(platform::Utf8ToWide(e.what()));
    Finish(nullptr);
    return;
  }

  const int32_t lastCount = PreparePlugins();
  // Nothing to back up: the plug-ins are closed and Run returns without Finish or the mutex.
  if (check_.empty() && lastCount <= 0) {
    ClosePlugins();
    return;
  }

  TGlobalMutex mutex(kMutexBackup);
  // Polls the mutex so the user's stop or cancel still ends the wait; Finish releases it only when
  // owned.
  while (!mutex.Wait(0)) {
    if (!CheckContinue()) {
      Finish(&mutex);
      return;
    }
    std::this_thread::sleep_for(kMutexTryPause);
  }

  try {
    // A normal-priority job counts as announced, so only low-priority runs announce through
    // AnnounceStart; a first backup at low priority announces here.
    announced_ = !LowPriority();
    if (LowPriority() && Session().StorageUsed() == 0) AnnounceStart();
    log_.Clear();

    bool begun = true;
    // Only a session with no job on the service begins one, which also resets the stored backup
    // size.
    if (Session().JobId().empty()) {
      Session().SaveBackupSize(0);
      // TBegin::Stop goes on: the terminated thread leaves each phase at once, and the end-of-job
      // call still runs.
      begun = BeginJob() != TBegin::Failed;
    }
    if (begun) {
      FilePhase();
      if (!Terminated()) PluginPhase();
      ClosePlugins();
      EndJob();
      // Ran to its end (file errors or not): this is the backup "Last backup" shows.
      if (!Terminated() && ErrorText().empty()) {
        WriteDateTime(THive::CurrentUser, kAppKey, regname::kLastFinishedBackup, Now());
      }
    }
  } catch (const std::exception& e) {
    // Whatever broke the job, the lock is released and the tray and the window are told.
    SetErrorText(platform::Utf8ToWide(e.what()));
  } catch (...) {
    SetErrorText(ServerText(srvtext::kBackupSetCommon));
  }
  Finish(&mutex);
}

// Runs a scan and a count-only job, pumping messages every 20 ms while each runs; returns 0 when
// contents are not loaded, no scan starts or anything throws.
int CountPendingFiles(TBWServer& session) {
  try {
    session.LoadCachedContents(true);
    if (!session.ContentsLoaded()) return 0;
    TLibraries libraries(false);
    libraries.LoadDefinitions();
    libraries.LoadSelection();
    auto scan = libraries.StartScan(kScanSizes, false, nullptr);
    if (!scan) return 0;
    while (!scan->IsFinished()) PumpOrSleep(std::chrono::milliseconds(20));
    auto job = MakeThread<TBWBackupThread>(session, libraries, true, nullptr);
    while (!job->Ended()) PumpOrSleep(std::chrono::milliseconds(20));
    return static_cast<int>(job->PendingFileCount());
  } catch (...) {
    return 0;
  }
}
