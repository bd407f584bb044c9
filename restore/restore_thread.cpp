/*
 * Runs one restore job on its own thread: it takes the machine-wide restore mutex, empties the
 * temp folder, loads folder records and prepares plug-ins, then walks each library's selected
 * files. For each file NeedsRestore decides by destination, size, digest, attributes and date; a
 * needed file is downloaded by FetchVerified into a temp file, PlaceFile moves it to its
 * destination with conflict handling, and a plug-in library then gets the file through
 * RestoreFirstFile or RestoreNextFile. Counters are written here and read by Progress for the
 * window, while errors and the current file sit under lock_. CheckIn throttles progress reports
 * and holds the thread while paused; Finish and DoDone close the job.
 */
#include "restore/restore_thread.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

#include "core/log.h"
#include "core/attributes.h"
#include "core/dispatcher.h"
#include "core/format.h"
#include "core/ipc_names.h"
#include "core/named_objects.h"
#include "core/paths.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "core/translate.h"
#include "platform/file_info.h"
#include "pluginhost/plugin_progress.h"
#include "pluginhost/plugin_system.h"
#include "restore/restore_files.h"
#include "restore/restore_texts.h"
#include "selection/path_macros.h"
#include "selection/server_libraries.h"
#include "server/bw_server.h"

using platform::Utf8ToWide;
using platform::WideToUtf8;

namespace {

// The sleep between polls of the restore mutex and between checks of the paused state.
constexpr auto kMutexPoll = std::chrono::milliseconds(20);
// The progress display reads the counters on its own timer; handing every socket read to the
// window thread would only slow the download down.
constexpr auto kProgressInterval = std::chrono::milliseconds(50);
// A plug-in's own map file, which the plug-in needs before any of its other items.
constexpr const char16_t* kPluginMapMarker = u".bwdat";

std::string U8(const WideString& text) { return WideToUtf8(text); }

// Appends a system message after a space, so kErrorRestoreFile with "No space left on device"
// gives "File was unable to be restored. No space left on device"; with an empty message the
// translated text stands alone.
WideString WithSystemMessage(const TRestoreText& text, const std::string& message) {
  WideString out = RestoreText(text);
  if (!message.empty()) out += u" " + Utf8ToWide(message);
  return out;
}

}  // namespace

WideString RestoreText(const TRestoreText& text) { return Translate(text.Key, text.Default); }

// One library's pass.
struct TBWRestoreThread::TLibraryRun {
  TLibrary* Library = nullptr;
  TPlugin* Plugin = nullptr;
  // FirstCall picks RestoreFirstFile over RestoreNextFile; FirstCallMade decides in PluginEnd
  // whether RestoreClose is owed.
  bool FirstCall = true;          // RestoreFirstFile not yet called
  bool FirstCallMade = false;     // RestoreFirstFile was called: RestoreClose at the end
  // RestoreItem compares each key with this to keep a map file that is already on disk.
  WideString MapFile;             // the first item naming the plug-in's map file
  // Set by PluginEnd so the plug-in is closed once although RestoreLibrary reaches it on both its
  // normal and its exception path.
  bool Ended = false;
};

// Receives the plug-in's progress reports while it handles a restored file.
class TBWRestoreThread::TPluginSink : public TPluginProgressSink {
 public:
  explicit TPluginSink(TBWRestoreThread& job) : job_(job) {}
  // Turns done/total into units from 0 to kPluginUnits for the current item and adds only the
  // growth over plugin_item_done_, so the bar never moves back; at done = total / 2 the item
  // counts about half its share.
  void PluginProgress(uint32_t done, uint32_t total) override {
    // A zero total would divide by zero: such a report is dropped and no check-in happens.
    if (total == 0) return;
    const int64_t units = std::llround(static_cast<double>(std::min(done, total)) /
                                       static_cast<double>(total) * kPluginUnits);
    const int64_t step = units - job_.plugin_item_done_;
    if (step > 0) {
      job_.plugin_units_ += step;
      job_.plugin_item_done_ = units;
    }
    job_.CheckIn();
  }
  // Lets the plug-in end its own work once the job has been terminated.
  bool PluginStopping() override { return job_.Terminated(); }

 private:
  TBWRestoreThread& job_;
};

