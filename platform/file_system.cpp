#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace platform {
namespace {

// Owns one open directory stream.
class TDir {
 public:
  explicit TDir(DIR* dir) : dir_(dir) {}
  ~TDir() {
    if (dir_) closedir(dir_);
  }
  TDir(const TDir&) = delete;
  TDir& operator=(const TDir&) = delete;
  DIR* Get() const { return dir_; }

 private:
  DIR* dir_;
};

std::string WithoutTrailingSlash(const std::string& path) {
  std::string text = path;
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Splits a path into its folder (opened as a descriptor) and its last component, so that the
// entry can be handled relative to a folder that cannot be swapped underneath us.
bool OpenParent(const std::string& path, FileDescriptor& parent, std::string& name) {
  const std::string trimmed = WithoutTrailingSlash(path);
  if (trimmed.empty() || trimmed == "/") return false;
  const size_t slash = trimmed.rfind('/');
  name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return false;
  // A bare name lives in the current folder.
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : trimmed.substr(0, slash);
  parent.Reset(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return parent.Valid();
}

bool IsRefused(int error) { return error == EACCES || error == EPERM; }

// Removes the entry `name` of the folder `dirFd` (AT_REMOVEDIR for a folder). When the system
// refuses, the entry (a regular file or folder, never a link's target) is made owner-writable
// and the containing folder too for the moment of the retry; the folder's mode is restored
// afterwards, the entry's too when it survives.
bool RemoveAt(int dirFd, const char* name, int flags) {
  if (unlinkat(dirFd, name, flags) == 0) return true;
  if (!IsRefused(errno)) return false;

  struct stat entry {};
  if (fstatat(dirFd, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) return false;
  const bool touchEntry = (S_ISREG(entry.st_mode) || S_ISDIR(entry.st_mode)) &&
                          (entry.st_mode & S_IWUSR) == 0 &&
                          fchmodat(dirFd, name, (entry.st_mode & 07777) | S_IWUSR, 0) == 0;
  struct stat folder {};
  const bool touchFolder = fstat(dirFd, &folder) == 0 && (folder.st_mode & S_IWUSR) == 0 &&
                           fchmod(dirFd, (folder.st_mode & 07777) | S_IWUSR) == 0;

  const bool removed = unlinkat(dirFd, name, flags) == 0;
  const int error = errno;
  if (touchFolder) fchmod(dirFd, folder.st_mode & 07777);
  if (!removed && touchEntry) fchmodat(dirFd, name, entry.st_mode & 07777, 0);
  errno = error;
  return removed;
}

// Empties the folder `name` of `parentFd` and removes it. Entries are examined without
// following links: a link is removed as a link, whatever it points to.
bool DeleteTreeAt(int parentFd, const char* name) {
  const int openFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  FileDescriptor fd(openat(parentFd, name, openFlags));
  if (!fd.Valid() && errno == EACCES) {
    // A folder we own but may not read (restored without permissions): let the owner in.
    struct stat st {};
    if (fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
        fchmodat(parentFd, name, (st.st_mode & 07777) | S_IRWXU, 0) == 0)
      fd.Reset(openat(parentFd, name, openFlags));
  }
  if (!fd.Valid()) return false;
  struct stat self {};
  if (fstat(fd.Get(), &self) == 0 && (self.st_mode & S_IRWXU) != S_IRWXU)
    fchmod(fd.Get(), (self.st_mode & 07777) | S_IRWXU);  // the folder goes anyway

  const int listFd = dup(fd.Get());
  if (listFd < 0) return false;
  TDir dir(fdopendir(listFd));
  if (!dir.Get()) {
    close(listFd);
    return false;
  }
  bool complete = true;
  std::vector<std::string> folders;
  while (dirent* entry = readdir(dir.Get())) {
    const std::string child = entry->d_name;
    if (child == "." || child == "..") continue;
    struct stat st {};
    if (fstatat(fd.Get(), child.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) complete = false;  // gone meanwhile is fine
      continue;
    }
    if (S_ISDIR(st.st_mode))
      folders.push_back(child);  // after the listing: removing while reading may skip entries
    else if (!RemoveAt(fd.Get(), child.c_str(), 0))
      complete = false;
  }
  for (const auto& child : folders)
    if (!DeleteTreeAt(fd.Get(), child.c_str())) complete = false;
  if (!complete) return false;
  return RemoveAt(parentFd, name, AT_REMOVEDIR);
}

bool CopyContents(int from, int to) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = read(from, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (!WriteAll(to, buffer.data(), static_cast<size_t>(n))) return false;
  }
}

}  // namespace

void FileDescriptor::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool FileDescriptor::Close() {
  if (fd_ < 0) return true;
  const int fd = Release();
  return ::close(fd) == 0;
}

FileDescriptor OpenFile(const std::string& path, OpenMode how, unsigned mode) {
  int flags = O_CLOEXEC;
  switch (how) {
    case OpenMode::Read: flags |= O_RDONLY | O_NOCTTY; break;
    case OpenMode::ReadWrite: flags |= O_RDWR; break;
    case OpenMode::CreateReadWrite: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case OpenMode::OpenOrCreateReadWrite: flags |= O_RDWR | O_CREAT; break;
    case OpenMode::CreateWrite: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case OpenMode::OpenOrCreateWrite: flags |= O_WRONLY | O_CREAT; break;
    case OpenMode::CreateNew: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
    case OpenMode::Append: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      errno = EISDIR;
      fd = -1;
    }
  }
  return FileDescriptor(fd);
}

int64_t ReadSome(int fd, void* buffer, size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return n;
    if (errno != EINTR) return -1;
  }
}

