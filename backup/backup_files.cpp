#include "backup/backup_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <stdexcept>
#include <utility>

#include "core/files.h"
#include "platform/file_info.h"
#include "selection/path_macros.h"

namespace {

std::string SystemText(int error) { return std::strerror(error); }

uint32_t TickCount() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                               static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

// Copies in blocks so that a stop of the job ends a long copy.
bool CopyForBackup(const std::string& from, const std::string& to,
                   const std::function<bool()>& cancelled) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  char buffer[65536];
  for (;;) {
    if (cancelled && cancelled()) {
      ok = false;
      break;
    }
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    ssize_t off = 0;
    while (off < got) {
      const ssize_t put = ::write(out, buffer + off, static_cast<size_t>(got - off));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        ok = false;
        break;
      }
      off += put;
    }
    if (!ok) break;
  }
  ::close(in);
  if (::close(out) != 0) ok = false;
  if (!ok) ::unlink(to.c_str());
  return ok;
}

bool LockConflicts(int fd, TShareMode share) {
  if (share == TShareMode::ReadWrite) return false;
  struct flock lock {};
  // Others reading alongside us conflict only with a writer's lock; a job wanting the file to
  // itself conflicts with any lock.
  lock.l_type = share == TShareMode::Exclusive ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  lock.l_pid = 0;
  if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) return false;
  return lock.l_type != F_UNLCK;
}

}  // namespace

bool HeldByAnother(const std::string& path, TShareMode share) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = LockConflicts(fd, share);
  ::close(fd);
  return held;
}

WideString NewTempCopyPath() {
  char name[16];
  std::snprintf(name, sizeof name, "BWB_%08X", TickCount());
  return ProgramTempFolder() + platform::Utf8ToWide(name);
}

void DeleteTempCopy(const WideString& path) {
  if (!path.empty()) ::unlink(platform::WideToUtf8(path).c_str());
}

std::unique_ptr<TStream> OpenForReading(const WideString& path, WideString& tempCopy,
                                        TShareMode share, const std::function<bool()>& cancelled) {
  const std::string local = platform::WideToUtf8(path);
  const int fd = ::open(local.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(SystemText(errno));
  const bool violation = LockConflicts(fd, share);
  ::close(fd);
  if (!violation) return std::make_unique<TFileStream>(local, TFileStream::TMode::Read);

  if (tempCopy.empty()) {
    const WideString copy = NewTempCopyPath();
    const std::string copyPath = platform::WideToUtf8(copy);
    EnsureProgramTempFolder();
    ::unlink(copyPath.c_str());
    if (!CopyForBackup(local, copyPath, cancelled)) {
      throw std::runtime_error(SystemText(cancelled && cancelled() ? ECANCELED : EBUSY));
    }
    tempCopy = copy;
  }
  return std::make_unique<TFileStream>(platform::WideToUtf8(tempCopy), TFileStream::TMode::Read);
}

namespace {

void Walk(const std::string& folder, std::vector<WideString>& out,
          std::set<std::pair<dev_t, ino_t>>& seen) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  if (!seen.emplace(st.st_dev, st.st_ino).second) return;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  std::vector<std::string> folders;
  for (const std::string& name : names) {
    const std::string full = base + name;
    struct stat item {};
    if (::stat(full.c_str(), &item) != 0) continue;
    if (S_ISDIR(item.st_mode)) {
      folders.push_back(full);
    } else if (S_ISREG(item.st_mode) && name[0] != '.') {
      out.push_back(platform::Utf8ToWide(full));
    }
  }
  for (const std::string& sub : folders) Walk(sub, out, seen);
}

}  // namespace

std::vector<WideString> FilesBelow(const WideString& folder) {
  std::vector<WideString> out;
  std::set<std::pair<dev_t, ino_t>> seen;
  Walk(platform::WideToUtf8(folder), out, seen);
  return out;
}

bool ReadLocalFileState(const WideString& path, TLocalFileState& state) {
  platform::TFileInfo info;
  if (!platform::GetFileInfo(platform::WideToUtf8(path), info)) return false;
  state.Attributes = info.attributes;
  state.Size = info.size;
  state.Created = DateTimeOf(info.creationTime);
  state.Modified = DateTimeOf(info.lastWriteTime);
  state.HasBirthTime = info.hasBirthTime;
  return true;
}