TBWRestoreThread::TBWRestoreThread(TBWServer& session, TServerLibraries& set, TOnDone onDone,
                                   TRestoreOptions options)
    : TBWThread(false, std::move(onDone)),
      session_(session),
      set_(set),
      options_(std::move(options)),
      overrides_(options_.Overrides),
      observer_(options_.Observer),
      host_(options_.Host) {
  // Both totals start as the selected bytes; PreparePlugins adds plug-in units to total_ only, so
  // bytes_total_ stays the pure byte count.
  total_ = static_cast<int64_t>(set_.SelectedSize());
  bytes_total_ = total_.load();
}

TBWRestoreThread::~TBWRestoreThread() = default;

// Cancel keeps the observer and host, so the window still gets the final progress; Abandon drops
// both so no further callbacks reach them, and Host then falls back to DefaultJobHost.
void TBWRestoreThread::Cancel() {
  cancelled_ = true;
  Terminate();
}

void TBWRestoreThread::Abandon() {
  abandoned_ = true;
  observer_ = nullptr;
  host_ = nullptr;
  Terminate();
}

TJobHost& TBWRestoreThread::Host() const {
  TJobHost* host = host_.load();
  return host ? *host : DefaultJobHost();
}

// Counters are read without lock_, errors and the current file under it. FilesTotal is done plus
// remaining, so it stays right while files are counted; Failed counts error keys, not failures.
TJobProgress TBWRestoreThread::Progress() const {
  TJobProgress p;
  p.Kind = TJobKind::Restore;
  p.FilesDone = processed_files_;
  p.FilesTotal = processed_files_ + remaining_files_;
  p.Restored = restored_;
  p.Unchanged = unchanged_;
  p.Skipped = skipped_;
  p.Downloads = downloads_;
  p.BytesDone = processed_bytes_;
  p.BytesTotal = bytes_total_;
  p.WorkDone = Position();
  p.WorkTotal = total_;
  p.Paused = paused_;
  std::lock_guard<std::mutex> guard(lock_);
  p.Failed = static_cast<int32_t>(errors_.size());
  p.CurrentFile = current_file_;
  return p;
}

void TBWRestoreThread::ReportProgress() {
  if (observer_.load() == nullptr) return;
  const TJobProgress progress = Progress();
  try {
    // The observer is read again on the window thread because Abandon may have cleared it after
    // the check above.
    RunOnMainThread([&] {
      if (TJobObserver* current = observer_) current->JobProgress(progress);
    });
  } catch (...) {
    BW_LOG_CAUGHT();
  }
}

WideString TBWRestoreThread::CurrentFile() const {
  std::lock_guard<std::mutex> guard(lock_);
  return current_file_;
}

std::map<WideString, TBWRestoreError> TBWRestoreThread::Errors() const {
  std::lock_guard<std::mutex> guard(lock_);
  return errors_;
}

bool TBWRestoreThread::HasErrors() const {
  std::lock_guard<std::mutex> guard(lock_);
  return !errors_.empty();
}

void TBWRestoreThread::RecordError(const WideString& key, const WideString& message) {
  std::lock_guard<std::mutex> guard(lock_);
  // Errors are keyed by path or library caption; a second error for the same key replaces the
  // message.
  errors_[key].Message = message;
}

bool TBWRestoreThread::CheckIn() { return CheckIn(false); }

// Reports at most every 50 ms unless forced, terminated or on the first call (last_report_ns_
// still zero): after a report, calls at 10 ms and 30 ms send nothing and a call at 60 ms sends.
// Returns false once terminated, which callers take as "stop".
bool TBWRestoreThread::CheckIn(bool force) {
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  const int64_t interval = std::chrono::nanoseconds(kProgressInterval).count();
  int64_t last = last_report_ns_;
  if (force || now - last >= interval || Terminated() || last == 0) {
    last_report_ns_ = now;
    ReportProgress();
    SetLowPriority(Host().MainWindowHiddenOrMinimised() && !Terminated());
  }
  TDispatcher* dispatcher = MainDispatcher();
  const bool windowThread = dispatcher && dispatcher->IsMainThread();
  // The pause wait is skipped when CheckIn runs on the window thread, so only the job's thread is
  // held.
  if (paused_ && !windowThread) {
    // Held here, on the job's own thread: nothing new starts until the user resumes. The
    // snapshot says so, and the window's state still sets the priority.
    ReportProgress();
    auto reported = std::chrono::steady_clock::now();
    while (paused_ && !Terminated()) {
      std::this_thread::sleep_for(kMutexPoll);
      // While paused, priority and progress are refreshed every 250 ms rather than on each 20 ms
      // poll.
      if (std::chrono::steady_clock::now() - reported >= std::chrono::milliseconds(250)) {
        SetLowPriority(Host().MainWindowHiddenOrMinimised());
        ReportProgress();
        reported = std::chrono::steady_clock::now();
      }
    }
    ReportProgress();
  }
  return !Terminated();
}

