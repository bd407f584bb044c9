#pragma once
// A file environment that fails where a test wants: a disk that fills up, a read that gives an
// I/O error, a file that shrinks or vanishes while it is read, a folder whose permission is
// taken away half-way. Everything else goes to the system's environment. A fault strikes the
// first open files of a matching path (Times of them; 0: every one) once AfterBytes have gone
// through that open file.
//
//   bwtest::TFaultFileEnv files;
//   files.Add({bwtest::TFaultKind::FailWrite, "/BWR", 65536, ENOSPC});
//   options.Files = &files;

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_env.h"

namespace bwtest {

enum class TFaultKind {
  FailWrite,  // writes beyond AfterBytes fail with Error (ENOSPC: the disk is full)
  FailRead,   // reads beyond AfterBytes fail with Error
  Shrink,     // after AfterBytes were read the file is cut to ShrinkTo bytes, as another program would
  Vanish,     // after AfterBytes were read the file is deleted; opening it again finds nothing
  Revoke,     // after AfterBytes went through, writing under RevokedPath is refused (EACCES)
};

struct TFileFault {
  TFaultKind Kind = TFaultKind::FailWrite;
  std::string Path;        // paths containing this text
  int64_t AfterBytes = 0;
  int Error = EIO;         // FailWrite, FailRead
  int64_t ShrinkTo = 0;    // Shrink
  std::string RevokedPath;  // Revoke: paths beginning with this
  int Times = 1;
};

class TFaultFileEnv : public platform::TFileEnv {
 public:
  explicit TFaultFileEnv(platform::TFileEnv& real = platform::RealFileEnv()) : real_(real) {}

  void Add(const TFileFault& fault) {
    std::lock_guard<std::mutex> hold(lock_);
    faults_.push_back(std::make_shared<TArmed>(fault));
  }
  // How often faults struck.
  int Struck() const { return struck_; }

  std::unique_ptr<platform::TFile> Open(const std::string& path, platform::TFileOpen how,
                                        unsigned mode) override {
    if (how != platform::TFileOpen::Read && Revoked(path)) {
      errno = EACCES;
      return nullptr;
    }
    return Armed(path, real_.Open(path, how, mode));
  }
  bool GetInfo(const std::string& path, platform::TFileInfo& info) override {
    return real_.GetInfo(path, info);
  }
  bool Exists(const std::string& path) override { return real_.Exists(path); }
  bool IsFolder(const std::string& path) override { return real_.IsFolder(path); }
  bool ListFolder(const std::string& folder, std::vector<platform::TFolderEntry>& entries,
                  std::pair<uint64_t, uint64_t>* identity) override {
    return real_.ListFolder(folder, entries, identity);
  }
  bool Rename(const std::string& from, const std::string& to) override {
    if (Revoked(to) || Revoked(from)) return Refuse();
    return real_.Rename(from, to);
  }
  bool Delete(const std::string& path) override {
    if (Revoked(path)) return Refuse();
    return real_.Delete(path);
  }
  bool MakeFolder(const std::string& path) override {
    if (Revoked(path)) return Refuse();
    return real_.MakeFolder(path);
  }
  bool SetTimes(const std::string& path, TFileTime lastWrite,
                const TFileTime* lastAccess) override {
    if (Revoked(path)) return Refuse();
    return real_.SetTimes(path, lastWrite, lastAccess);
  }
  bool SetAttributes(const std::string& path, uint32_t attributes) override {
    if (Revoked(path)) return Refuse();
    return real_.SetAttributes(path, attributes);
  }
  std::unique_ptr<platform::TFile> CreateUnlinked(const std::string& folder,
                                                  const std::string& name) override {
    if (Revoked(folder)) {
      errno = EACCES;
      return nullptr;
    }
    return Armed(folder + name, real_.CreateUnlinked(folder, name));
  }
  bool LockedByAnother(const std::string& path, bool othersMayRead) override {
    return real_.LockedByAnother(path, othersMayRead);
  }

 private:
  // A file with no name (CreateUnlinked) counts under the name it was created with.
  std::unique_ptr<platform::TFile> Armed(const std::string& path, std::unique_ptr<platform::TFile> file) {
    if (!file) return nullptr;
    std::shared_ptr<TArmed> armed;
    {
      std::lock_guard<std::mutex> hold(lock_);
      for (auto& fault : faults_) {
        if (path.find(fault->Fault.Path) == std::string::npos) continue;
        if (fault->Fault.Times != 0 && fault->Opens >= fault->Fault.Times) continue;
        ++fault->Opens;
        armed = fault;
        break;
      }
    }
    if (!armed) return file;
    return std::make_unique<TFaultFile>(*this, std::move(file), std::move(armed), path);
  }

