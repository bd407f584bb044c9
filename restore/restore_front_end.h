#pragma once
// What the restore job needs from the program around it: the two questions it may have to ask
// (a file already at its destination, a destination root that does not exist here), how the
// main window stands, the application's end after a windowless restore, and the silent backup
// of a plug-in's own file. The Qt front end implements the questions with its dialogs, bwcmd with
// its command-line rules, tests with scripted answers. The job calls every member on the window
// thread (through the dispatcher) and waits for it.
//
// Without an installed front end nothing can be asked: a conflict is left alone (the file is
// skipped) and a missing root is not re-mapped.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/date_time.h"
#include "platform/text.h"

// The conflict dialog's answers (its modal result); each "for all" answer is one more than its
// single form.
namespace restore_answer {
inline constexpr int kCancel = 2;  // the dialog's cancel: the whole restore stops
inline constexpr int kReplace = 100;
inline constexpr int kReplaceAll = 101;
inline constexpr int kSkip = 102;
inline constexpr int kSkipAll = 103;
inline constexpr int kKeepBoth = 104;
inline constexpr int kKeepBothAll = 105;
// The missing-drive dialog.
inline constexpr int kDriveOk = 1;
inline constexpr int kDriveSkip = 2;
}  // namespace restore_answer

// The values of RESTORE_CONFLICT and RESTORE_DEST.
namespace restore_rule {
inline constexpr uint8_t kOverwrite = 0;
inline constexpr uint8_t kKeepBoth = 1;
inline constexpr uint8_t kSkip = 2;
inline constexpr uint8_t kAsk = 3;
}  // namespace restore_rule
namespace restore_dest {
inline constexpr uint8_t kOriginal = 0;
inline constexpr uint8_t kFolderWithStructure = 1;
inline constexpr uint8_t kFolderFlat = 2;
}  // namespace restore_dest

struct TRestoreConflict {
  WideString RestoredPath;  // where the restored file was meant to go (the existing file's path)
  WideString ExistingPath;
  WideString NewName;       // the alternative name "keep both" would give the restored file
  TDateTime ExistingDate = 0;
  int64_t ExistingSize = 0;
  TDateTime RestoredDate = 0;
  int64_t RestoredSize = 0;
};

class TRestoreFrontEnd {
 public:
  virtual ~TRestoreFrontEnd() = default;

  // One of restore_answer's conflict answers (anything else counts as "skip this file").
  virtual int AskConflict(const TRestoreConflict& question) = 0;
  // `path` comes in as the missing root and, with kDriveOk, goes out as the folder the files of
  // that root go to instead. kDriveSkip skips the file; anything else leaves the path alone.
  virtual int AskMissingDrive(WideString& path, const std::vector<WideString>& files,
                              int64_t totalSize) = 0;
  // True while the main window is hidden or minimised: the job then runs at low priority and
  // tells the tray when it ends.
  virtual bool MainWindowHidden() { return false; }
  // False when no main window is visible at the end of a restore without errors: the program
  // then ends, as a restore started without a window does.
  virtual bool MainWindowVisible() { return true; }
  virtual void EndApplication() {}
  // The owner window handed to a plug-in's Init (opaque).
  virtual void* PluginParentWindow() { return nullptr; }
  // Stores one local file of a library again (the silent backup thread), waiting for it: a
  // plug-in names its own file when its restore ends. Called on the job's thread, which waits.
  virtual void BackUpFileAgain(const std::string& libraryId, const WideString& path) {
    (void)libraryId;
    (void)path;
  }
};

// The front end of this process (not owned); null: nothing can be asked.
void SetRestoreFrontEnd(TRestoreFrontEnd* frontEnd);
TRestoreFrontEnd* RestoreFrontEnd();