int64_t TBWRestoreThread::Position() const {
  // Finished bytes, the current download's bytes and plug-in units: the same parts that make up
  // total_.
  return processed_bytes_ + current_received_ + plugin_units_;
}

// Overrides from the options win over the stored settings; only the low byte of the stored mode
// counts. The settings are read on every call, not kept, and folder is cleared first so it stays
// empty unless an override or setting gives one.
void TBWRestoreThread::ReadDestinationSettings(uint8_t& mode, WideString& folder) const {
  uint32_t value = restore_dest::kOriginal;
  if (overrides_.Dest) {
    value = *overrides_.Dest;
  } else if (!ReadNumber(THive::CurrentUser, kAppKey, regname::kRestoreDest, value)) {
    value = restore_dest::kOriginal;
  }
  mode = static_cast<uint8_t>(value & 0xFF);
  folder.clear();
  if (overrides_.DestPath)
    folder = *overrides_.DestPath;
  else
    ReadUtf8Text(THive::CurrentUser, kAppKey, regname::kRestoreDestPath, folder);
}

void TBWRestoreThread::Run() {
  // Exceptions end the job like its normal end: the finish runs in every case.
  try {
    TGlobalMutex mutex(kMutexRestore);
    InitSpecialFolders();
    remaining_files_ = set_.SelectedCount();
    remaining_bytes_ = total_.load();
    uint32_t rule = restore_rule::kAsk;
    if (overrides_.Conflict)
      rule = *overrides_.Conflict;
    else if (!ReadNumber(THive::CurrentUser, kAppKey, regname::kRestoreConflict, rule))
      rule = restore_rule::kAsk;
    // Read once per job; "all" answers in PlaceFile change it for the rest of the job.
    conflict_rule_ = static_cast<uint8_t>(rule & 0xFF);

    // Only one restore runs at a time on the machine.
    bool owned = false;
    // Wait(0) does not block: the loop polls every 20 ms and lets CheckIn report and honour pause;
    // a termination leaves owned false, nothing is restored, and Finish still runs.
    while (!(owned = mutex.Wait(0))) {
      if (!CheckIn()) break;
      std::this_thread::sleep_for(kMutexPoll);
    }
    if (owned) {
      if (TempFolderReady()) {
        FillFolderRecords();
        PreparePlugins();
        // The sink stays installed across all libraries, so progress reported during a plug-in
        // call reaches PluginProgress.
        TPluginSink sink(*this);
        TPluginProgressScope scope(sink);
        for (int i = 0; i < set_.Count() && !Terminated(); ++i) RestoreLibrary(set_.Item(i));
      }
      mutex.Release();
    }
  } catch (...) {
    BW_LOG_CAUGHT();
  }
  Finish();
}

bool TBWRestoreThread::TempFolderReady() {
  // Emptied only once this job owns "BW.Restore": another instance's restore keeps its
  // downloads there until it ends. Every download goes there first: where someone else could
  // read, replace or redirect it the job does not run at all.
  try {
    ResetProgramTempFolder();
    return true;
  } catch (const std::exception& e) {
    // A job-level error text, which makes Failed true and ends the job without restoring.
    SetErrorText(Utf8ToWide(e.what()));
    return false;
  }
}

// Failed when any per-file error was recorded or a job-level error text was set.
bool TBWRestoreThread::Failed() const { return HasErrors() || !ErrorText().empty(); }

void TBWRestoreThread::Finish() {
  // Placing files into a folder moves its modified date on: the folders made by this job get
  // their stored dates once more, deepest first, when nothing more goes into them.
  for (auto it = made_folders_.rbegin(); it != made_folders_.rend(); ++it)
    ApplyStoredFolderState(it->first, it->second->Attributes, it->second->Date, Files());
  // The last progress report is never skipped.
  current_received_ = 0;
  CheckIn(true);
  // The notice is shown only when the job ran to its end on low priority, that is while the window
  // was hidden or minimised.
  if (!Terminated() && LowPriority()) {
    const std::string notice = Failed() ? kMsgRestoreEndedWithErrors : kMsgRestoreEnded;
    try {
      RunOnMainThread([&] { Host().JobNotice(notice); });
    } catch (...) {
      BW_LOG_CAUGHT();
    }
  }
}

