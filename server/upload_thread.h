#pragma once
// Sends one file's contents to the service in chunks, each as one upload message posted by a
// THTTPProgress. The service's answer to each chunk decides what comes next: go on, finish,
// skip the file, restart it, renew the session, or stop. The position the service confirmed is
// saved after every chunk, so an upload broken off continues later from there when the same
// unchanged file comes again (RequestUpload decides that).
//
// The creator polls IsFinished (and BytesConfirmed for its progress), then reads Status() and
// ErrorText() and frees the thread; freeing it early stops it and waits.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "core/date_time.h"
#include "server/api_threads.h"
#include "server/bw_server.h"
#include "support/crypt_url.h"
#include "support/stream_writer.h"

class TBWServerUploadThread : public TBWServerAPIThread {
 public:
  // Asked about every 50 ms while a chunk is on its way; false cancels the upload.
  using TGoOn = std::function<bool()>;

  // `source` (the open file) is not owned and must outlive the thread. `url` is the upload
  // address, prepared. `params` are the file's request parameters; the thread keeps its own
  // copy, so later changes to the caller's list do not reach it.
  TBWServerUploadThread(TBWServer& session, bool lowPriority, std::string url, TStream& source,
                        TCryptURL& params, TGoOn goOn);

  // Runs the upload on the calling thread instead of a thread of its own, for an owner that
  // would only wait for it (a backup job uploads one file at a time): the go-on callback is
  // then the owner's poll, asked about every 50 ms while a chunk travels and while the session
  // is renewed. Finished is set when it returns. Only for a thread that was never started
  // (PrepareUpload).
  void RunHere() {
    here_ = true;
    Execute();
  }
  // The go-on callback (or a stop) ended the upload before the service's last answer; the
  // record stays at the last confirmed position.
  bool Stopped() const { return stopped_; }

  // Bytes of the file the service has confirmed, including the part of the current chunk
  // already sent.
  int64_t BytesConfirmed() const { return bytes_confirmed_; }

  // Counters of this file's upload (diagnostics and tests).
  int Restarts() const { return restarts_; }
  int Relogins() const { return relogins_; }
  int Errors() const { return errors_; }
  int ChunksSent() const { return chunks_; }

  // "RestartUpload" and unknown answers are each taken this many times per file at most.
  static constexpr int kMaxRestarts = 3;
  static constexpr int kMaxErrors = 3;

 protected:
  void Run() override;
  // Sends `size` bytes at `offset` at most at `speed` bytes per second; false ends the upload.
  bool UploadChunk(int64_t size, int64_t offset, double speed);

 private:
  // Asked while the session is renewed; a stop there ends the upload like one during a chunk.
  bool ReloginStopped();

  TStream& source_;
  TCryptURL params_;
  TGoOn go_on_;
  bool here_ = false;  // running on the owner's thread (RunHere)
  std::atomic<bool> stopped_{false};
  int64_t file_size_ = 0;
  int64_t position_ = 0;
  bool complete_ = false;  // the service confirmed the whole file
  std::atomic<int64_t> bytes_confirmed_{0};
  std::atomic<int> restarts_{0};
  std::atomic<int> relogins_{0};
  std::atomic<int> errors_{0};
  std::atomic<int> chunks_{0};
};

// The resume decision: the stored record of an interrupted upload is kept when it names this
// very file unchanged (upload id given, same path, size, MD5, creation and modification time and
// attribute texts) and stopped after the first 102,400 bytes but before the end; otherwise it
// is started afresh at position 0 and saved. Either way the storage-limit message may show again.
// Returns the record the upload will continue from.
TUploadRecord DecideResume(TBWServer& session, const WideString& path, int64_t size,
                           const std::string& md5, const std::string& cdate,
                           const std::string& mdate, const std::string& attrs);

// Builds the upload of one file ("BSI", "BJI", "Path", "Size", "MD5", "CDate", "MDate",
// "Attrs"), decides about resuming and starts the thread. An empty set id means the current
// set. Null when the request could not be built.
TCallPtr<TBWServerUploadThread> RequestUpload(TBWServer& session, const std::string& setId,
                                              TStream& source, bool lowPriority,
                                              TBWServerUploadThread::TGoOn goOn,
                                              uint32_t attributes, TDateTime modified,
                                              TDateTime created, const std::string& md5,
                                              int64_t size, const WideString& path);
// The same, with the thread not started: the owner runs it with RunHere (or frees it unrun).
TCallPtr<TBWServerUploadThread> PrepareUpload(TBWServer& session, const std::string& setId,
                                              TStream& source, bool lowPriority,
                                              TBWServerUploadThread::TGoOn goOn,
                                              uint32_t attributes, TDateTime modified,
                                              TDateTime created, const std::string& md5,
                                              int64_t size, const WideString& path);
