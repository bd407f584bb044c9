#include "server/upload_thread.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/attributes.h"
#include "core/format.h"
#include "core/log.h"
#include "server/login_threads.h"
#include "server/session_util.h"
#include "server/upload_message.h"
#include "server/upload_progress.h"
#include "server/upload_streams.h"
#include "server/upload_throttle.h"

namespace {

// Answers of the upload service to one chunk.
constexpr const char16_t* kContinue = u"CONTINUE";
constexpr const char16_t* kSkip = u"Skip";
constexpr const char16_t* kRestartUpload = u"RestartUpload";
constexpr const char16_t* kFolderNotFound = u"FolderNotFound";
constexpr const char16_t* kInvalidCall = u"InvalidCall";

// A record is resumed only past this many bytes: below it starting over costs little.
constexpr int64_t kResumeThreshold = 102400;

using srvutil::EqualsNoCase;

}  // namespace

TBWServerUploadThread::TBWServerUploadThread(TBWServer& session, bool lowPriority, std::string url,
                                             TStream& source, TCryptURL& params, TGoOn goOn)
    : TBWServerAPIThread(session, lowPriority, false, std::move(url)),
      source_(source),
      params_(params),
      go_on_(std::move(goOn)) {
  // The thread's list is its own from here on. The scrambling tick takes its place after the
  // file's parameters now, as packing the caller's list would put it; each chunk gives it its
  // value when the list is packed, so the parameters go out in the same order.
  if (params_.IndexOfParam(crypt_url::kRandomizerName) < 0) {
    params_.SetParam(crypt_url::kRandomizerName, std::to_string(TCryptURL::TickCount()));
  }
}

bool TBWServerUploadThread::ReloginStopped() {
  if (Terminated()) return true;
  if (!here_ || !go_on_ || go_on_()) return false;
  stopped_ = true;
  return true;
}

void TBWServerUploadThread::Run() {
  TBWServer& session = Session();
  try {
    SetStatus(bwwire::kError);
    const TUploadRecord record = session.UploadRecord();
    file_size_ = record.Size;
    position_ = record.Position;
    bytes_confirmed_ = position_;
    SetErrorText(ServerText(srvtext::kBackupSetCommon));
    if (file_size_ > 0) {
      while (position_ < file_size_ && !complete_ && !Terminated()) {
        // The size and the speed of a chunk come from one read of the speed rule's values.
        const TChunkPace pace = ChunkPace(session);
        const int64_t chunk = std::min(pace.MaxChunk, file_size_ - position_);
        if (!UploadChunk(chunk, position_, pace.Speed)) break;
      }
    } else {
      UploadChunk(0, 0, ChunkPace(session).Speed);
    }
  } catch (...) {
    BW_LOG_CAUGHT();
    // The status word set so far stands.
  }
  bytes_confirmed_ = position_;
}