// An abandoned job skips the base finish and never ends the program; otherwise a job without
// errors whose window is hidden ends it.
void TBWRestoreThread::DoDone() {
  if (abandoned_) return;
  TBWThread::DoDone();
  // A restore started without a window ends the program when it succeeds.
  TJobHost& host = Host();
  if (!Failed() && host.MainWindowHidden()) host.EndProgram();
}

void TBWRestoreThread::FillFolderRecords() {
  for (const TFolderDetails* folder : set_.Folders()) {
    if (!folder || folder->LocalPath.empty()) continue;
    // Keyed with a trailing separator to match the folder paths MakeFolders builds; with duplicate
    // paths the first record is kept.
    folder_records_.emplace(IncludeTrailingSeparator(folder->LocalPath), folder);
  }
}

void TBWRestoreThread::PreparePlugins() {
  TPluginSystem* system = PluginSystem();
  if (!system) return;
  void* parent = nullptr;
  // The window handle is fetched once, on the window thread, and given to every plug-in's Init.
  RunOnMainThread([&] { parent = Host().MainWindowHandle(); });
  for (int i = 0; i < set_.Count(); ++i) {
    TLibrary& library = set_.Item(i);
    // Only plug-in libraries with something selected; one whose plug-in is not installed is
    // restored without it.
    if (!library.Plugin || library.State == TSelectionState::None) continue;
    TPlugin* plugin = system->FindByName(Utf8ToWide(library.Id));
    if (!plugin) continue;
    plugins_[library.Id] = plugin;
    WideString buffer;
    plugin->Init(parent, BW_PLUGIN_MODE_RESTORE, &buffer);
    plugin->CallFunction(BW_PLUGIN_CMD_SHOW_PRERESTORESETTINGS);
    // An initialised plug-in adds kPluginUnits per selected item to total_; a failed one gets an
    // error under the library's caption, and RestoreItem then counts its items without restoring
    // them.
    if (plugin->Initialised())
      total_ += kPluginUnits * library.Items.SelectedCount;
    else
      RecordError(library.Caption(), RestoreText(rsttext::kErrorRestoreFiles));
  }
}

void TBWRestoreThread::RestoreLibrary(TLibrary& library) {
  TLibraryRun run;
  run.Library = &library;
  const auto found = plugins_.find(library.Id);
  run.Plugin = found == plugins_.end() ? nullptr : found->second;

  std::vector<std::pair<WideString, TRemoteFileDetails*>> items;
  for (const auto& [path, details] : library.Items.Items()) {
    // Only remote file entries are restored; other entries of the library are left out.
    if (auto* file = dynamic_cast<TRemoteFileDetails*>(details.get())) items.emplace_back(path, file);
  }
  if (run.Plugin) {
    // The plug-in's own map file goes first: the plug-in reads it before any other item.
    const auto map = std::find_if(items.begin(), items.end(), [](const auto& entry) {
      return entry.first.find(kPluginMapMarker) != WideString::npos;
    });
    if (map != items.end()) {
      run.MapFile = map->first;
      // Rotating just the range up to the map file moves it to the front and keeps the order of
      // the rest: [a, b, x.bwdat, c] becomes [x.bwdat, a, b, c].
      std::rotate(items.begin(), map, map + 1);
    }
  }
  try {
    for (auto& [path, item] : items) {
      if (!item->Selected) continue;
      // RestoreItem answers false when a download was stopped or the plug-in's first call failed;
      // either ends this library's pass.
      if (!RestoreItem(run, path, *item) || Terminated()) break;
    }
  } catch (...) {
    PluginEnd(run);
    throw;
  }
  PluginEnd(run);
}

void TBWRestoreThread::PluginEnd(TLibraryRun& run) {
  if (!run.Plugin || run.Ended) return;
  run.Ended = true;
  if (!run.Plugin->Initialised()) return;
  // RestoreClose only pairs with a RestoreFirstFile that was made; UnInit may hand back a path,
  // which goes with the library id to BackUpFileAgain.
  if (run.FirstCallMade) run.Plugin->RestoreClose();
  WideString buffer;
  run.Plugin->UnInit(BW_PLUGIN_MODE_RESTORE, &buffer);
  if (!buffer.empty() && options_.BackUpFileAgain) options_.BackUpFileAgain(run.Library->Id, buffer);
}

