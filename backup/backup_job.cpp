#include "backup/backup_job.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

#include "backup/digest_ahead.h"
#include "backup/md5_thread.h"
#include "core/log.h"
#include "core/dispatcher.h"
#include "core/format.h"
#include "core/attributes.h"
#include "core/translate.h"
#include "selection/path_macros.h"
#include "selection/server_libraries.h"
#include "server/api_threads.h"
#include "server/bw_server.h"
#include "server/upload_progress.h"
#include "server/upload_thread.h"
#include "support/http.h"
#include "support/xml.h"

namespace {

using Clock = std::chrono::steady_clock;

WideString ParentOf(const WideString& serverPath) {
  const size_t cut = serverPath.rfind(u'\\');
  return cut == WideString::npos ? serverPath : serverPath.substr(0, cut);
}

WideString ExceptionText(const std::exception& e) { return platform::Utf8ToWide(e.what()); }

// The session keeps its server message from the service's answers; a "NoSlot" at the job's
// begin is turned into such a message (type 5, the call's text, no link) for the window.
void SetNoSlotMessage(TBWServer& session, const WideString& text) {
  TXMLTag element;
  element.Name = "ApiMsg";
  element.SetAttribute("Type", "5");
  element.SetAttribute("Msg", platform::WideToUtf8(text));
  session.ReadApiMsg(&element);
}

}  // namespace

bool SameWord(const WideString& a, const char16_t* b) {
  const WideString other(b);
  if (a.size() != other.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = other[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
    if (x != y) return false;
  }
  return true;
}

TBackupJobBase::TBackupJobBase(TBWServer& session, TOnDone onDone, TBackupOptions options)
    : TBWThread(false, std::move(onDone)), session_(session), options_(std::move(options)),
      observer_(options_.Observer), host_(options_.Host), last_pause_(Clock::now()) {}

TBackupJobBase::~TBackupJobBase() = default;

void TBackupJobBase::AbandonJob() {
  abandoned_ = true;
  DetachOnDone();
  observer_ = nullptr;
  host_ = nullptr;
  Terminate();
}

void TBackupJobBase::SetPaused(bool paused) {
  paused_ = paused;
  UploadPaused = paused;
}

TJobHost& TBackupJobBase::Host() const {
  TJobHost* host = host_.load();
  return host ? *host : DefaultJobHost();
}

void TBackupJobBase::Notice(const std::string& trayMessage) {
  try {
    RunOnMainThread([&] { Host().JobNotice(trayMessage); });
  } catch (...) {
    BW_LOG_CAUGHT();
  }
}

void TBackupJobBase::AskRetry() {
  try {
    SetStopRequested(!Host().AskRetry(ErrorText()));
  } catch (...) {
    SetStopRequested(true);
  }
}

std::map<WideString, WideString> TBackupJobBase::Errors() const {
  std::lock_guard<std::mutex> hold(lock_);
  std::map<WideString, WideString> out;
  for (const auto& error : errors_) out.emplace(error.first, error.second->Message);
  return out;
}

size_t TBackupJobBase::ErrorCount() const {
  std::lock_guard<std::mutex> hold(lock_);
  return errors_.size();
}

bool TBackupJobBase::ErrorListEmpty() const { return ErrorCount() == 0; }

WideString TBackupJobBase::LastStatus() const {
  std::lock_guard<std::mutex> hold(lock_);
  return last_status_;
}

TJobProgress TBackupJobBase::Progress() const {
  TJobProgress p;
  p.Kind = TJobKind::Backup;
  p.FilesDone = files_confirmed_;
  p.FilesTotal = files_confirmed_ + files_pending_;
  p.Uploaded = uploaded_;
  p.Updated = updated_;
  p.Unchanged = unchanged_;
  p.BytesDone = bytes_confirmed_;
  p.BytesTotal = bytes_confirmed_ + bytes_pending_;
  p.WorkDone = done_;
  p.WorkTotal = total_;
  p.Preparing = preparing_;
  p.Paused = paused_;
  std::lock_guard<std::mutex> hold(lock_);
  p.Failed = static_cast<int32_t>(errors_.size());
  p.CurrentFile = status_text_;
  return p;
}

void TBackupJobBase::SetStatusText(const WideString& text) {
  std::lock_guard<std::mutex> hold(lock_);
  status_text_ = text;
}

TServerLibraries* TBackupJobBase::ServerSide() const {
  TServerLibraries* contents = ServerLibrariesOf(session_);
  if (!contents) throw std::runtime_error("The backed-up contents are not available.");
  return contents;
}

void TBackupJobBase::RecordError(const WideString& serverPath, const WideString& message) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto& error = errors_[serverPath];
    if (!error) error = std::make_unique<TBWBackupError>();
    error->Message = message;
  }
  LogLine(u"Error " + serverPath + u" " + message);
}

