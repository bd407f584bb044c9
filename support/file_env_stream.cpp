/*
 * Adapts a platform::TFile to TStream, turning each failed call into an EStreamError through Fail
 * while keeping the error number for LastError.
 */
#include "support/file_env_stream.h"

#include <cerrno>
#include <cstdio>  // SEEK_SET, SEEK_CUR, SEEK_END
#include <cstring>
#include <utility>

TEnvFileStream::TEnvFileStream(platform::TFileEnv& env, const std::string& path,
                               platform::TFileOpen how)
    : file_(env.Open(path, how)) {
  if (!file_) Fail();
}

TEnvFileStream::TEnvFileStream(std::unique_ptr<platform::TFile> file) : file_(std::move(file)) {
  if (!file_) {
    errno = EBADF;
    Fail();
  }
}

void TEnvFileStream::Fail() {
  // A failure that left errno at 0 is reported as EIO, so LastError is never 0 after a failure.
  last_error_ = errno != 0 ? errno : EIO;
  throw EStreamError(std::strerror(last_error_));
}

size_t TEnvFileStream::Read(void* buffer, size_t count) {
  size_t done = 0;
  // Short reads are repeated until count bytes arrive; fewer come back only at end of file.
  while (done < count) {
    if (!file_) Fail();
    const int64_t got = file_->Read(static_cast<char*>(buffer) + done, count - done);
    if (got < 0) Fail();
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

size_t TEnvFileStream::Write(const void* buffer, size_t count) {
  if (!file_ || !file_->Write(buffer, count)) Fail();
  return count;
}

int64_t TEnvFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int whence = origin == TSeekOrigin::Beginning ? SEEK_SET
                     : origin == TSeekOrigin::Current ? SEEK_CUR
                                                      : SEEK_END;
  if (!file_) Fail();
  const int64_t at = file_->Seek(offset, whence);
  if (at < 0) Fail();
  return at;
}

int64_t TEnvFileStream::Size() {
  if (!file_) Fail();
  const int64_t size = file_->Size();
  if (size < 0) Fail();
  return size;
}

void TEnvFileStream::SetSize(int64_t size) {
  if (!file_ || !file_->Truncate(size)) Fail();
  // A position past the new end is moved back to it.
  if (Position() > size) Seek(size, TSeekOrigin::Beginning);
}

bool TEnvFileStream::Close() {
  // Later calls after the first Close return true; a failed close still lets the file go.
  if (!file_) return true;
  const bool ok = file_->Close();
  if (!ok) last_error_ = errno != 0 ? errno : EIO;
  file_.reset();
  return ok;
}