bool TBWServerUploadThread::UploadChunk(int64_t size, int64_t offset, double speed) {
  TBWServer& session = Session();
  ++chunks_;
  // A file that has become shorter than announced cannot fill the chunk; the message would end
  // early and look like a broken connection, which would only be tried again.
  if (source_.Size() < offset + size) {
    SetStatus(bwwire::kError);
    return false;
  }
  params_.SetParam(upload_wire::kParamUploadId, session.UploadRecord().UploadId);
  params_.SetParam(upload_wire::kParamOffset, std::to_string(offset));
  params_.SetParam(upload_wire::kParamChunkSize, std::to_string(size));
  params_.SetParam(upload_wire::kParamFinal, offset + size == file_size_ ? "1" : "");

  const std::string boundary = NewMessageBoundary();
  const std::string packed = params_.Encode();
  TMtomMessage message = BuildMtomMessage(std::make_unique<TPartialStream>(source_, offset, size),
                                          boundary, session.Token(), session.ApiBase(), packed);
  int32_t httpStatus = 0;
  std::string answer;
  {
    // The post runs on this thread, on the session's kept connection: a thread and a new
    // connection per chunk cost more than a small file's whole transfer.
    THTTPProgress post(UrlTemplate(), speed, boundary, *message.Stream,
                       LowPriority(), &session.Connections());
    bool stopped = false;
    post.RunHere([&] {
      const int64_t fileBytes = std::clamp<int64_t>(post.BytesSent() - message.NonFileBytes, 0, size);
      bytes_confirmed_ = offset + fileBytes;
      if (!Terminated() && (!go_on_ || go_on_()) && !Terminated()) return true;
      stopped = true;
      return false;
    });
    if (stopped) {
      stopped_ = true;
      SetStatus(bwwire::kError);
      return false;  // the record stays at the last confirmed position
    }
    httpStatus = post.StatusCode();
    answer = post.Answer();
  }

  const TServerAnswer read = session.ReadUploadAnswer(httpStatus, answer);
  const WideString& word = read.Status;
  SetStatus(word);
  if (httpStatus != 200) return false;

  if (EqualsNoCase(word, kContinue) || EqualsNoCase(word, bwwire::kOK)) {
    SetErrorText(WideString());
    position_ += size;
    session.SetUploadPosition(position_);
    std::vector<std::pair<std::string, std::string>> alsoWrite;
    if (EqualsNoCase(word, bwwire::kOK)) {
      session.SetUploadId(std::string());
      session.SetCurrentSetFileCount(session.CurrentSetFileCount() + 1);
      // The bytes counted for the re-upload window go with the record that says the file is
      // done: one write of the settings store per file instead of two.
      alsoWrite.push_back(UploadedSizeAfter(file_size_));
      session.SetCurrentSetSize(session.CurrentSetSize() + file_size_);
      // The service has the whole file: nothing more is sent, even if it said so early.
      complete_ = true;
    }
    session.SaveState(alsoWrite);
    bytes_confirmed_ = position_;
    return true;
  }
  if (EqualsNoCase(word, kSkip)) {
    SetErrorText(WideString());
    session.SetUploadId(std::string());
    session.SaveState();
    return false;
  }
  if (EqualsNoCase(word, kRestartUpload)) {
    ++restarts_;
    position_ = 0;
    session.SetUploadPosition(0);
    session.SaveState();
    bytes_confirmed_ = 0;
    return restarts_ < kMaxRestarts;
  }
  if (EqualsNoCase(word, bwwire::kAccountBlocked) || EqualsNoCase(word, bwwire::kLimitReached) ||
      EqualsNoCase(word, kFolderNotFound) || EqualsNoCase(word, kInvalidCall)) {
    return false;
  }
  if (EqualsNoCase(word, bwwire::kExpired) || EqualsNoCase(word, bwwire::kWrongServer)) {
    // Renewed once per file; the same chunk then goes again with the new token. A second
    // refusal ends the upload without another login, whose result would not be used anyway.
    if (relogins_ > 0) return false;
    ++relogins_;
    const bool renewed = RunSilentRelogin(session, [this] { return ReloginStopped(); });
    return renewed && !Terminated() && !stopped_;
  }
  ++errors_;
  return errors_ < kMaxErrors;
}

TUploadRecord DecideResume(TBWServer& session, const WideString& path, int64_t size,
                           const std::string& md5, const std::string& cdate,
                           const std::string& mdate, const std::string& attrs) {
  TUploadRecord record = session.UploadRecord();
  const bool resume = !record.UploadId.empty() && record.Path == path && record.Size == size &&
                      record.MD5 == md5 && record.CDate == cdate && record.MDate == mdate &&
                      record.Attrs == attrs && record.Position < size &&
                      record.Position > kResumeThreshold;
  if (!resume) {
    record = TUploadRecord();
    record.Path = path;
    record.Size = size;
    record.MD5 = md5;
    record.CDate = cdate;
    record.MDate = mdate;
    record.Attrs = attrs;
    session.SetUploadRecord(record);
    session.SaveState();
  }
  session.ClearLimitMessageShown();
  return record;
}

TCallPtr<TBWServerUploadThread> RequestUpload(TBWServer& session, const std::string& setId,
                                              TStream& source, bool lowPriority,
                                              TBWServerUploadThread::TGoOn goOn,
                                              uint32_t attributes, TDateTime modified,
                                              TDateTime created, const std::string& md5,
                                              int64_t size, const WideString& path) {
  TCallPtr<TBWServerUploadThread> thread =
      PrepareUpload(session, setId, source, lowPriority, std::move(goOn), attributes, modified,
                    created, md5, size, path);
  if (thread) thread->Start();
  return thread;
}

TCallPtr<TBWServerUploadThread> PrepareUpload(TBWServer& session, const std::string& setId,
                                              TStream& source, bool lowPriority,
                                              TBWServerUploadThread::TGoOn goOn,
                                              uint32_t attributes, TDateTime modified,
                                              TDateTime created, const std::string& md5,
                                              int64_t size, const WideString& path) {
  try {
    TCryptURL params;
    session.BuildFileParams(setId, attributes, modified, created, md5, size, path, params);
    // The texts compared are those the file record sends.
    DecideResume(session, path, size, md5, FormatStamp(created), FormatStamp(modified),
                 AttributesToLetters(attributes));
    const std::string url = session.PrepareUrl(session.ApiBase() + upload_wire::kUploadPath);
    return TCallPtr<TBWServerUploadThread>(
        new TBWServerUploadThread(session, lowPriority, url, source, params, std::move(goOn)));
  } catch (...) {
    BW_LOG_CAUGHT();
    return nullptr;
  }
}
