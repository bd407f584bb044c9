#include "platform/folder_lister.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_info.h"

namespace platform {

namespace {

// As much as a directory stream reads at once: a folder of a few hundred entries in one call.
constexpr size_t kListBuffer = 32768;

}  // namespace

TFolderLister::TFolderLister(const std::string& folder) {
  fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ >= 0) buffer_.reset(new char[kListBuffer]);
}

TFolderLister::~TFolderLister() {
  if (fd_ >= 0) ::close(fd_);
}

bool TFolderLister::Next(TDirEntry& entry) {
  if (fd_ < 0) return false;
  for (;;) {
    if (at_ >= size_) {
      const ssize_t read = ::getdents64(fd_, buffer_.get(), kListBuffer);
      if (read <= 0) {  // the end, or an error, which ends the listing as the end does
        size_ = 0;
        at_ = 0;
        return false;
      }
      size_ = static_cast<size_t>(read);
      at_ = 0;
    }
    // The system aligns every record for this structure.
    const auto* item = reinterpret_cast<const struct dirent64*>(buffer_.get() + at_);
    at_ += item->d_reclen;
    if (item->d_ino == 0) continue;  // a removed entry some file systems leave in place
    const char* name = item->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    entry = TDirEntry();
    entry.Name = name;
    entry.Hidden = name[0] == '.';
    unsigned char type = item->d_type;
    if (type == DT_UNKNOWN) {
      struct stat own {};
      if (::fstatat(fd_, name, &own, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISLNK(own.st_mode)) type = DT_LNK;
      else if (S_ISDIR(own.st_mode)) type = DT_DIR;
      else if (S_ISREG(own.st_mode)) type = DT_REG;
      else type = DT_FIFO;  // any special file; only "special" matters below
    }
    entry.Link = type == DT_LNK;
    if (type == DT_LNK || type == DT_DIR) {
      struct stat st {};
      // Links are followed; one naming nothing is no entry at all.
      if (::fstatat(fd_, name, &st, 0) != 0) continue;
      entry.Folder = S_ISDIR(st.st_mode);
      entry.Special = !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode);
      entry.Device = static_cast<uint64_t>(st.st_dev);
      entry.Inode = static_cast<uint64_t>(st.st_ino);
    } else {
      entry.Special = type != DT_REG;
    }
    return true;
  }
}

bool TFolderLister::Stat(const TDirEntry& entry, TFileStat& result) {
  struct stat st {};
  if (fd_ < 0 || ::fstatat(fd_, entry.Name, &st, 0) != 0) return false;
  result.Size = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
  result.LastWrite = FileTimeOfUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  return true;
}

bool FolderIdentity(const std::string& folder, uint64_t& device, uint64_t& inode) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  device = static_cast<uint64_t>(st.st_dev);
  inode = static_cast<uint64_t>(st.st_ino);
  return true;
}

}  // namespace platform