void TBackupJobBase::ClearError(const WideString& serverPath) {
  std::lock_guard<std::mutex> hold(lock_);
  errors_.erase(serverPath);
}

namespace {

// What the window shows as news: the counts, failures, the current file or status text, the
// pause. The bytes done, the totals and the bar's units ride along with the next report: the
// bytes move at every go-on check of a transfer, several times for even the smallest file,
// and the window draws at most five times a second.
bool ShowsChange(const TJobProgress& before, const TJobProgress& now) {
  return before.FilesDone != now.FilesDone || before.Uploaded != now.Uploaded ||
         before.Updated != now.Updated || before.Unchanged != now.Unchanged ||
         before.Failed != now.Failed || before.Preparing != now.Preparing ||
         before.Paused != now.Paused || before.CurrentFile != now.CurrentFile;
}

// Even without news the window hears from the job this often (the bytes, the bar's units, the
// totals).
constexpr auto kQuietReportEvery = std::chrono::milliseconds(50);

}  // namespace

void TBackupJobBase::ReportProgress(bool always) {
  if (observer_.load() == nullptr) return;
  const TJobProgress progress = Progress();
  {
    // Each report is a round trip to the window thread; the go-on checks that call this run
    // several times per file.
    std::lock_guard<std::mutex> hold(report_lock_);
    const auto now = Clock::now();
    if (!always && reported_ && !ShowsChange(last_report_, progress) &&
        now - last_report_at_ < kQuietReportEvery) {
      return;
    }
    last_report_ = progress;
    reported_ = true;
    last_report_at_ = now;
  }
  try {
    RunOnMainThread([&] {
      if (TJobObserver* current = observer_) current->JobProgress(progress);
    });
  } catch (...) {
    BW_LOG_CAUGHT();
  }
}

bool TBackupJobBase::CheckContinue() {
  if (CountOnly()) return !Terminated();
  SetLowPriority(Host().MainWindowHiddenOrMinimised());
  ReportProgress();
  TDispatcher* dispatcher = MainDispatcher();
  const bool windowThread = dispatcher && dispatcher->IsMainThread();
  if (paused_ && !windowThread) {
    // Held here, on the job's own thread (or the upload's, between chunks): nothing new starts
    // until the user resumes. The snapshot says so, and the window's state still sets the
    // priority.
    auto reported = Clock::now();
    while (paused_ && !Terminated()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      SetLowPriority(Host().MainWindowHiddenOrMinimised());
      if (Clock::now() - reported >= std::chrono::milliseconds(250)) {
        ReportProgress();
        reported = Clock::now();
      }
    }
    ReportProgress();
  }
  return !Terminated();
}

void TBackupJobBase::LoopPause() {
  if (LowPriority()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    last_pause_ = Clock::now();
  } else if (Clock::now() - last_pause_ > std::chrono::milliseconds(20)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    last_pause_ = Clock::now();
  }
}

bool TBackupJobBase::WaitMs(int64_t ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < until) {
    if (!CheckContinue()) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(20)));
  }
  return CheckContinue();
}

bool TBackupJobBase::PollCall(TBWServerAPIThread& call, bool growingPauses) {
  int pause = 1;
  while (!call.IsFinished()) {
    if (!CheckContinue()) {
      call.Terminate();
      return false;
    }
    call.SetLowPriority(LowPriority());
    // The go-on check keeps its pace; the end of the call ends the wait at once.
    call.WaitFinished(std::chrono::milliseconds(growingPauses ? pause : 20));
    if (growingPauses) pause = pause >= 64 ? 100 : pause * 2;
  }
  return true;
}

