#pragma once
// A stream over a file opened through a TFileEnv, so that the jobs' digests, uploads and
// downloads go through the environment they were given. Like every stream it throws
// EStreamError on a system error; the error number stays readable for a clear report.

#include <memory>
#include <string>

#include "platform/file_env.h"
#include "support/stream_writer.h"

class TEnvFileStream : public TStream {
 public:
  // Throws EStreamError with the system's text when the file cannot be opened.
  TEnvFileStream(platform::TFileEnv& env, const std::string& path, platform::TFileOpen how);
  // Over a file opened already (not null).
  explicit TEnvFileStream(std::unique_ptr<platform::TFile> file);

  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  void SetSize(int64_t size) override;

  // Closes the file now; false (with LastError set) when the close failed.
  bool Close();
  // The error number of the last failed operation; 0 when none failed.
  int LastError() const { return last_error_; }

 private:
  [[noreturn]] void Fail();
  std::unique_ptr<platform::TFile> file_;
  int last_error_ = 0;
};
