#include "mainwin/list_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "core/folders.h"
#include "selection/libraries.h"

namespace {

// A descriptor closed on every path out.
class TFd {
 public:
  explicit TFd(int fd) : fd_(fd) {}
  ~TFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

std::string Resolved(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : std::string();
}

// The file's name when `path` names a plain file directly inside `spool`, else empty.
std::string NameInSpool(const std::string& path, const std::string& spool) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || path.empty() || path[0] != '/') return std::string();
  const std::string name = path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::string();
  const std::string folder = Resolved(path.substr(0, slash + 1));
  if (folder.empty() || folder != Resolved(spool)) return std::string();
  return name;
}

std::string SpoolOr(const std::string& spool) { return spool.empty() ? ListFileSpoolFolder() : spool; }

// Opens the spool folder without following a link in its last part; -1 when it is not this
// user's folder.
int OpenSpool(const std::string& spool, bool& owned) {
  owned = false;
  const int fd = ::open(spool.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid()) owned = true;
  return fd;
}

}  // namespace

std::string ListFileSpoolFolder() { return DataFolder() + "Spool/"; }

bool EnsureListFileSpool() {
  const std::string spool = ListFileSpoolFolder();
  ::mkdir(DataFolder().c_str(), 0700);
  if (::mkdir(spool.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  return ::lstat(spool.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TListFile ReadListFile(const std::string& path, const std::string& spoolArg) {
  TListFile out;
  const std::string spool = SpoolOr(spoolArg);
  const std::string name = NameInSpool(path, spool);
  if (name.empty()) return out;
  bool spoolOwned = false;
  TFd dir(OpenSpool(spool, spoolOwned));
  if (dir.Get() < 0) return out;
  if (!spoolOwned) {
    out.Check = TListFileCheck::NotOwned;
    return out;
  }
  TFd file(::openat(dir.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (file.Get() < 0 || ::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    out.Check = TListFileCheck::NotRegular;
    return out;
  }
  if (st.st_uid != ::geteuid()) {
    out.Check = TListFileCheck::NotOwned;
    return out;
  }
  out.Deletable = true;
  if (static_cast<uint64_t>(st.st_size) > kListFileMaxBytes) {
    out.Check = TListFileCheck::TooLarge;
    return out;
  }
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(file.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > kListFileMaxBytes) {
      out.Check = TListFileCheck::TooLarge;
      return out;
    }
  }
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Only absolute paths: a relative one would be read against whatever folder the program
    // happens to run in.
    if (!line.empty() && line[0] == '/' && line.find('\0') == std::string::npos) {
      out.Paths.push_back(platform::Utf8ToWide(line));
    }
    start = end + 1;
  }
  out.Check = TListFileCheck::Accepted;
  return out;
}

void DiscardListFile(const std::string& path, const TListFile& file, const std::string& spoolArg) {
  if (!file.Deletable) return;
  const std::string spool = SpoolOr(spoolArg);
  const std::string name = NameInSpool(path, spool);
  if (name.empty()) return;
  bool owned = false;
  TFd dir(OpenSpool(spool, owned));
  if (dir.Get() < 0 || !owned) return;
  // Checked again at the moment of deleting: the name must still be this user's regular file.
  struct stat st {};
  if (::fstatat(dir.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return;
  ::unlinkat(dir.Get(), name.c_str(), 0);
}

void ApplyListPaths(TLibraries& libraries, const std::vector<WideString>& paths, bool add,
                    const std::function<void(uint32_t count)>& notify,
                    const std::function<bool()>& stop) {
  const uint32_t count = static_cast<uint32_t>(paths.size());
  for (const WideString& path : paths) {
    if (stop && stop()) break;
    bool found = false;
    for (int i = 0; i < libraries.Count(); ++i) {
      TLibrary& library = libraries.Item(i);
      if (TFileDetails* item = library.Items.Find(path)) {
        library.SetItemSelected(*item, add);
        found = true;
      }
    }
    if (add && !found) {
      if (TLibrary* custom = libraries.FindById(kLibraryCustom)) {
        struct stat st {};
        const std::string local = platform::WideToUtf8(path);
        if (::stat(local.c_str(), &st) == 0) {
          if (S_ISDIR(st.st_mode)) {
            custom->AddFolderItem(path, kScanSizes, true);
          } else if (S_ISREG(st.st_mode)) {
            custom->AddFileItem(path, kScanSizes, true);
          }
        }
      }
    }
    if (notify) notify(count);
  }
  libraries.SaveSelection();
  libraries.RecountAll();
}