  struct TArmed {
    explicit TArmed(const TFileFault& fault) : Fault(fault) {}
    TFileFault Fault;
    int Opens = 0;
  };

  class TFaultFile : public platform::TFile {
   public:
    TFaultFile(TFaultFileEnv& env, std::unique_ptr<platform::TFile> file,
               std::shared_ptr<TArmed> armed, std::string path)
        : env_(env), file_(std::move(file)), armed_(std::move(armed)), path_(std::move(path)) {}

    int64_t Read(void* buffer, size_t size) override {
      const TFileFault& f = armed_->Fault;
      if (f.Kind == TFaultKind::FailRead && through_ >= f.AfterBytes) {
        env_.Strike();
        errno = f.Error;
        return -1;
      }
      if (vanished_) {
        errno = ENOENT;
        return -1;
      }
      // Never read past the point where the fault strikes, so it strikes exactly there.
      if (!struck_ && f.Kind != TFaultKind::FailWrite && through_ < f.AfterBytes)
        size = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size), f.AfterBytes - through_));
      const int64_t got = file_->Read(buffer, size);
      if (got > 0) through_ += got;
      if (!struck_ && through_ >= f.AfterBytes) StrikeAfterRead();
      return got;
    }
    bool Write(const void* buffer, size_t size) override {
      const TFileFault& f = armed_->Fault;
      if (f.Kind == TFaultKind::FailWrite && through_ + static_cast<int64_t>(size) > f.AfterBytes) {
        // Like a disk that fills up: what fits is written, then the write fails.
        const int64_t room = std::max<int64_t>(f.AfterBytes - through_, 0);
        if (room > 0) file_->Write(buffer, static_cast<size_t>(room));
        through_ += room;
        env_.Strike();
        errno = f.Error;
        return false;
      }
      if (!file_->Write(buffer, size)) return false;
      through_ += static_cast<int64_t>(size);
      if (f.Kind == TFaultKind::Revoke && !struck_ && through_ >= f.AfterBytes) {
        struck_ = true;
        env_.Revoke(f.RevokedPath);
      }
      return true;
    }
    int64_t Seek(int64_t offset, int whence) override { return file_->Seek(offset, whence); }
    int64_t Size() override { return file_->Size(); }
    bool Truncate(int64_t size) override { return file_->Truncate(size); }
    bool Sync() override { return file_->Sync(); }
    bool Close() override { return file_->Close(); }

   private:
    void StrikeAfterRead() {
      const TFileFault& f = armed_->Fault;
      switch (f.Kind) {
        case TFaultKind::Shrink: {
          struck_ = true;
          env_.Strike();
          const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
          if (fd >= 0) {
            if (::ftruncate(fd, f.ShrinkTo) != 0) {
            }
            ::close(fd);
          }
          break;
        }
        case TFaultKind::Vanish:
          struck_ = true;
          vanished_ = true;
          env_.Strike();
          ::unlink(path_.c_str());
          break;
        case TFaultKind::Revoke:
          struck_ = true;
          env_.Revoke(f.RevokedPath);
          break;
        default:
          break;
      }
    }

    TFaultFileEnv& env_;
    std::unique_ptr<platform::TFile> file_;
    std::shared_ptr<TArmed> armed_;
    std::string path_;
    int64_t through_ = 0;
    bool struck_ = false;
    bool vanished_ = false;
  };

  void Strike() { ++struck_; }
  void Revoke(const std::string& path) {
    std::lock_guard<std::mutex> hold(lock_);
    revoked_.push_back(path);
    ++struck_;
  }
  bool Revoked(const std::string& path) {
    std::lock_guard<std::mutex> hold(lock_);
    for (const std::string& prefix : revoked_)
      if (!prefix.empty() && path.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
  }
  bool Refuse() {
    errno = EACCES;
    return false;
  }

  platform::TFileEnv& real_;
  std::mutex lock_;
  std::vector<std::shared_ptr<TArmed>> faults_;
  std::vector<std::string> revoked_;
  std::atomic<int> struck_{0};
};

}  // namespace bwtest
