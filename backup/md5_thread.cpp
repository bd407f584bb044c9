/*
 * Computes the MD5 digest of a file or of a caller's stream, either on a thread of its own through
 * Execute or on the calling thread through RunHere. Execute chooses the block size and the pause
 * once, then calls Attempt up to kAttempts times, each reading again from position 0. The owner
 * reads success_, digest_ and error_ afterwards, and done_ is set last. A caller's stream gets its
 * old position back even when digesting fails.
 */
#include "backup/md5_thread.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <thread>

#include "backup/backup_common.h"
#include "core/registry.h"
#include "support/stream_writer.h"

TMD5Thread::TMD5Thread(const WideString& path, bool lowPriority)
    : TBWSilentThread(lowPriority), path_(path) {}

TMD5Thread::TMD5Thread(TStream& stream, bool lowPriority, std::optional<bool> pause)
    : TBWSilentThread(lowPriority), stream_(&stream), pause_(pause) {}

WideString TMD5Thread::ErrorMessage() const {
  std::lock_guard<std::mutex> hold(error_lock_);
  return error_;
}

bool MD5PauseEnabled() { return ConfigLookup(kConfigMd5Pause, "1") != "0"; }

// Returns false without touching digest_ when stopped, when a read returns nothing before `size`
// bytes, or when the position disagrees with the count.
bool TMD5Thread::Attempt(TStream& stream, int64_t size, bool pause, char* buffer, size_t blockSize) {
  TMD5 md5;
  stream.SetPosition(0);
  int64_t counted = 0;
  uint64_t block = 0;
  while (counted < size) {
    if (Terminated()) return false;
    // block starts at 0, so the sleep comes before the second, fourth, sixth block and so on.
    if (pause && (block & 1) == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++block;
    const size_t read = stream.Read(buffer, blockSize);
    if (read == 0) return false;  // the file shrank under us
    counted += static_cast<int64_t>(read);
    // Another writer moving the position means the bytes are not the ones we counted.
    if (stream.Position() != counted) return false;
    md5.Update(buffer, read);
  }
  digest_ = md5.Final();
  return true;
}

void TMD5Thread::Execute() {
  std::unique_ptr<TStream> own;
  TStream* stream = stream_;
  int64_t saved = -1;
  try {
    if (!stream) {
      own = std::make_unique<TFileStream>(platform::WideToUtf8(path_), TFileStream::TMode::Read);
      stream = own.get();
    }
    saved = stream->Position();
    const bool pause = pause_.has_value() ? *pause_ : MD5PauseEnabled();
    // A file below the large block is read whole in one block (the read that finds its end is
    // not needed: the size says where it is).
    const int64_t first = stream->Size();
    // Without the pause, a 10,000-byte file gets a 10,000-byte buffer and is read in one go. A
    // 1-byte file gets 4,096 bytes, and a 1 MB file gets 262,144.
    const size_t block =
        pause ? kBlockSize
              : static_cast<size_t>(std::clamp<int64_t>(first, int64_t{kBlockSize}, int64_t{kLargeBlockSize}));
    std::unique_ptr<char[]> buffer(new char[block]);
    for (int attempt = 0; attempt < kAttempts && !Terminated(); ++attempt) {
      // Later attempts take the size again, so a file that grew or shrank is read to its new
      // length.
      const int64_t size = attempt == 0 ? first : stream->Size();
      if (Attempt(*stream, size, pause, buffer.get(), block)) {
        success_ = true;
        break;
      }
    }
  } catch (const std::exception& e) {
    std::lock_guard<std::mutex> hold(error_lock_);
    error_ = platform::Utf8ToWide(e.what());
  } catch (...) {
    std::lock_guard<std::mutex> hold(error_lock_);
    error_ = u"Unknown error";
  }
  // A stop leaves no message, and an exception's text is kept over this one.
  if (!success_ && !Terminated()) {
    std::lock_guard<std::mutex> hold(error_lock_);
    if (error_.empty()) error_ = u"The file changed while it was being read.";
  }
  // Errors while putting the position back are swallowed so that done_ is still set.
  try {
    if (stream && saved >= 0) stream->SetPosition(saved);
  } catch (...) {
  }
  done_ = true;
}
