#pragma once
// The backup and restore jobs reach the file system only through a TFileEnv: open files (owned
// handles that close when they go), file facts, renames, deletes, folders and the lock check of
// the backup's share modes. RealFileEnv() is the system's; a test hands a job an environment
// that fails where it wants (a full disk, an I/O error, a file that vanishes or shrinks, a
// permission taken away half-way) and watches the job cope.
//
// Failures are reported by the result and errno keeps the reason, as with the system calls
// behind them. Paths are local UTF-8 paths.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_info.h"
#include "platform/file_time.h"

namespace platform {

// One open file; closed when the object goes.
class TFile {
 public:
  virtual ~TFile() = default;
  TFile() = default;
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;

  // Up to `size` bytes at the position: the count, 0 at the end, -1 on error.
  virtual int64_t Read(void* buffer, size_t size) = 0;
  // All `size` bytes at the position (short writes and signals are retried); false on error.
  virtual bool Write(const void* buffer, size_t size) = 0;
  // whence: SEEK_SET, SEEK_CUR or SEEK_END. The new position, -1 on error.
  virtual int64_t Seek(int64_t offset, int whence) = 0;
  // The file's size now; -1 on error.
  virtual int64_t Size() = 0;
  virtual bool Truncate(int64_t size) = 0;
  // Writes the file's data through to the disk.
  virtual bool Sync() = 0;
  // Closes now; false when the close reported an error (a late write error shows here).
  virtual bool Close() = 0;
};

enum class TFileOpen {
  Read,       // an existing file, read only
  ReadWrite,  // an existing file, read and write
  Create,     // created or emptied, read and write
  Append,     // created when missing, kept otherwise, read and write at the end
};

struct TFolderEntry {
  std::string Name;
  bool Folder = false;   // links followed
  bool Regular = false;  // links followed
};

class TFileEnv {
 public:
  virtual ~TFileEnv() = default;

  // Null on failure. New files get `mode` less the umask.
  virtual std::unique_ptr<TFile> Open(const std::string& path, TFileOpen how,
                                      unsigned mode = 0644) = 0;
  // Attributes, size and times (links followed); false when there is nothing.
  virtual bool GetInfo(const std::string& path, TFileInfo& info) = 0;
  // Anything at the path, a dangling link included.
  virtual bool Exists(const std::string& path) = 0;
  virtual bool IsFolder(const std::string& path) = 0;
  // The entries of a folder other than "." and ".." (unsorted); false when it cannot be read.
  // `identity` receives the folder's device and inode, so a walk enters a folder once.
  virtual bool ListFolder(const std::string& folder, std::vector<TFolderEntry>& entries,
                          std::pair<uint64_t, uint64_t>* identity = nullptr) = 0;
  // Within one file system, replacing a file at the target.
  virtual bool Rename(const std::string& from, const std::string& to) = 0;
  // A file or a link; true when it is gone (also when it was missing).
  virtual bool Delete(const std::string& path) = 0;
  // One folder; true when it was made or already is a folder.
  virtual bool MakeFolder(const std::string& path) = 0;
  // Last-write time (and the last-access time when given).
  virtual bool SetTimes(const std::string& path, TFileTime lastWrite,
                        const TFileTime* lastAccess = nullptr) = 0;
  virtual bool SetAttributes(const std::string& path, uint32_t attributes) = 0;
  // A new file that only the result reaches: `name` is created in `folder` exclusively (never
  // an existing file, never through a link; mode 0600) and its name is removed at once, so the
  // file lives as long as the result and nobody can open it by a name. The folder is opened
  // without following a link and must be private by PrivateFolderProblem's rules, checked on
  // that descriptor. Null on failure, errno EEXIST when the name is taken and EPERM when the
  // folder is not private.
  virtual std::unique_ptr<TFile> CreateUnlinked(const std::string& folder, const std::string& name) = 0;
  // True when another open file holds a lock on `path` that conflicts with reading it while
  // others may read (`othersMayRead`), or with having it to ourselves (otherwise). Linux has no
  // share modes; this is how a program that wants a file to itself says so.
  virtual bool LockedByAnother(const std::string& path, bool othersMayRead) = 0;
};

// The system's file access.
TFileEnv& RealFileEnv();

}  // namespace platform
