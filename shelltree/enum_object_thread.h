#pragma once
// One folder listing on a short-lived thread of its own, so the window keeps answering while
// the file system takes its time. The owner polls Finished; when the owner gives up (the
// dialog closes, the user cancels) it calls Terminate and forgets the object: the thread
// holds its own reference and frees everything when the listing finally returns, however long
// a hung share makes that.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shelltree/shell_enumerator.h"

class TEnumObjectThread : public std::enable_shared_from_this<TEnumObjectThread> {
 public:
  // Result while the listing runs; 0 is success, anything else a failure.
  static constexpr int kPending = 1;
  static constexpr int kSucceeded = 0;
  static constexpr int kFailed = 2;

  // Starts listing `folder` with `flags` through `enumerator` on a new thread.
  static std::shared_ptr<TEnumObjectThread> Start(std::shared_ptr<TShellEnumerator> enumerator,
                                                  std::string folder, unsigned flags);

  const std::string& Folder() const { return folder_; }
  bool Finished() const { return result_.load() != kPending; }
  int Result() const { return result_.load(); }
  // The entries, once Finished with success (moved out; a second call gives none).
  std::vector<TShellEntry> TakeEntries();
  // Asks the listing to stop at its next entry. The result becomes kFailed once it returns.
  void Terminate() { cancel_ = true; }
  bool Terminated() const { return cancel_.load(); }

 private:
  TEnumObjectThread(std::shared_ptr<TShellEnumerator> enumerator, std::string folder, unsigned flags);
  void Run();

  std::shared_ptr<TShellEnumerator> enumerator_;
  const std::string folder_;
  const unsigned flags_;
  std::atomic<bool> cancel_{false};
  std::atomic<int> result_{kPending};
  std::mutex mutex_;
  std::vector<TShellEntry> entries_;
};