bool TBackupJobBase::StatusAccepted(const WideString& status) {
  if (ReportsAccountState()) SyncReportAccountState();
  return SameWord(status, bwwire::kOK) || SameWord(status, u"Skip") ||
         SameWord(status, bwwire::kNoSlot);
}

void TBackupJobBase::HandleCallFailure(const std::string& what, const WideString* serverPath,
                                       const WideString& status, int32_t httpStatus,
                                       const WideString* message) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    last_status_ = status;
    item_failure_ = TCallFailure{what, status, httpStatus};
  }
  // Words that stop the whole job do so whatever message came with them: a full account or a
  // blocked one would otherwise be retried file after file.
  if (SameWord(status, bwwire::kAccountBlocked)) {
    SetErrorText(ServerText(srvtext::kAccountBlocked));
    LogLine(status);
    Terminate();
  } else if (SameWord(status, bwwire::kLimitReached)) {
    SetErrorText(WideString());
    LogLine(status);
    CancelFromService();
  } else if (message && !message->empty()) {
    if (serverPath) RecordError(*serverPath, *message);
  } else if (serverPath) {
    RecordError(*serverPath, ServerText(srvtext::kBackupSetCommon));
  }
}

bool TBackupJobBase::WaitForInternet(int tries) {
  const TBackupTimings& timings = Timings();
  while (tries > 0 && !Terminated()) {
    if (IsConnected()) {
      WaitMs(timings.InternetSettleMs);
      return true;
    }
    if (!WaitMs(timings.InternetRetryMs)) break;
    tries -= LowPriority() ? 1 : 2;
  }
  return false;
}

bool TBackupJobBase::DigestPause() {
  if (digest_pause_ < 0) digest_pause_ = MD5PauseEnabled() ? 1 : 0;
  return digest_pause_ == 1;
}

bool TBackupJobBase::Digest(TStream& stream, int64_t size, const WideString& serverPath,
                            std::string& md5) {
  // A small file is digested here: its reading is not interrupted by a stop either way, and
  // the job would only wait for a thread of its own.
  std::unique_ptr<TMD5Thread> here;
  TThreadPtr<TMD5Thread> thread;
  if (size < kFileAllowance) {
    here = std::make_unique<TMD5Thread>(stream, LowPriority(), DigestPause());
    here->RunHere();
  } else {
    thread = MakeThread<TMD5Thread>(stream, LowPriority(), DigestPause());
    while (!thread->Done()) {
      if (!CheckContinue()) thread->Terminate();
      thread->SetLowPriority(LowPriority());
      thread->WaitForEndQuietly(std::chrono::milliseconds(20));
    }
  }
  const TMD5Thread& digest = here ? *here : *thread;
  if (!digest.Success()) {
    if (!Terminated()) RecordError(serverPath, digest.ErrorMessage());
    return false;
  }
  md5 = digest.DigestText();
  return true;
}

bool TBackupJobBase::CheckItem(const WideString& serverPath,
                               std::unique_ptr<TBWBackupFileInfo>& entry) {
  entry.reset();
  const TServerPathParts parts = FromServerPath(serverPath);
  CheckContinue();
  LogLine(u"Check: " + serverPath);
  TLocalFileState local;
  if (!ReadLocalFileState(parts.LocalPath, local, Files()) ||
      (local.Attributes & platform::kFileAttributeDirectory) != 0) {
    return false;
  }
  const TRemoteFileDetails* record = ServerSide()->FindFile(serverPath);
  auto add = [&](const WideString& why, TTempCopy tempCopy) {
    LogLine(why);
    entry = std::make_unique<TBWBackupFileInfo>();
    entry->Size = local.Size;
    entry->TempCopy = std::move(tempCopy);
    CountNewEntry(local.Size);
    return true;
  };
  if (!record) return add(u"new", nullptr);
  if (record->Size != local.Size) return add(u"different size", nullptr);
  // The creation (birth) time is not compared: Linux cannot give a restored file its old birth
  // time back, and a restored file must not travel again. Only what a restore puts back counts.
  if (!SameAttributes(local.Attributes, record->Attributes) ||
      FormatStamp(local.Modified) != FormatStamp(record->Modified)) {
    return add(u"different attrs or time", nullptr);
  }
  TTempCopy tempCopy;
  std::string md5;
  // Read ahead on the second thread when the file is still as it was then.
  bool digested = ahead_ && ahead_->Take(serverPath, local, md5, [this] { return CheckContinue(); });
  if (digested) {
    taken_ahead_ += 1;
  } else {
    auto stream = OpenForReading(parts.LocalPath, tempCopy, CheckShareMode(),
                                 [this] { return Terminated(); }, Files());
    digested = Digest(*stream, local.Size, serverPath, md5);
  }
  if (!digested) return false;
  if (md5 != record->Digest()) return add(u"different content", std::move(tempCopy));
  CountUnchanged(local.Size);
  unchanged_ += 1;
  return true;
}