int64_t ReadAt(int fd, void* buffer, size_t size, int64_t offset) {
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return n;
    if (errno != EINTR) return -1;
  }
}

bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {  // no progress: give up rather than spin
      errno = EIO;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

int64_t Seek(int fd, int64_t offset, SeekFrom from) {
  const int whence = from == SeekFrom::Start ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR : SEEK_END;
  return ::lseek(fd, static_cast<off_t>(offset), whence);
}

int64_t FileSizeOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool IsRegularFile(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

bool TruncateFile(int fd, int64_t size) {
  while (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool FlushToDisk(int fd) { return ::fsync(fd) == 0; }

bool FileExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FolderExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsExecutableFile(const std::string& path) { return IsRegularFile(path) && ::access(path.c_str(), X_OK) == 0; }

bool PathExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

bool IsRealFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsWritableByOthers(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

std::string RealPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return std::string();
  std::string text = real;
  std::free(real);
  return text;
}

unsigned CurrentUserId() { return static_cast<unsigned>(::geteuid()); }

bool IsSocket(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

int64_t FileSize(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool OwnedByAnotherUser(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && st.st_uid != ::geteuid();
}

bool SetFileMode(const std::string& path, unsigned mode) {
  return !path.empty() && ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

bool ReadWholeFile(const std::string& path, std::string& data) {
  FileDescriptor fd = OpenFile(path, OpenMode::Read);
  if (!fd.Valid()) return false;
  std::string text;
  const int64_t size = FileSizeOf(fd.Get());
  if (size > 0) text.reserve(static_cast<size_t>(size));
  // A large file's text is read into pages touched for the first time, each a fault; where the
  // system hands out large pages on request, a large text takes them (a fault per 2 MB).
  constexpr int64_t kLargeText = 8 << 20;
  if (size >= kLargeText) {
    constexpr uintptr_t kLargePage = 2 << 20;
    const auto from = (reinterpret_cast<uintptr_t>(text.data()) + kLargePage - 1) & ~(kLargePage - 1);
    const auto to = (reinterpret_cast<uintptr_t>(text.data()) + static_cast<uintptr_t>(size)) & ~(kLargePage - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  }
  char buffer[1 << 16];
  for (;;) {
    const int64_t n = ReadSome(fd.Get(), buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  data = std::move(text);
  return true;
}

namespace {

FileDescriptor OpenOwnFolder(const std::string& folder, bool& owned) {
  owned = false;
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (dir.Valid() && ::fstat(dir.Get(), &st) == 0 && st.st_uid == ::geteuid()) owned = true;
  return dir;
}

}  // namespace

TOwnFileCheck ReadOwnFileInFolder(const std::string& folder, const std::string& name,
                                  uint64_t maxBytes, std::string& data) {
  data.clear();
  bool owned = false;
  const FileDescriptor dir = OpenOwnFolder(folder, owned);
  if (!dir.Valid()) return TOwnFileCheck::NoFolder;
  if (!owned) return TOwnFileCheck::FolderNotOwned;
  const FileDescriptor file(
      ::openat(dir.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!file.Valid() || ::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return TOwnFileCheck::NotRegular;
  }
  if (st.st_uid != ::geteuid()) return TOwnFileCheck::NotOwned;
  if (static_cast<uint64_t>(st.st_size) > maxBytes) return TOwnFileCheck::TooLarge;
  char buffer[16384];
  for (;;) {
    const int64_t n = ReadSome(file.Get(), buffer, sizeof buffer);
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
    // It may have grown since it was measured.
    if (data.size() > maxBytes) return TOwnFileCheck::TooLarge;
  }
  return TOwnFileCheck::Read;
}

bool DeleteOwnFileInFolder(const std::string& folder, const std::string& name) {
  bool owned = false;
  const FileDescriptor dir = OpenOwnFolder(folder, owned);
  if (!dir.Valid() || !owned) return false;
  struct stat st {};
  if (::fstatat(dir.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return false;
  return ::unlinkat(dir.Get(), name.c_str(), 0) == 0;
}

namespace {

// Creates one folder; false with errno set when the system refused (EEXIST: something is there).
bool CreateFolder(const std::string& path, bool ownerOnly) {
  if (::mkdir(path.c_str(), ownerOnly ? 0700 : 0777) != 0) return false;
  if (ownerOnly) ::chmod(path.c_str(), 0700);  // exactly private, whatever the umask
  return true;
}

constexpr mode_t kGroupAndOther = S_IRWXG | S_IRWXO;

// Opens the entry itself, never a link's target (the name cannot be swapped between the look
// and the change), and takes group and other permissions away when it is this user's. `opened`
// keeps the entry open, for a folder to be gone into.
bool KeepPrivateAt(int dirFd, const char* name, FileDescriptor& opened, bool& folder) {
  folder = false;
  opened.Reset(::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!opened.Valid()) return errno == ENOENT;
  struct stat st {};
  if (::fstat(opened.Get(), &st) != 0 || st.st_uid != ::geteuid()) return false;
  folder = S_ISDIR(st.st_mode);
  if ((st.st_mode & kGroupAndOther) == 0) return true;
  return ::fchmod(opened.Get(), st.st_mode & 07777 & ~kGroupAndOther) == 0;
}

// The files and folders below the open folder `dirFd`; anything else (a link, a device, a
// socket) is neither opened nor changed.
void KeepPrivateBelow(int dirFd) {
  std::vector<std::string> names;
  {
    const int listFd = ::dup(dirFd);
    if (listFd < 0) return;
    TDir dir(::fdopendir(listFd));
    if (!dir.Get()) {
      ::close(listFd);
      return;
    }
    while (const dirent* entry = ::readdir(dir.Get())) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
  }
  for (const std::string& name : names) {
    // A look first: a folder of many private files (a service's stored contents) costs one
    // look per file, not an open.
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != ::geteuid()) continue;
    const bool needed = S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && (st.st_mode & kGroupAndOther) != 0);
    if (!needed) continue;
    FileDescriptor entry;
    bool folder = false;
    if (KeepPrivateAt(dirFd, name.c_str(), entry, folder) && folder) KeepPrivateBelow(entry.Get());
  }
}

}  // namespace

bool MakeFolder(const std::string& path, bool ownerOnly) {
  if (CreateFolder(path, ownerOnly)) return true;
  return errno == EEXIST && FolderExists(path);
}

bool MakePrivateFolder(const std::string& path) {
  if (CreateFolder(path, true)) return true;
  if (errno != EEXIST) return false;
  KeepPrivate(path);  // a link or a folder of another user's stays as it is
  return FolderExists(path);
}

bool KeepPrivate(const std::string& path) {
  FileDescriptor entry;
  bool folder = false;
  return KeepPrivateAt(AT_FDCWD, path.c_str(), entry, folder);
}

void KeepPrivateTree(const std::string& folder) {
  FileDescriptor entry;
  bool isFolder = false;
  if (KeepPrivateAt(AT_FDCWD, folder.c_str(), entry, isFolder) && isFolder) KeepPrivateBelow(entry.Get());
}

bool ListFolder(const std::string& folder, std::vector<std::string>& names) {
  TDir dir(::opendir(folder.c_str()));
  if (!dir.Get()) return false;
  while (const dirent* entry = ::readdir(dir.Get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  return true;
}

bool ForceDeleteFile(const std::string& path) {
  FileDescriptor parent;
  std::string name;
  if (!OpenParent(path, parent, name)) return false;
  struct stat st {};
  if (fstatat(parent.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
    return false;
  return RemoveAt(parent.Get(), name.c_str(), 0);
}

bool ForceCopyFile(const std::string& source, const std::string& target, bool replaceExisting) {
  FileDescriptor in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.Valid()) return false;
  struct stat st {};
  if (fstat(in.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;

  FileDescriptor parent;
  std::string name;
  if (!OpenParent(target, parent, name)) return false;
  struct stat existing {};
  const bool targetExists = fstatat(parent.Get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
  if (targetExists && (!replaceExisting || S_ISDIR(existing.st_mode))) return false;

  // A hidden temporary beside the target: the final rename stays within one file system.
  std::string temporary;
  FileDescriptor out;
  for (unsigned attempt = 0; attempt < 100 && !out.Valid(); ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%u.%u.tmp", static_cast<unsigned>(getpid()), attempt);
    temporary = "." + name.substr(0, 200) + suffix;  // stays within the name length limit
    out.Reset(openat(parent.Get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out.Valid() && errno != EEXIST) return false;
  }
  if (!out.Valid()) return false;

  const mode_t mode = st.st_mode & 0755;  // never more than the owner may write
  const timespec times[2] = {st.st_atim, st.st_mtim};
  bool ok = CopyContents(in.Get(), out.Get()) && fchmod(out.Get(), mode) == 0 &&
            futimens(out.Get(), times) == 0 && fsync(out.Get()) == 0;
  ok = close(out.Release()) == 0 && ok;
  if (ok) {
    // Without permission to replace, a target that appeared meanwhile must survive too.
    const unsigned flags = replaceExisting ? 0 : RENAME_NOREPLACE;
    ok = renameat2(parent.Get(), temporary.c_str(), parent.Get(), name.c_str(), flags) == 0;
    if (!ok && errno == EINVAL && flags != 0) {  // a file system without no-replace renames
      ok = linkat(parent.Get(), temporary.c_str(), parent.Get(), name.c_str(), 0) == 0;
      if (ok) unlinkat(parent.Get(), temporary.c_str(), 0);
    }
  }
  if (!ok) {
    unlinkat(parent.Get(), temporary.c_str(), 0);
    return false;
  }
  fsync(parent.Get());  // the rename itself must survive a crash too
  return true;
}

bool DeleteFolderTree(const std::string& folder) {
  FileDescriptor parent;
  std::string name;
  if (!OpenParent(folder, parent, name)) return false;
  struct stat st {};
  if (fstatat(parent.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    // A link standing in for the folder is removed as a link; a plain file is not a tree.
    return S_ISLNK(st.st_mode) && RemoveAt(parent.Get(), name.c_str(), 0);
  }
  return DeleteTreeAt(parent.Get(), name.c_str());
}


bool ReplaceFile(const std::string& path, const std::string& data, unsigned mode) {
  return ReplaceFileWith(
      path, [&data](const TFileSink& sink) { return sink(data.data(), data.size()); }, mode);
}

bool ReplaceFileWith(const std::string& path, const std::function<bool(const TFileSink&)>& produce,
                     unsigned mode) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temporary = folder + "." + name + ".XXXXXX";
  FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd.Valid()) return false;
  const int out = fd.Get();
  bool ok = (mode == 0600 || ::fchmod(out, static_cast<mode_t>(mode)) == 0) &&
            produce([out](const char* data, size_t size) { return WriteAll(out, data, size); }) &&
            FlushToDisk(out);
  ok = fd.Close() && ok;
  ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temporary.c_str());
    return false;
  }
  FileDescriptor dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Valid()) FlushToDisk(dir.Get());
  return true;
}

bool WriteNewFile(const std::string& path, const std::string& bytes) {
  if (IsRegularFile(path)) return true;
  std::string temporary = path + ".XXXXXX";
  FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd.Valid()) return false;
  bool written = WriteAll(fd.Get(), bytes.data(), bytes.size()) && FlushToDisk(fd.Get());
  written = fd.Close() && written;
  if (written && ::link(temporary.c_str(), path.c_str()) != 0 && errno != EEXIST) written = false;
  ::unlink(temporary.c_str());
  return written && IsRegularFile(path);
}

bool RenamePath(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

bool DeletePath(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

}  // namespace platform