void TBWRestoreThread::CountProcessed(int64_t size) {
  // Negative sizes count as zero; clearing current_received_ keeps the downloaded bytes from being
  // counted twice in Position.
  size = std::max<int64_t>(size, 0);
  current_received_ = 0;
  processed_bytes_ += size;
  remaining_bytes_ -= size;
  ++processed_files_;
  --remaining_files_;
}

void TBWRestoreThread::CompletePluginShare() {
  // Tops the item up to its full share whatever its reports reached, so each plug-in item adds
  // exactly kPluginUnits and the bar ends at total_.
  plugin_units_ += std::max<int64_t>(kPluginUnits - plugin_item_done_.load(), 0);
  plugin_item_done_ = 0;
}

bool TBWRestoreThread::RestoreItem(TLibraryRun& run, const WideString& key,
                                   TRemoteFileDetails& item) {
  // Returns false only to end the library's pass; every other outcome, failures included, counts
  // the file and goes on.
  const WideString serverPath = item.ServerPath();
  const WideString localPath = FromServerPath(serverPath).LocalPath;
  const bool hasPlugin = run.Plugin != nullptr;
  auto setCurrent = [&](const WideString& path) {
    std::lock_guard<std::mutex> guard(lock_);
    current_file_ = path;
  };
  current_size_ = item.Size;

  // A refused path is recorded under its key and still counted, with its plug-in share completed,
  // so the totals stay consistent.
  if (IsUnsafeServerPath(serverPath) || !IsSafeAbsolutePath(localPath)) {
    setCurrent(key);
    RecordError(key, RestoreText(rsttext::kErrorUnsafePath));
    CountProcessed(item.Size);
    if (hasPlugin) CompletePluginShare();
    CheckIn();
    return true;
  }
  // The library's error was recorded in PreparePlugins; its items are only counted.
  if (hasPlugin && !run.Plugin->Initialised()) {
    setCurrent(localPath);
    CountProcessed(item.Size);
    CheckIn();
    return true;
  }

  WideString pluginDest;
  bool pluginNamedDest = false;
  if (hasPlugin) {
    WideString buffer;
    // A zero result means the plug-in named its own destination in buffer.
    if (run.Plugin->GetRestoreFileInfo(localPath, buffer) == 0) {
      pluginDest = buffer;
      pluginNamedDest = true;
    }
  }
  TNeed need = NeedsRestore(localPath, item, pluginDest, hasPlugin);
  // The plug-in's map file already on disk is never replaced: the local copy is newer.
  if (hasPlugin && key == run.MapFile && PathExists(U8(localPath), Files()) && need == TNeed::Needed)
    need = TNeed::Skipped;
  const bool needed = need == TNeed::Needed;
  if (need == TNeed::Unchanged) ++unchanged_;
  if (need == TNeed::Skipped) ++skipped_;

  bool placed = false;
  bool downloaded = false;
  if (needed && !Terminated()) {
    TFetchRequest request;
    request.ServerPath = serverPath;
    request.TempFile = NewRestoreTempFile(Files());
    request.Files = &Files();
    request.Digest = std::string(item.Digest());
    request.Size = item.Size;
    // Each received chunk raises current_received_; CheckIn throttles the reports.
    request.Progress = [this](int64_t received) {
      current_received_ = received;
      CheckIn();
    };
    request.Stop = [this] { return Terminated(); };
    request.PauseSteps = options_.RetryPauseSteps;
    request.PauseStepMs = options_.RetryPauseStepMs;
    const TFetchResult fetched = FetchVerified(session_, request);
    downloads_ += fetched.Downloads;
    downloaded = true;
    if (fetched.Ok) {
      placed = PlaceFile(request.TempFile, item, pluginDest, hasPlugin, localPath);
      if (placed) ++restored_;
    } else if (fetched.Stopped || Terminated()) {
      return false;
    } else if (fetched.LocalError != 0) {
      // The download could not be written here (a full disk): say so, not "communication".
      RecordError(localPath, WithSystemMessage(rsttext::kErrorRestoreFile,
                                               std::strerror(fetched.LocalError)));
    } else {
      WideString message = RestoreText(rsttext::kCommunicationError);
      const WideString placeholder = rsttext::kStatusPlaceholder;
      const size_t at = message.find(placeholder);
      // The status replaces the placeholder, so status 503 gives "... the server. (503)".
      if (at != WideString::npos)
        message.replace(at, placeholder.size(), Utf8ToWide(std::to_string(fetched.Status)));
      RecordError(localPath, message);
    }
  }
  CountProcessed(item.Size);
  // A download already reported through its progress callback; files not downloaded report here.
  if (!downloaded) CheckIn();

  if (hasPlugin) {
    // A file with a plug-in-named destination is not passed to RestoreFirstFile or
    // RestoreNextFile; only its share is completed.
    if (pluginNamedDest) {
      CompletePluginShare();
    } else if (placed || !needed) {
      // Starts the item's share from zero before the plug-in reports on this file.
      plugin_item_done_ = 0;
      const bool first = run.FirstCall;
      int32_t result;
      if (first) {
        run.FirstCall = false;
        run.FirstCallMade = true;
        result = run.Plugin->RestoreFirstFile(localPath, PluginHostProgress());
      } else {
        result = run.Plugin->RestoreNextFile(localPath, PluginHostProgress());
      }
      CompletePluginShare();
      // Failure of the first call ends the library with an error under its caption; later failures
      // are only recorded for their file.
      if (first && result == BW_PLUGIN_FAILED) {
        RecordError(run.Library->Caption(), RestoreText(rsttext::kErrorProcessFiles));
        return false;
      }
      if (result != BW_PLUGIN_OK) RecordError(localPath, RestoreText(rsttext::kErrorProcessFiles));
    } else {
      CompletePluginShare();
    }
  }
  return true;
}