void TBackupJobBase::PlanDigestsAhead(const std::vector<WideString>& checkList, size_t current) {
  const bool newRound = ahead_current_ == SIZE_MAX || current >= ahead_current_;
  ahead_current_ = current;
  if (Terminated() || CountOnly() || LowPriority()) {
    ahead_.reset();
    return;
  }
  if (newRound) {
    if (DigestPause()) {
      ahead_.reset();
      return;
    }
    if (!ahead_) {
      ahead_ = std::make_unique<TDigestAhead>(Files(), CheckShareMode(), true);
    } else {
      ahead_->Clear();
    }
    ahead_low_ = current;
  }
  if (!ahead_) return;
  // Files far ahead are not worth a look yet. Two waiting keep the helper and the job busy;
  // helpers that digest several files at once want as many waiting as they digest at once.
  const size_t kWaiting = ahead_->WaitingWanted();
  const size_t kLookAhead = std::max<size_t>(64, 4 * kWaiting);
  ahead_low_ = std::min(ahead_low_, current);
  TServerLibraries* contents = ServerLibrariesOf(session_);
  if (!contents) return;
  try {
    while (ahead_low_ > 0 && current - (ahead_low_ - 1) <= kLookAhead &&
           ahead_->Waiting() < kWaiting) {
      const WideString& serverPath = checkList[--ahead_low_];
      const TServerPathParts parts = FromServerPath(serverPath);
      TLocalFileState local;
      if (!ReadLocalFileState(parts.LocalPath, local, Files()) ||
          (local.Attributes & platform::kFileAttributeDirectory) != 0) {
        continue;
      }
      const TRemoteFileDetails* record = contents->FindFile(serverPath);
      if (record && CheckDigestsFile(local, *record)) ahead_->Plan(serverPath, parts.LocalPath, local);
    }
  } catch (...) {
    // Reading ahead is only a help: without it the check digests every file itself.
    BW_LOG_CAUGHT();
    ahead_.reset();
  }
}

void TBackupJobBase::PlanUploadDigestAhead(const WideString& serverPath,
                                           const TBWBackupFileInfo& entry) {
  // A small file is digested in a moment by the job itself; handing it over costs more.
  if (entry.Size < kFileAllowance || entry.TempCopy || Terminated() || CountOnly() ||
      LowPriority() || DigestPause()) {
    return;
  }
  try {
    const TServerPathParts parts = FromServerPath(serverPath);
    TLocalFileState local;
    if (!ReadLocalFileState(parts.LocalPath, local, Files()) ||
        (local.Attributes & platform::kFileAttributeDirectory) != 0) {
      return;
    }
    // Opened the way the upload opens the file.
    if (!upload_ahead_) upload_ahead_ = std::make_unique<TDigestAhead>(Files(), TShareMode::ReadOnly);
    upload_ahead_->Plan(serverPath, parts.LocalPath, local);
  } catch (...) {
    // Reading ahead is only a help: without it the job digests every file itself.
    BW_LOG_CAUGHT();
    upload_ahead_.reset();
  }
}

