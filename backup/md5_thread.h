#pragma once
// Digests a file or an open stream on a thread of its own, so that the job stays able to
// answer a stop while a large file is read. Unless configured otherwise (MD5_PAUSE = 0) the
// thread reads in 4,096-byte blocks and pauses 1 ms before every second block, so that a
// background backup leaves the disk to the user; without the pause it reads in blocks of up to
// 256 KB, as small blocks would then only cost system calls.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "core/threads.h"
#include "platform/text.h"
#include "support/md5.h"

class TStream;

class TMD5Thread : public TBWSilentThread {
 public:
  // Reads the file at `path` (others may go on reading it).
  TMD5Thread(const WideString& path, bool lowPriority);
  // Reads `stream` (not owned; must outlive the thread) from its start; its position is put
  // back at the end. `pause` is the digest pause when the caller already knows it (a job reads
  // the setting once, not for every file); otherwise the thread looks it up.
  TMD5Thread(TStream& stream, bool lowPriority, std::optional<bool> pause = std::nullopt);

  // Digests on the calling thread instead of a thread of its own, the same way (pause, attempts,
  // position put back): for a small file whose digest the caller only waits for, starting a
  // thread and waking the caller cost more than the reading.
  void RunHere() { Execute(); }

  bool Done() const { return done_; }
  bool Success() const { return success_; }
  const TMD5Digest& Digest() const { return digest_; }  // valid when Success
  std::string DigestText() const { return MD5ToText(digest_); }
  WideString ErrorMessage() const;

  static constexpr size_t kBlockSize = 4096;       // with the pause
  static constexpr size_t kLargeBlockSize = 256 * 1024;  // without it
  static constexpr int kAttempts = 4;

 protected:
  void Execute() override;

 private:
  bool Attempt(TStream& stream, int64_t size, bool pause, char* buffer, size_t blockSize);
  WideString path_;
  TStream* stream_ = nullptr;
  std::optional<bool> pause_;
  TMD5Digest digest_{};
  std::atomic<bool> done_{false};
  std::atomic<bool> success_{false};
  mutable std::mutex error_lock_;
  WideString error_;
};

// Whether the digest pause is on (configuration value MD5_PAUSE; on unless "0").
bool MD5PauseEnabled();
