#pragma once
// Posts one upload message, holding the transfer to a speed limit and while the user has paused
// the backup. Either on a thread of its own (MakeThread), whose creator polls Done() and
// BytesSent() and may Abort() (freeing the thread stops it and waits for it), or on the
// caller's thread (RunHere), which is polled through a callback from the transfer instead.
//
// The transfer is paced between blocks: before each block the bytes already written to the
// connection are compared with the limit, and the thread waits until the average since the
// first block is back at the limit. Waits are cut into 20 ms slices so that stop and abort are
// honoured within one slice; an abort ends the post and drops the connection.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "core/threads.h"
#include "support/http.h"
#include "support/stream_writer.h"

// Set and cleared by the pause button of the backup together with the job's own pause; every
// new post starts unpaused (it clears the flag), so a flag left behind by an ended job never
// holds the next upload.
extern std::atomic<bool> UploadPaused;

class THTTPProgress : public TBWSilentThread {
 public:
  // `message` is not owned and must outlive the thread. `speedLimit` is in bytes per second;
  // 0 or less, or the speed rule's "unlimited" (kUnlimitedUploadSpeed), means no limit. Start it with MakeThread (which runs it at once).
  // `connections` (not owned; null for a connection of its own) keeps the connection open for
  // the next post to the same service.
  THTTPProgress(std::string url, double speedLimit, std::string boundary, TStream& message,
                bool lowPriority = false, THTTPConnections* connections = nullptr);
  ~THTTPProgress() override;

  // Runs the post on the calling thread instead of a thread of its own, for an owner that would
  // only wait for it. `tick` is the owner's poll: called before the post and then about every
  // kTickMs from the transfer's events (also while paused or held to the limit); false aborts
  // the post. Done() is set when it returns.
  void RunHere(std::function<bool()> tick);
  static constexpr int kTickMs = 50;

  // Makes the post end at its next block or callback, dropping the connection.
  void Abort() { abort_ = true; }
  bool Aborted() const { return abort_; }
  // Set last, on every path, once the post has ended.
  bool Done() const { return done_; }
  // Waits up to `wait` for Done; returns Done. Lets the poller take the answer the moment it
  // is there instead of at its next poll.
  bool WaitDone(std::chrono::milliseconds wait) const;

  // Body bytes written to the connection so far, and the size of the whole body (known from
  // the first block on).
  int64_t BytesSent() const { return bytes_sent_; }
  // Slices the transfer has waited out while paused: grows for as long as the pause holds it,
  // so a caller sees the hold take effect without timing it.
  int64_t PausedSlices() const { return paused_slices_; }
  int64_t TotalToSend() const { return total_to_send_; }

  // Results, valid once Done(): the HTTP status (400 when no answer came: a broken or refused
  // connection) and the answer's body (empty after an error).
  int32_t StatusCode() const { return status_code_; }
  std::string Answer() const;

  const std::string& URL() const { return url_; }
  const std::string& Boundary() const { return boundary_; }
  double SpeedLimit() const { return speed_limit_; }

  // Bytes handed to the connection per block: small while a limit applies, so the pace stays
  // close to it; larger without one, where a block only costs system calls.
  static constexpr size_t kThrottledBlock = 1024;
  static constexpr size_t kUnthrottledBlock = 65536;
  // No byte in either direction for this long ends the post (a dead peer must not hold a job).
  static constexpr int kStallSeconds = 60;
  static constexpr int kConnectSeconds = 30;

 protected:
  void Execute() override;

 private:
  struct TCurl;
  friend struct TCurl;

  bool ShouldEnd() const { return abort_ || Terminated(); }
  // Calls the owner's poll when it is due; false (and an abort) when it says to stop.
  bool Tick();
  bool Limited() const;
  // The transfer event: runs before each block with the bytes already sent.
  void BeforeBlock(int64_t sent);
  // Sleeps up to `us` microseconds in slices of at most 20 ms; false when stop or abort cut it
  // short.
  bool SleepSliced(int64_t us);

  const std::string url_;
  const double speed_limit_;
  const std::string boundary_;
  TStream& message_;
  THTTPConnections* const connections_;
  std::function<bool()> tick_;
  std::chrono::steady_clock::time_point last_tick_{};

  std::chrono::steady_clock::time_point start_{};
  bool started_ = false;
  std::chrono::steady_clock::time_point last_activity_{};
  int64_t last_counted_ = -1;

  std::atomic<int64_t> total_to_send_{0};
  std::atomic<int64_t> bytes_sent_{0};
  std::atomic<int64_t> paused_slices_{0};
  std::atomic<bool> abort_{false};
  std::atomic<bool> done_{false};
  std::atomic<int32_t> status_code_{0};
  mutable std::mutex done_lock_;
  mutable std::condition_variable done_signal_;
  mutable std::mutex answer_lock_;
  std::string answer_;
};
