#pragma once
// Folder listing: one pass over a folder's entries with their kind, hidden flag and identity,
// with as few system calls as the file system allows (the entry type comes from the listing
// itself; a file is examined only when the caller asks for it).
//
// Hidden means the name begins with '.'; Linux has no system files. Symbolic links are
// followed to what they name; a link that names nothing is skipped.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_system.h"
#include "platform/file_time.h"

namespace platform {

struct TDirEntry {
  const char* Name = nullptr;  // valid until the next call of Next
  bool Folder = false;
  bool Hidden = false;
  // The entry itself is a symbolic link (Folder and the identity describe what it names).
  bool Link = false;
  // Neither a regular file nor a folder (a device, pipe or socket): reading one may block or
  // never end, so browsers leave them out.
  bool Special = false;
  // Identity of a folder (device and inode), so walks can refuse to enter one twice.
  uint64_t Device = 0;
  uint64_t Inode = 0;
};

struct TFileStat {
  int64_t Size = 0;
  TFileTime LastWrite = 0;
};

class TFolderLister {
 public:
  // Opens the folder (a local UTF-8 path); Ok() is false when it cannot be read.
  explicit TFolderLister(const std::string& folder);
  ~TFolderLister();
  TFolderLister(const TFolderLister&) = delete;
  TFolderLister& operator=(const TFolderLister&) = delete;

  bool Ok() const { return fd_ >= 0; }
  // The next entry other than "." and ".."; false at the end.
  bool Next(TDirEntry& entry);
  // Size and last write of the entry just returned by Next (following a link).
  bool Stat(const TDirEntry& entry, TFileStat& stat);

 private:
  int fd_ = -1;
  // The folder's entries as the system hands them out, many per call, read straight into this
  // buffer (a directory stream would add a status and two flag calls per folder).
  std::unique_ptr<char[]> buffer_;
  size_t size_ = 0;  // bytes of entries in the buffer
  size_t at_ = 0;    // the next entry's offset
};

// Identity of a folder path (following links); false when it is no folder.
bool FolderIdentity(const std::string& folder, uint64_t& device, uint64_t& inode);

}  // namespace platform
