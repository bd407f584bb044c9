/*
 * Implements TFileEnv over POSIX calls. Open turns a TFileOpen into open flags and wraps the
 * descriptor in a TSystemFile, which owns it until Close or destruction. The other members each
 * map to one or a few system calls, retrying where a signal interrupts and leaving errno with the
 * reason. RealFileEnv hands out one shared instance.
 */
#include "platform/file_env.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/runtime_dir.h"

namespace platform {
namespace {

class TSystemFile : public TFile {
 public:
  // Takes ownership of the descriptor; the destructor closes it.
  explicit TSystemFile(int fd) : fd_(fd) {}
  ~TSystemFile() override { Close(); }

  int64_t Read(void* buffer, size_t size) override {
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, size);
      // A signal that interrupts the read is retried; other errors return -1 with errno set.
      if (got < 0 && errno == EINTR) continue;
      return got;
    }
  }
  bool Write(const void* buffer, size_t size) override {
    const char* at = static_cast<const char*>(buffer);
    while (size > 0) {
      const ssize_t put = ::write(fd_, at, size);
      if (put < 0 && errno == EINTR) continue;
      // A write that returns zero would make the loop spin without end; it is reported as EIO so
      // the caller still has a reason.
      if (put <= 0) {
        if (put == 0) errno = EIO;
        return false;
      }
      at += put;
      size -= static_cast<size_t>(put);
    }
    return true;
  }
  // Thin wrappers: each returns -1 or false with errno from its call.
  int64_t Seek(int64_t offset, int whence) override { return ::lseek(fd_, offset, whence); }
  int64_t Size() override {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
  }
  bool Truncate(int64_t size) override { return ::ftruncate(fd_, size) == 0; }
  bool Sync() override { return ::fsync(fd_) == 0; }
  bool Close() override {
    if (fd_ < 0) return true;
    // fd_ is marked closed before close runs, so a destructor after an explicit Close does nothing
    // and one descriptor is never closed twice.
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

class TSystemFileEnv : public TFileEnv {
 public:
  std::unique_ptr<TFile> Open(const std::string& path, TFileOpen how, unsigned mode) override {
    // O_CLOEXEC keeps the descriptor out of child processes the program starts.
    int flags = O_CLOEXEC;
    switch (how) {
      case TFileOpen::Read: flags |= O_RDONLY; break;
      case TFileOpen::ReadWrite: flags |= O_RDWR; break;
      case TFileOpen::Create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
      case TFileOpen::Append: flags |= O_RDWR | O_CREAT | O_APPEND; break;
    }
    int fd;
    do {
      fd = ::open(path.c_str(), flags, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    struct stat st {};
    // Opening a folder read-only succeeds on Linux, so it is refused here with EISDIR.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      errno = EISDIR;
      return nullptr;
    }
    return std::make_unique<TSystemFile>(fd);
  }

  bool GetInfo(const std::string& path, TFileInfo& info) override {
    return GetFileInfo(path, info);
  }

  bool Exists(const std::string& path) override {
    struct stat st {};
    // lstat, so a dangling link counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
  }

  bool IsFolder(const std::string& path) override {
    struct stat st {};
    // stat follows links, so a link to a folder counts as a folder.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  bool ListFolder(const std::string& folder, std::vector<TFolderEntry>& entries,
                  std::pair<uint64_t, uint64_t>* identity) override {
    entries.clear();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return false;
    const int dirFd = ::dirfd(dir);
    if (identity) {
      struct stat st {};
      // Device and inode come from the open descriptor, so they belong to the folder actually
      // read.
      if (::fstat(dirFd, &st) == 0) *identity = {st.st_dev, st.st_ino};
    }
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      TFolderEntry item;
      item.Name = name;
      struct stat st {};
      // Flags 0 follow links; an entry that cannot be looked up, such as a dangling link, keeps
      // both flags false.
      if (::fstatat(dirFd, entry->d_name, &st, 0) == 0) {
        item.Folder = S_ISDIR(st.st_mode);
        item.Regular = S_ISREG(st.st_mode);
      }
      entries.push_back(std::move(item));
    }
    ::closedir(dir);
    return true;
  }

  bool Rename(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0;
  }

  bool Delete(const std::string& path) override {
    // errno is read only when unlink failed; a missing file counts as deleted.
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
  }

  bool MakeFolder(const std::string& path) override {
    // Mode 0777 less the umask.
    if (::mkdir(path.c_str(), 0777) == 0) return true;
    const int error = errno;
    // Another process may have made it first; IsFolder's stat can change errno, so mkdir's is put
    // back.
    if (IsFolder(path)) return true;
    errno = error;
    return false;
  }

  bool SetTimes(const std::string& path, TFileTime lastWrite,
                const TFileTime* lastAccess) override {
    return SetFileTimes(path, lastWrite, lastAccess);
  }

  bool SetAttributes(const std::string& path, uint32_t attributes) override {
    return SetFileAttributes(path, attributes);
  }

  std::unique_ptr<TFile> CreateUnlinked(const std::string& folder, const std::string& name) override {
    std::string path = folder;
    // "link/" would be followed whatever O_NOFOLLOW says: the last component must be the folder.
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // With O_NOFOLLOW a link as the last component fails, and the check and the creation below
    // both use this descriptor, so the folder checked is the folder written to.
    const int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return nullptr;
    struct stat st {};
    if (::fstat(dir, &st) != 0 || PrivateFolderProblem(st.st_mode, st.st_uid) != nullptr) {
      ::close(dir);
      // A failed fstat and a folder that is not private both report EPERM.
      errno = EPERM;
      return nullptr;
    }
    int fd;
    do {
      // O_EXCL with O_NOFOLLOW fails with EEXIST on any existing name, a link included.
      fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    // Saved before unlinkat and close can overwrite it.
    const int error = errno;
    if (fd >= 0 && ::unlinkat(dir, name.c_str(), 0) != 0) {
      // A copy that keeps a name would outlive the job: better none at all.
      const int unlinkError = errno;
      ::close(fd);
      ::close(dir);
      errno = unlinkError;
      return nullptr;
    }
    ::close(dir);
    if (fd < 0) {
      errno = error;
      return nullptr;
    }
    return std::make_unique<TSystemFile>(fd);
  }

  bool LockedByAnother(const std::string& path, bool othersMayRead) override {
    // A file that cannot be opened is reported as not locked.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock lock {};
    // Reading alongside others conflicts only with a writer's lock; having the file to
    // ourselves conflicts with any lock.
    lock.l_type = othersMayRead ? F_RDLCK : F_WRLCK;
    // l_start and l_len stay zero from the initializer, so the query covers the whole file.
    lock.l_whence = SEEK_SET;
    // F_OFD_GETLK sets l_type to F_UNLCK when no conflicting lock exists; a failed fcntl also
    // reads as not held.
    const bool held = ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    ::close(fd);
    return held;
  }
};

}  // namespace

TFileEnv& RealFileEnv() {
  // A function-local static: built on the first call and shared by every caller.
  static TSystemFileEnv env;
  return env;
}

}  // namespace platform
