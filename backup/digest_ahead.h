#pragma once
// Digests of the files the check comes to next, read on a second thread while the job checks
// the current one, so that a backup with nothing changed keeps two cores digesting instead of
// one. Nothing else changes: the job still decides every file itself, in its order, from the
// file's state at the moment it checks it, and makes the same calls to the service.
//
// The job plans a file (its state when planned) before it reaches it. A helper thread reads the
// planned files in order; the job, when it reaches a file and would digest it, takes the
// helper's digest when the file still has the state it had before and after the helper read it
// (size, attributes, creation and last-write time); otherwise, and whenever the helper could not
// read it (held by another program, a read error, a stop), the job digests it the usual way.
// While the helper is still reading the file the job waits for, the job digests the next planned
// file itself instead of idling. Where the processor can, each of two helpers digests up to 16
// planned files side by side (md5_lanes.h), several times faster than one after another; the
// job then leaves all digests to them, as one such helper does more with a core than the job's
// single digest would.
//
// Used only with the digest pause off and at normal priority: the pause and the low priority are
// there to leave the disk and the processor to the user.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backup/backup_files.h"
#include "platform/file_env.h"
#include "platform/text.h"

class TMD5Thread;

class TDigestAhead {
 public:
  // `sideBySide`: the helpers may digest several files at once where the processor can (worth
  // it only when many files are planned ahead, as by the check; a lane digests at a sixteenth of
  // the pace of the whole vector unit, slower than a digest of its own when it is alone).
  TDigestAhead(platform::TFileEnv& env, TShareMode share, bool sideBySide = false);
  // Stops a digest under way and waits for the helper.
  ~TDigestAhead();
  TDigestAhead(const TDigestAhead&) = delete;
  TDigestAhead& operator=(const TDigestAhead&) = delete;

  // A file the job will come to, in the job's order, with its state now.
  void Plan(const WideString& serverPath, const WideString& localPath, const TLocalFileState& state);
  // Planned files nobody has started to read yet.
  size_t Waiting() const;
  // How many planned files keep the helpers busy.
  size_t WaitingWanted() const;
  // Forgets every planned file (a new round of checks).
  void Clear();

  // The job reached `serverPath`, whose state is now `now`. True with the digest (32 upper-case
  // hexadecimal digits) when it was read ahead of a file in that state; false when the job must
  // digest the file itself. While the file is being read ahead, `goOn` runs every 20 ms; when it
  // says no, the answer is false at once.
  bool Take(const WideString& serverPath, const TLocalFileState& now, std::string& md5,
            const std::function<bool()>& goOn);

 private:
  enum class TState { Planned, Reading, Done, Failed };
  struct TItem {
    WideString ServerPath;
    WideString LocalPath;
    TLocalFileState Before;
    TState State = TState::Planned;
    std::string Digest;
  };
  // Reads `item` (taken by the calling thread: the helper or, while it waits, the job) and
  // records the outcome.
  void Read(TItem& item, bool byHelper);
  // Records the outcome of a read and wakes whoever waits for it.
  void Settle(TItem& item, bool ok, std::string digest);
  void Helper();
  // The helper's way on a processor that digests several files at once (md5_lanes.h): each
  // lane reads and digests the next planned file when its own is done.
  void HelperInLanes(size_t lanes);
  // The first planned file (of at most `sizeLimit` bytes), marked as being read; under lock_.
  std::shared_ptr<TItem> TakeNextPlanned(int64_t sizeLimit = INT64_MAX);
  static constexpr int64_t kHelpLimit = 4 << 20;

  platform::TFileEnv& env_;
  const TShareMode share_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<TItem>> items_;
  bool stopping_ = false;
  TMD5Thread* helper_digest_ = nullptr;  // the helper's digest under way, stopped at the end
  // Files digested side by side by each helper; 0 when the processor cannot (one helper).
  const size_t lanes_;
  std::vector<std::thread> helpers_;
};

// Whether the check digests a file in this state with this stored record: the same size,
// attributes and last-write time (to the second) as the record.
struct TRemoteFileDetails;
bool CheckDigestsFile(const TLocalFileState& local, const TRemoteFileDetails& record);