int32_t TBackupJobBase::EnsureFolder(const WideString& serverPath) {
  // A folder this job has already recorded or found in order stays so for the job: looking at
  // it again for every file below it cost a read of its and each parent's state, and a search
  // among the folders, per file.
  if (const auto seen = folders_in_order_.find(serverPath); seen != folders_in_order_.end()) {
    return seen->second;
  }
  const TServerPathParts parts = FromServerPath(serverPath);
  TLocalFileState local;
  ReadLocalFileState(parts.LocalPath, local, Files());
  const WideString parent = ParentOf(serverPath);
  int32_t parentId = 0;
  if (parent != serverPath) {
    parentId = EnsureFolder(parent);
    if (parentId < 0) return -1;
  }
  uint32_t attributes = local.Attributes;
  if (WholeFolderBit() && IsSelectedFolder(serverPath)) {
    attributes |= platform::kFileAttributeWholeFolder;
  }
  TServerLibraries* contents = ServerSide();
  const TFolderDetails* stored = contents->FindFolderByPath(serverPath);
  if (!stored) {
    LogLine(u"Upload Dir: " + serverPath);
    auto call = Session().RequestDirRecord(std::string(), true, attributes, local.Created,
                                           serverPath, LowPriority());
    if (!call || !PollCall(*call, true)) return -1;
    if (!StatusAccepted(call->Status())) {
      const WideString message = call->ErrorText();
      HandleCallFailure("UploadDir " + platform::WideToUtf8(serverPath), &serverPath, call->Status(),
                        call->HttpStatus(), &message);
      return -1;
    }
    auto folder = std::make_unique<TFolderDetails>();
    folder->FolderId = contents->NextFolderId();
    folder->ParentId = parentId;
    folder->Attributes = attributes;
    folder->Date = local.Created;
    folder->ServerPath = serverPath;
    folder->LocalPath = parts.LocalPath;
    // A failure of an earlier round no longer stands once the folder is recorded.
    ClearError(serverPath);
    const int32_t id = contents->AddFolder(std::move(folder))->FolderId;
    folders_in_order_.emplace(serverPath, id);
    return id;
  }
  const int32_t id = stored->FolderId;
  if (WholeFolderBit() && (stored->Attributes & platform::kFileAttributeWholeFolder) != 0) {
    attributes |= platform::kFileAttributeWholeFolder;
  }
  // As for files, the folder's creation time is not compared: a restore cannot put it back.
  if (SameAttributes(attributes, stored->Attributes)) {
    folders_in_order_.emplace(serverPath, id);
    return id;
  }
  LogLine(u"Update Dir: " + serverPath);
  auto call = Session().RequestDirRecord(std::string(), false, attributes, local.Created,
                                         serverPath, LowPriority());
  if (!call || !PollCall(*call, true)) return KeepFolderIdOnFailedUpdate() ? id : -1;
  if (StatusAccepted(call->Status())) {
    auto* record = const_cast<TFolderDetails*>(stored);
    record->Attributes = attributes;
    record->Date = local.Created;
    ClearError(serverPath);
    folders_in_order_.emplace(serverPath, id);
    return id;
  }
  const WideString message = call->ErrorText();
  HandleCallFailure("UpdateDir " + platform::WideToUtf8(serverPath), &serverPath, call->Status(),
                    call->HttpStatus(), &message);
  return KeepFolderIdOnFailedUpdate() ? id : -1;
}

