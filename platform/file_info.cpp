/*
 * Turns what Linux records about a file into Windows-style attribute bits and 100-ns file times,
 * and writes the parts Linux can hold back to disk. GetFileInfo reads a path with statx and
 * derives the bits and times from it; GetFileAttributes only forwards its bits. SetFileAttributes
 * maps the read-only bit onto write permissions, and SetFileTimes converts through UnixOfFileTime
 * before calling utimensat. ExecutablePath reads the /proc/self/exe link.
 */
#include "platform/file_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace platform {
namespace {

// The last component of `path`, trailing '/' ignored.
std::string BaseName(const std::string& path) {
  // Trailing slashes are dropped but a lone "/" is kept; "/a/b/" ends at 4, the slash before it is
  // at 2, and the result is "b".
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  const size_t slash = path.rfind('/', end - 1);
  const size_t begin = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(begin, end - begin);
}

bool IsHiddenName(const std::string& name) {
  // "." itself is not hidden because its size is 1, and ".." is excluded, so ".x" is the shortest
  // hidden name.
  return name.size() > 1 && name[0] == '.' && name != "..";
}

}  // namespace

TFileTime FileTimeOfUnix(int64_t seconds, int64_t nanoseconds) {
  // Nanoseconds are truncated to whole 100-ns ticks, so 250 ns adds 2 ticks.
  return kUnixEpochTicks + seconds * kTicksPerSecond + nanoseconds / 100;
}

void UnixOfFileTime(TFileTime time, int64_t& seconds, int64_t& nanoseconds) {
  const TFileTime ticks = time - kUnixEpochTicks;
  seconds = ticks / kTicksPerSecond;
  // C++ remainders keep the dividend's sign; one tick before 1970 gives seconds 0 and rest -1,
  // which the correction below turns into seconds -1 and rest kTicksPerSecond - 1.
  int64_t rest = ticks % kTicksPerSecond;
  if (rest < 0) {  // floor towards the past so that the nanoseconds stay in range
    rest += kTicksPerSecond;
    --seconds;
  }
  nanoseconds = rest * 100;
}

bool GetFileInfo(const std::string& path, TFileInfo& info) {
  if (path.empty()) return false;
  struct statx sx {};
  const unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
  // The path itself first: only a link needs the second look, at what it points to (a backup
  // looks at every file and every folder above it this way).
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, mask, &sx) != 0) return false;
  const bool isLink = S_ISLNK(sx.stx_mode);
  // This second call overwrites sx, so everything below describes the target; a dangling link
  // fails here.
  if (isLink && statx(AT_FDCWD, path.c_str(), 0, mask, &sx) != 0) return false;

  TFileInfo out;
  out.isSymlink = isLink;
  out.isDirectory = S_ISDIR(sx.stx_mode);
  if (out.isDirectory) out.attributes |= kFileAttributeDirectory;
  // Only the owner's write bit decides this; group or other write bits are ignored.
  if ((sx.stx_mode & S_IWUSR) == 0) out.attributes |= kFileAttributeReadOnly;
  if (IsHiddenName(BaseName(path))) out.attributes |= kFileAttributeHidden;
  if (S_ISREG(sx.stx_mode)) {
    out.attributes |= kFileAttributeArchive;
    out.size = static_cast<int64_t>(sx.stx_size);
  }
  // Regular files always get Archive and folders Directory, so Normal appears only for other
  // types, such as a socket, that are owner-writable and not hidden.
  if (out.attributes == 0) out.attributes = kFileAttributeNormal;  // as the system reports "none"
  out.lastWriteTime = FileTimeOfUnix(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  out.lastAccessTime = FileTimeOfUnix(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
  // stx_mask says which fields the file system actually filled in.
  out.hasBirthTime = (sx.stx_mask & STATX_BTIME) != 0;
  out.creationTime = out.hasBirthTime ? FileTimeOfUnix(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec)
                                      : out.lastWriteTime;
  info = out;
  return true;
}

bool GetFileAttributes(const std::string& path, uint32_t& attributes) {
  TFileInfo info;
  if (!GetFileInfo(path, info)) return false;
  attributes = info.attributes;
  return true;
}

bool SetFileAttributes(const std::string& path, uint32_t attributes) {
  struct stat st {};
  if (path.empty() || lstat(path.c_str(), &st) != 0) return false;
  // A symbolic link from lstat is neither regular nor a folder, so it is refused here.
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return false;
  mode_t mode = st.st_mode & 07777;
  if (attributes & kFileAttributeReadOnly)
    mode &= ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH);
  else
    mode |= S_IWUSR;
  // An unchanged mode skips chmod and still reports success.
  if (mode == (st.st_mode & 07777)) return true;
  return chmod(path.c_str(), mode) == 0;
}

bool SetFileTimes(const std::string& path, TFileTime lastWrite, const TFileTime* lastAccess) {
  if (path.empty()) return false;
  timespec times[2];
  if (lastAccess) {
    int64_t s = 0, ns = 0;
    UnixOfFileTime(*lastAccess, s, ns);
    times[0].tv_sec = static_cast<time_t>(s);
    times[0].tv_nsec = static_cast<long>(ns);
  } else {
    times[0].tv_sec = 0;
    // With UTIME_OMIT the kernel ignores tv_sec and leaves the access time as it is.
    times[0].tv_nsec = UTIME_OMIT;
  }
  int64_t s = 0, ns = 0;
  UnixOfFileTime(lastWrite, s, ns);
  times[1].tv_sec = static_cast<time_t>(s);
  times[1].tv_nsec = static_cast<long>(ns);
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

std::string ExecutablePath() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    // readlink adds no terminator and fills the buffer completely when the path may be cut off, so
    // only a shorter result is trusted.
    if (static_cast<size_t>(n) < buffer.size()) {
      std::string path(buffer.data(), static_cast<size_t>(n));
      // An executable replaced while it runs (an update renames it away) reads with this
      // suffix; the folder it ran from is still what callers want.
      static const std::string kDeleted = " (deleted)";
      // The strict comparison keeps a path that consists only of the suffix.
      if (path.size() > kDeleted.size() &&
          path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        path.resize(path.size() - kDeleted.size());
      return path;
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace platform