WideString TBWRestoreThread::Destination(const WideString& localPath, const WideString& pluginDest,
                                         bool hasPlugin) {
  uint8_t mode = restore_dest::kOriginal;
  WideString folder;
  // Plug-in libraries ignore the destination settings: mode stays kOriginal and folder empty.
  if (!hasPlugin) ReadDestinationSettings(mode, folder);
  return RestoreDestination(localPath, pluginDest, hasPlugin, mode, folder, remaps_);
}

bool TBWRestoreThread::AskMissingRoot(const WideString& root, WideString& dest) {
  // Every selected file of the set on that root, for the question's list.
  std::vector<WideString> files;
  int64_t size = 0;
  // Keys are taken through the current re-mappings before their root is compared, matching how
  // destinations are built.
  for (int i = 0; i < set_.Count(); ++i) {
    for (const auto& [path, details] : set_.Item(i).Items.Items()) {
      if (!details->Selected) continue;
      const WideString local = ApplyDriveRemaps(path, remaps_);
      if (PathRoot(local) != root) continue;
      files.push_back(local);
      size += std::max<int64_t>(details->Size, 0);
    }
  }
  WideString answerPath = root;
  int answer = 0;
  RunOnMainThread([&] { answer = Host().AskMissingDrive(answerPath, files, size); });
  // Skip makes the caller treat the file as skipped. OK with an absolute folder other than "/"
  // adds a re-mapping that later files on that root also use: root "/C" answered with
  // "/home/u/old" turns "/C/docs/a.txt" into "/home/u/old/docs/a.txt".
  if (answer == restore_answer::kDriveSkip) return false;
  if (answer == restore_answer::kDriveOk) {
    const WideString folder = ExcludeTrailingSeparator(answerPath);
    if (IsSafeAbsolutePath(folder) && folder != u"/") {
      remaps_.emplace_back(root, folder);
      dest = ApplyDriveRemaps(dest, remaps_);
    }
  }
  // Any other answer keeps dest as it was; NeedsRestore then finds the root still missing and
  // records an error.
  return true;
}