bool TBackupJobBase::ProcessItem(const WideString& serverPath, TBWBackupFileInfo& entry) {
  const int64_t base = done_;
  const TServerPathParts parts = FromServerPath(serverPath);
  SetStatusText(parts.LocalPath);
  {
    std::lock_guard<std::mutex> hold(lock_);
    item_failure_.reset();
  }
  CheckContinue();
  LogLine(u"Process: " + serverPath);
  try {
    auto stream = OpenForReading(parts.LocalPath, entry.TempCopy, TShareMode::ReadOnly,
                                 [this] { return Terminated(); }, Files());
    const int32_t folderId = EnsureFolder(ParentOf(serverPath));
    if (folderId <= 0) return false;
    const int64_t size = stream->Size();
    std::string md5;
    TLocalFileState local;
    // A digest read while the previous file travelled stands for the file only when the file
    // is in the same state now as before and after that read, and is the file uploaded.
    const bool taken = upload_ahead_ && !entry.TempCopy &&
                       ReadLocalFileState(parts.LocalPath, local, Files()) &&
                       local.Size == size &&
                       upload_ahead_->Take(serverPath, local, md5, [this] { return CheckContinue(); });
    if (taken) {
      taken_ahead_ += 1;
    } else {
      if (!Digest(*stream, size, serverPath, md5)) return false;
      if (!ReadLocalFileState(parts.LocalPath, local, Files())) {
        throw std::runtime_error("The file is no longer there.");
      }
    }
    TServerLibraries* contents = ServerSide();
    TRemoteFileDetails* record = contents->FindFile(serverPath);
    const int64_t finalDone = base + size + FileAllowance();

    auto refresh = [&](TRemoteFileDetails& r) {
      r.Attributes = local.Attributes;
      r.Created = local.Created;
      r.Modified = local.Modified;
      r.Size = size;
      r.SetDigest(md5);
      r.SetListingLine(FileLine(r));
    };

    if (record && record->Size == size && record->Digest() == md5) {
      AnnounceStart();
      LogLine(u"Update: " + serverPath);
      auto call = Session().RequestFileRecord(std::string(), local.Attributes, local.Modified,
                                              local.Created, md5, size, serverPath, LowPriority());
      if (!call || !PollCall(*call, true)) return false;
      if (!StatusAccepted(call->Status())) {
        const WideString message = call->ErrorText();
        HandleCallFailure("UpdateFile " + platform::WideToUtf8(serverPath), &serverPath,
                          call->Status(), call->HttpStatus(), &message);
        return false;
      }
      refresh(*record);
      done_ = finalDone;
      updated_ += 1;
      return true;
    }

    AnnounceStart();
    LogLine(u"Upload: " + serverPath + u" " + FormatSize(size));
    const TBWServerUploadThread* running = nullptr;
    auto upload = PrepareUpload(Session(), std::string(), *stream, LowPriority(),
                                [this, base, &running] {
                                  if (running) done_ = base + running->BytesConfirmed();
                                  return CheckContinue();
                                },
                                local.Attributes, local.Modified, local.Created, md5, size,
                                serverPath);
    if (!upload) return false;
    running = upload.get();
    // The job would only wait for the upload, so it runs here, at the job's priority: a thread
    // started and joined per file cost more than a small file's whole transfer. The go-on
    // check is the job's poll; a stop ends the upload at its next block as before.
    upload->RunHere();
    if (upload->Stopped()) return false;
    if (!StatusAccepted(upload->Status())) {
      const WideString message = upload->ErrorText();
      HandleCallFailure("upload of " + platform::WideToUtf8(serverPath), &serverPath,
                        upload->Status(), upload->HttpStatus(), &message);
      return false;
    }
    if (!record) {
      auto created = std::make_unique<TRemoteFileDetails>();
      created->SetFolderId(folderId);
      created->SetServerPath(serverPath, contents->FindFolderById(folderId));
      created->BackedUp = Now();
      refresh(*created);
      contents->AddFile(std::move(created));
    } else {
      record->BackedUp = Now();
      refresh(*record);
    }
    done_ = finalDone;
    uploaded_ += 1;
    return true;
  } catch (const std::exception& e) {
    RecordError(serverPath, ExceptionText(e));
    return false;
  }
}

