#include "core/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "core/folders.h"
#include "core/paths.h"

namespace {

// Owns one file descriptor.
class TFd {
 public:
  explicit TFd(int fd = -1) : fd_(fd) {}
  ~TFd() { Reset(); }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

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

// Splits a path into its folder (opened as a descriptor) and its last component, so that the
// entry can be handled relative to a folder that cannot be swapped underneath us.
bool OpenParent(const std::string& path, TFd& parent, std::string& name) {
  const std::string trimmed = ExcludeTrailingSeparator(path);
  if (trimmed.empty() || trimmed == "/") return false;
  name = ExtractFileName(trimmed);
  if (name.empty() || name == "." || name == "..") return false;
  std::string folder = ExtractFilePath(trimmed);
  if (folder == trimmed) folder = ".";  // a bare name lives in the current folder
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
  TFd fd(openat(parentFd, name, openFlags));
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

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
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

bool IsAtOrBelow(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  const std::string withSlash = IncludeTrailingSeparator(path);
  return withSlash.compare(0, folder.size(), folder) == 0;
}

}  // namespace

bool ForceDelete(const std::string& path) {
  TFd parent;
  std::string name;
  if (!OpenParent(path, parent, name)) return false;
  struct stat st {};
  if (fstatat(parent.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
    return false;
  return RemoveAt(parent.Get(), name.c_str(), 0);
}

bool ForceCopy(const std::string& source, const std::string& target, bool replaceExisting) {
  TFd in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.Valid()) return false;
  struct stat st {};
  if (fstat(in.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;

  TFd parent;
  std::string name;
  if (!OpenParent(target, parent, name)) return false;
  struct stat existing {};
  const bool targetExists = fstatat(parent.Get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
  if (targetExists && (!replaceExisting || S_ISDIR(existing.st_mode))) return false;

  // A hidden temporary beside the target: the final rename stays within one file system.
  std::string temporary;
  TFd out;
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

bool DeleteTree(const std::string& folder, bool /*scheduleUndeletable*/) {
  TFd parent;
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

bool ForceFolder(const std::string& folder) {
  const std::string path = ExcludeTrailingSeparator(folder);
  if (path.empty()) return false;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);

  // Create from the top down: every missing folder of the chain.
  const std::string& data = DataFolder();
  size_t at = path[0] == '/' ? 1 : 0;
  for (;;) {
    const size_t slash = path.find('/', at);
    const std::string prefix = slash == std::string::npos ? path : path.substr(0, slash);
    if (!prefix.empty() && prefix != "/") {
      const mode_t mode = IsAtOrBelow(prefix, data) ? 0700 : 0777;
      if (mkdir(prefix.c_str(), mode) == 0) {
        if (mode == 0700) chmod(prefix.c_str(), 0700);  // exactly private, whatever the umask
      } else if (errno != EEXIST) {
        return false;
      }
    }
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ReplaceFileContents(const std::string& path, const std::string& data) {
  const std::string folder = ExtractFilePath(path);
  if (!folder.empty() && !ForceFolder(folder)) return false;
  std::string temporary = folder + "." + ExtractFileName(path) + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t done = 0; ok && done < data.size();) {
    const ssize_t written = ::write(fd, data.data() + done, data.size() - done);
    if (written < 0) {
      ok = errno == EINTR;
    } else {
      done += static_cast<size_t>(written);
    }
  }
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temporary.c_str());
    return false;
  }
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}