TBWRestoreThread::TNeed TBWRestoreThread::NeedsRestore(const WideString& localPath,
                                                       const TRemoteFileDetails& item,
                                                       const WideString& pluginDest, bool hasPlugin) {
  uint8_t mode = restore_dest::kOriginal;
  WideString folder;
  if (!hasPlugin) ReadDestinationSettings(mode, folder);
  WideString dest = RestoreDestination(localPath, pluginDest, hasPlugin, mode, folder, remaps_);
  // An empty destination is refused before anything is downloaded.
  if (dest.empty()) {
    RecordError(localPath, RestoreText(rsttext::kErrorUnsafePath));
    return TNeed::Failed;
  }
  // Only the original-location mode asks about a missing root; other modes put files under the
  // chosen folder.
  if (!hasPlugin && mode == restore_dest::kOriginal) {
    const WideString root = PathRoot(dest);
    if (!root.empty() && !FolderExists(U8(root), Files())) {
      if (!AskMissingRoot(root, dest)) return TNeed::Skipped;  // by the user: nothing recorded
      // A root that is still missing is never created: that would put files in a new folder at
      // the top of this computer's file system.
      const WideString after = PathRoot(dest);
      if (after.empty() || !FolderExists(U8(after), Files())) {
        RecordError(dest, RestoreText(rsttext::kErrorMissingRoot));
        return TNeed::Failed;
      }
    }
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    current_file_ = dest;
  }
  const std::string destPath = U8(dest);
  const int64_t size = RegularFileSize(destPath, Files());
  // The cheap test comes first: a missing file (negative size) or one of another size is restored
  // without reading it.
  if (size < 0 || size != item.Size) return TNeed::Needed;

  std::string digest, error;
  // Hashing can be stopped by termination; an error is then not recorded.
  if (!FileDigestText(destPath, [this] { return Terminated(); }, digest, error, Files())) {
    if (!Terminated()) RecordError(dest, Utf8ToWide(error));
    return TNeed::Failed;
  }
  if (digest != item.Digest()) return TNeed::Needed;

  // Same content: restore again only to give back the stored attributes and modified date.
  // The creation date is not compared: Linux cannot set it, so it could never agree.
  platform::TFileInfo info;
  if (!Files().GetInfo(destPath, info)) return TNeed::Needed;
  const bool same = SameAttributes(info.attributes, item.Attributes) &&
                    FormatStamp(DateTimeOf(info.lastWriteTime)) == FormatStamp(item.Modified);
  return same ? TNeed::Unchanged : TNeed::Needed;
}

int TBWRestoreThread::AskConflict(const TRestoreConflict& question) {
  int answer = 0;
  // An answer left at zero falls to the default case in PlaceFile, which skips the file.
  RunOnMainThread([&] { answer = Host().AskConflict(question); });
  return answer;
}