TBackupJobBase::TBegin TBackupJobBase::BeginJob() {
  // With nobody to ask, a failure that may pass is tried again a bounded number of times with
  // growing pauses, then the job gives up; with somebody to ask only a lost connection is
  // waited for, and anything else ends the job with its message.
  TPassingFailureRetry retry(item_retry_.Policy());
  while (!Terminated()) {
    auto call = Session().RequestBeginBackupJob(std::string(), LowPriority());
    if (!call) {
      SetErrorText(ServerText(srvtext::kBackupSetCommon));
      return TBegin::Failed;
    }
    if (!PollCall(*call, false)) return TBegin::Stop;
    const WideString status = call->Status();
    const auto answered = Clock::now();
    if (StatusAccepted(status)) {
      if (!SameWord(status, bwwire::kNoSlot)) return TBegin::Begun;
      SetNoSlotMessage(Session(), call->ErrorText());
      SetStopRequested(false);
      if (AsksAboutNoSlot()) {
        SyncReportAccountState();
        if (StopRequested()) {
          Session().SetJobId(std::string());
          CancelFromService();
          return TBegin::Stop;
        }
      }
      const auto until = answered +
                         std::chrono::milliseconds(int64_t{Session().NoSlotMinutes()} * Timings().NoSlotMinuteMs +
                                                   Timings().NoSlotExtraMs);
      while (Clock::now() < until && !Terminated()) {
        if (!CheckContinue()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      continue;
    }
    HandleCallFailure("BeginBackupJob", nullptr, status, call->HttpStatus(), nullptr);
    if (Terminated()) return TBegin::Stop;
    const bool noInet = SameWord(status, bwwire::kNoInet);
    if (retry.Policy().Attempts > 0) {
      if (retry.Due("BeginBackupJob", status, call->HttpStatus())) {
        if (noInet && !IsConnected() && !WaitForInternet(60)) {
          SetErrorText(ServerText(srvtext::kBackupSetCommon));
          return TBegin::Failed;
        }
        if (!WaitMs(retry.PauseMs())) return TBegin::Stop;
        continue;
      }
    } else if (noInet) {
      LogInfo(FailedCallText("BeginBackupJob", status, call->HttpStatus()) + ", waiting for the connection");
      if (WaitForInternet(60)) continue;
    }
    LogInfo(FailedCallText("BeginBackupJob", status, call->HttpStatus()) + ", the job ends");
    SetErrorText(call->ErrorText().empty() ? ServerText(srvtext::kBackupSetCommon)
                                           : call->ErrorText());
    return TBegin::Failed;
  }
  return TBegin::Stop;
}

void TBackupJobBase::ItemProcessed() { item_retry_.Reset(); }

bool TBackupJobBase::RetryItem(int64_t confirmedBefore) {
  if (Terminated()) return false;
  TCallFailure failure;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!item_failure_) return false;
    failure = *item_failure_;
  }
  const bool noInet = SameWord(failure.Status, bwwire::kNoInet);
  const std::string failed = FailedCallText(failure.What, failure.Status, failure.HttpStatus);
  if (item_retry_.Policy().Attempts > 0) {
    // An upload that got further before it broke off is no failure of the same kind again.
    if (Session().UploadRecord().Position > confirmedBefore) item_retry_.Reset();
    if (item_retry_.Due(failure.What, failure.Status, failure.HttpStatus)) {
      if (noInet && !IsConnected() && !WaitForInternet(60)) {
        LogInfo(failed + ", the connection did not come back: the job ends");
        SetErrorText(ServerText(srvtext::kBackupSetCommon));
        Terminate();
        return false;
      }
      return WaitMs(item_retry_.PauseMs());
    }
    if (!noInet) return false;
    LogInfo(failed + ", no tries left: the job ends");
    SetErrorText(ServerText(srvtext::kBackupSetCommon));
    Terminate();
    return false;
  }
  if (!noInet) return false;
  LogInfo(failed + ", waiting for the connection, then " + std::to_string(Timings().InternetSettleMs) + " ms");
  if (WaitForInternet(60)) return true;
  LogInfo(failed + ", the connection did not come back: the job ends");
  SetErrorText(ServerText(srvtext::kBackupSetCommon));
  Terminate();
  return false;
}

int32_t TBackupJobBase::EndReason() const {
  if (abandoned_) return 3;
  if (!ErrorListEmpty() || !ErrorText().empty()) return 2;
  return 1;
}

void TBackupJobBase::EndJob() {
  if (Terminated() && !abandoned_) return;
  if (Session().JobId().empty()) return;
  auto call = Session().RequestEndBackupJob(std::string(), EndReason(), LowPriority());
  if (!call) return;
  while (!call->IsFinished()) {
    CheckContinue();
    if (Terminated() && !abandoned_) break;
    call->SetLowPriority(LowPriority());
    call->WaitFinished(std::chrono::milliseconds(20));
  }
}
