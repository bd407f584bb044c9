/*
 * Restores one stored file to its own local path on a worker thread, with no questions and no
 * reporting. Execute only wraps Restore, so an exception is logged and the file is simply not
 * restored. Restore first owns the process-wide restore mutex. It then finds the item and refuses
 * unsafe paths. Next it downloads and verifies the file into a temporary file and moves it into
 * place. It applies the stored attributes and date, and only then sets restored_.
 */
#include "restore/simple_restore_thread.h"

#include <chrono>
#include <thread>

#include "core/log.h"
#include "core/files.h"
#include "core/ipc_names.h"
#include "core/named_objects.h"
#include "core/paths.h"
#include "restore/restore_files.h"
#include "restore/restore_paths.h"
#include "selection/path_macros.h"
#include "selection/server_libraries.h"

using platform::WideToUtf8;

namespace {

constexpr auto kMutexPoll = std::chrono::milliseconds(20);

// The restore side compares the path without letter case, as the item was keyed on Windows.
bool SameTextNoCase(const WideString& a, const WideString& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

TBWSimpleRstThr::TBWSimpleRstThr(TBWServer& session, const WideString& localPath,
                                 TServerLibraries& libraries, const WideString& libraryId,
                                 int retryPauseSteps, int retryPauseStepMs)
    : RetryPauseSteps(retryPauseSteps),
      RetryPauseStepMs(retryPauseStepMs),
      session_(session),
      local_path_(localPath),
      libraries_(libraries),
      library_id_(libraryId) {}

void TBWSimpleRstThr::Execute() {
  try {
    Restore();
  } catch (...) {
    BW_LOG_CAUGHT();
  }
}

void TBWSimpleRstThr::Restore() {
  TGlobalMutex mutex(kMutexRestore);
  bool owned = false;
  // Wait(0) tries without blocking; polling every 20 ms lets Terminated end the wait before the
  // mutex is owned, and then nothing is released.
  while (!(owned = mutex.Wait(0))) {
    if (Terminated()) return;
    std::this_thread::sleep_for(kMutexPoll);
  }
  // Releases the mutex on every return below, the early ones included.
  struct TRelease {
    TMutex& m;
    ~TRelease() { m.Release(); }
  } release{mutex};

  TLibrary* library = libraries_.FindById(WideToUtf8(library_id_));
  if (!library) return;
  TRemoteFileDetails* item = nullptr;
  WideString key;
  if (TFileDetails* exact = library->Items.Find(local_path_)) {
    item = dynamic_cast<TRemoteFileDetails*>(exact);
    key = local_path_;
  }
  // Runs only when the exact lookup missed and stops at the first letter-case-insensitive match,
  // so of two keys differing only in case the first in map order wins.
  for (auto it = library->Items.Items().begin(); !item && it != library->Items.Items().end(); ++it) {
    if (SameTextNoCase(it->first, local_path_)) {
      item = dynamic_cast<TRemoteFileDetails*>(it->second.get());
      key = it->first;
    }
  }
  if (!item) return;
  const WideString serverPath = item->ServerPath();
  // The file goes exactly where the record says; a record that would lead elsewhere is left.
  if (IsUnsafeServerPath(serverPath) || !IsSafeAbsolutePath(local_path_)) return;

  TFetchRequest request;
  request.ServerPath = serverPath;
  request.TempFile = NewRestoreTempFile();
  request.Digest = std::string(item->Digest());
  request.Size = item->Size;
  request.Stop = [this] { return Terminated(); };
  request.PauseSteps = RetryPauseSteps;
  request.PauseStepMs = RetryPauseStepMs;
  const TFetchResult fetched = FetchVerified(session_, request);
  if (!fetched.Ok) return;

  const std::string target = WideToUtf8(local_path_);
  const std::string folder = WideToUtf8(ExtractFilePath(local_path_));
  std::string failure;
  if (!FolderExists(folder, platform::RealFileEnv())) ForceFolder(folder);
  // The folder is checked again because ForceFolder is judged only by the folder existing
  // afterwards; on any failure the temporary file is deleted and restored_ stays false.
  if (!FolderExists(folder, platform::RealFileEnv()) ||
      !MoveIntoPlace(request.TempFile, target, failure)) {
    DeleteTempFile(request.TempFile);
    return;
  }
  ApplyStoredFileState(target, item->Attributes, item->Modified);
  restored_ = true;
}