bool TBWRestoreThread::PlaceFile(const std::string& temp, const TRemoteFileDetails& item,
                                 const WideString& pluginDest, bool hasPlugin,
                                 const WideString& localPath) {
  uint8_t mode = restore_dest::kOriginal;
  WideString restoreFolder;
  if (!hasPlugin) ReadDestinationSettings(mode, restoreFolder);
  // The destination is computed again because AskMissingRoot may have added re-mappings since
  // NeedsRestore; a plug-in destination gets them applied here too.
  WideString dest = RestoreDestination(localPath, pluginDest, hasPlugin, mode, restoreFolder, remaps_);
  if (hasPlugin && !pluginDest.empty()) dest = ApplyDriveRemaps(dest, remaps_);
  // Every failure path below deletes the temp file, so nothing is left behind.
  if (dest.empty() || !IsSafeAbsolutePath(dest)) {
    RecordError(localPath, RestoreText(rsttext::kErrorUnsafePath));
    DeleteTempFile(temp, Files());
    return false;
  }

  const WideString folder = ExtractFilePath(dest);
  if (!FolderExists(U8(folder), Files())) {
    if (!hasPlugin && mode == restore_dest::kOriginal) {
      const WideString root = PathRoot(dest);
      // The root is checked again because MakeFolders would otherwise create it.
      if (!root.empty() && !FolderExists(U8(root), Files())) {
        RecordError(dest, RestoreText(rsttext::kErrorMissingRoot));
        DeleteTempFile(temp, Files());
        return false;
      }
    }
    // errno is cleared so a failure that sets none reports ENOENT.
    errno = 0;
    if (!MakeFolders(folder, !hasPlugin && mode == restore_dest::kFolderWithStructure) ||
        !FolderExists(U8(folder), Files())) {
      const int reason = errno != 0 ? errno : ENOENT;
      // For plug-in libraries a folder failure is not recorded; the file is then not passed to the
      // plug-in.
      if (!hasPlugin) {
        RecordError(folder, WithSystemMessage(rsttext::kErrorRestoreDirectory, std::strerror(reason)));
      }
      DeleteTempFile(temp, Files());
      return false;
    }
  }

  std::string destPath = U8(dest);
  // Conflicts are asked about for plain libraries and plug-in-named destinations; a plug-in file
  // going to its own local path replaces what is there without a question.
  const bool questionable = !hasPlugin || !pluginDest.empty();
  if (questionable && PathExists(destPath, Files())) {
    uint8_t action = conflict_rule_;
    if (action == restore_rule::kAsk) {
      platform::TFileInfo existing;
      Files().GetInfo(destPath, existing);
      TRestoreConflict question;
      question.RestoredPath = dest;
      question.ExistingPath = dest;
      question.NewName = AlternativeName(dest, [this](const WideString& p) { return PathExists(U8(p), Files()); });
      question.ExistingDate = DateTimeOf(existing.lastWriteTime);
      question.ExistingSize = existing.size;
      question.RestoredDate = item.Modified;
      question.RestoredSize = item.Size;
      const int answer = AskConflict(question);
      // The "all" answers change conflict_rule_ for every later conflict in the job; Cancel
      // terminates it.
      switch (answer) {
        case restore_answer::kCancel:
          DeleteTempFile(temp, Files());
          cancelled_ = true;
          Terminate();
          return false;
        case restore_answer::kReplaceAll:
          conflict_rule_ = restore_rule::kOverwrite;
          [[fallthrough]];
        case restore_answer::kReplace:
          action = restore_rule::kOverwrite;
          break;
        case restore_answer::kKeepBothAll:
          conflict_rule_ = restore_rule::kKeepBoth;
          [[fallthrough]];
        case restore_answer::kKeepBoth:
          action = restore_rule::kKeepBoth;
          break;
        case restore_answer::kSkipAll:
          conflict_rule_ = restore_rule::kSkip;
          action = restore_rule::kSkip;
          break;
        default:  // "don't restore", and a question nobody could answer
          action = restore_rule::kSkip;
          break;
      }
    }
    if (action == restore_rule::kKeepBoth) {
      // The free name is looked up again at placing time: for an existing "/d/a.txt" it is
      // "/d/a(0).txt" when that does not exist.
      dest = AlternativeName(dest, [this](const WideString& p) { return PathExists(U8(p), Files()); });
      destPath = U8(dest);
    } else if (action != restore_rule::kOverwrite) {
      // Skipped: the temp file goes and the skip is counted; no error is recorded.
      DeleteTempFile(temp, Files());
      ++skipped_;
      return false;
    }
  }

  std::string failure;
  if (!MoveIntoPlace(temp, destPath, failure, Files())) {
    RecordError(dest, WithSystemMessage(rsttext::kErrorRestoreFile, failure));
    DeleteTempFile(temp, Files());
    return false;
  }
  // Attributes and modified date are given back after the move.
  ApplyStoredFileState(destPath, item.Attributes, item.Modified, Files());
  return true;
}

bool TBWRestoreThread::MakeFolders(const WideString& folder, bool structured) {
  if (folder.empty() || folder[0] != u'/') return false;
  WideString restoreFolder;
  // The restore folder lets folders below it be matched to their original records through
  // OriginalFolderOf.
  if (structured) {
    uint8_t mode = 0;
    ReadDestinationSettings(mode, restoreFolder);
  }
  // Walk from the root component by component; each missing folder is made and gets the dates
  // and attributes of its stored record.
  WideString path = u"/";
  size_t start = 1;
  while (start < folder.size()) {
    size_t end = folder.find(u'/', start);
    if (end == WideString::npos) end = folder.size();
    // Empty components, as in "//", add nothing.
    if (end > start) {
      path += folder.substr(start, end - start);
      path += u'/';
      const std::string local = U8(path);
      if (!FolderExists(local, Files())) {
        if (!Files().MakeFolder(local)) return false;
        try {
          auto record = folder_records_.find(path);
          if (record == folder_records_.end() && structured) {
            const WideString original = OriginalFolderOf(path, restoreFolder);
            if (!original.empty()) record = folder_records_.find(original);
          }
          if (record != folder_records_.end()) {
            ApplyStoredFolderState(local, record->second->Attributes, record->second->Date, Files());
            // Remembered so Finish can set the stored state again once the folder is filled.
            made_folders_.emplace_back(local, record->second);
          }
        } catch (...) {
          BW_LOG_CAUGHT();
        }
      }
    }
    start = end + 1;
  }
  return true;
}
