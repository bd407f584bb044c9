#pragma once
// Files and folders as the rest of the system needs them: an owned descriptor, forced deletes
// and copies that survive a crash half-way, whole-file reads and atomic replacement, folder
// creation and listing. Failures are reported by the result (errno keeps the reason), never
// thrown. Paths are local 8-bit (UTF-8) paths.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// Owns one open file descriptor; closes it when it goes.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() { Reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  void Reset(int fd = -1);
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now and says whether the close succeeded (a late write error shows here).
  bool Close();

 private:
  int fd_;
};

enum class OpenMode {
  Read,                 // an existing file, read only
  ReadWrite,            // an existing file, read and write
  CreateReadWrite,      // created or emptied, read and write
  OpenOrCreateReadWrite,  // created when missing, kept otherwise, read and write
  CreateWrite,          // created or emptied, write only
  OpenOrCreateWrite,    // created when missing, kept otherwise, write only
  CreateNew,            // created, fails when the file exists, write only
  Append,               // created when missing, every write goes to its end
};

// Opens `path` (never a folder) with close-on-exec. New files get `mode` (less the umask).
FileDescriptor OpenFile(const std::string& path, OpenMode how, unsigned mode = 0666);

// Reads up to `size` bytes (at `offset`), retrying after signals: the count read, 0 at the
// end, -1 on error.
int64_t ReadSome(int fd, void* buffer, size_t size);
int64_t ReadAt(int fd, void* buffer, size_t size, int64_t offset);
// Writes everything, retrying after signals and short writes.
bool WriteAll(int fd, const void* data, size_t size);
enum class SeekFrom { Start, Current, End };
// Moves the position; the new position, -1 on error.
int64_t Seek(int fd, int64_t offset, SeekFrom from);
int64_t FileSizeOf(int fd);  // -1 on error
bool IsRegularFile(int fd);
bool TruncateFile(int fd, int64_t size);
bool FlushToDisk(int fd);

// True when `path` names something that is no folder / a regular file / a folder / a socket
// (links followed), or anything at all (links not followed).
bool FileExists(const std::string& path);
bool IsRegularFile(const std::string& path);
bool FolderExists(const std::string& path);
bool IsSocket(const std::string& path);
bool PathExists(const std::string& path);
// True when `path` is a regular file (links followed) that this process may run.
bool IsExecutableFile(const std::string& path);
// True when `path` itself is a folder (a link to one does not count).
bool IsRealFolder(const std::string& path);
// True when users other than the owner may create files in the folder (group or other write).
bool IsWritableByOthers(const std::string& path);
// The absolute path with every link and "."/".." resolved; empty when it does not exist.
std::string RealPath(const std::string& path);
// The effective user id of this process (it names per-user folders in shared places).
unsigned CurrentUserId();
// The size of a regular file; -1 when it is none.
int64_t FileSize(const std::string& path);
// True when `path` exists and belongs to a user other than this process's (links followed).
bool OwnedByAnotherUser(const std::string& path);
// Sets the permission bits of `path` (links followed); false when it cannot.
bool SetFileMode(const std::string& path, unsigned mode);

// The whole content of a regular file; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& data);

// A file that must be the current user's own regular file directly inside a folder of the
// user's (a spool folder others may name to us): neither the folder nor the file is reached
// through a link in its last part, and both are checked on the open descriptors.
enum class TOwnFileCheck {
  Read,            // `data` holds the whole file
  NoFolder,        // the folder cannot be opened (missing, a link, not a folder)
  FolderNotOwned,  // the folder belongs to another user
  NotRegular,      // missing, a link, a folder, a device
  NotOwned,        // the file belongs to another user
  TooLarge,        // larger than `maxBytes` (it is still the user's own file)
};
TOwnFileCheck ReadOwnFileInFolder(const std::string& folder, const std::string& name,
                                  uint64_t maxBytes, std::string& data);
// Deletes such a file, checked again at the moment of deleting; anything else stays.
bool DeleteOwnFileInFolder(const std::string& folder, const std::string& name);

// Creates one folder; true when it was created or already is a folder. `ownerOnly` gives it
// exactly 0700, whatever the umask; otherwise the default mode.
bool MakeFolder(const std::string& path, bool ownerOnly);

// What only the user may read (the data folder and what is in it, the service's database):
// created owner-only whatever the umask (a new file with mode 0600 or less, a folder through
// MakePrivateFolder), and an existing one of this user's that group or others may reach is
// tightened (KeepPrivate). A link is never followed and what belongs to another user is left
// as it is: neither is ours to change.
//
// Creates one folder with exactly 0700; an existing folder of this user's is tightened. True
// when a folder is there afterwards.
bool MakePrivateFolder(const std::string& path);
// Takes every group and other permission away from an existing file or folder of this user's.
// True when nothing is there or it is private now; false for a link, something of another
// user's, or a change the system refused.
bool KeepPrivate(const std::string& path);
// KeepPrivate for a folder of this user's and every file and folder of the user's below it
// (what an older version or a looser umask left open there).
void KeepPrivateTree(const std::string& folder);

// The names in a folder (without "." and ".."), unsorted; false when it cannot be listed.
bool ListFolder(const std::string& folder, std::vector<std::string>& names);

// Deletes a file or a link (never what it points to), making it and its folder owner-writable
// for the moment of a refused attempt. False for a missing path or a folder.
bool ForceDeleteFile(const std::string& path);

// Copies a regular file through a flushed temporary beside the target, then renames it over
// the target (never replacing one when `replaceExisting` is false). The copy keeps the
// source's last-write time and permission bits without group or other write.
bool ForceCopyFile(const std::string& source, const std::string& target, bool replaceExisting);

// Deletes a folder with everything in it; links are deleted as links, never followed.
bool DeleteFolderTree(const std::string& folder);

// Replaces `path` by `data` through a flushed temporary in the same (existing) folder, renamed
// over it; the rename is flushed too, so a reader never sees half a file and a crash leaves the
// old one. The file gets exactly `mode`.
bool ReplaceFile(const std::string& path, const std::string& data, unsigned mode = 0600);
// The same for a text made piece by piece, so it never needs to be held whole: `produce` hands
// each piece to the sink it is given; false from the sink (a write failed) or from `produce`
// leaves the old file in place.
using TFileSink = std::function<bool(const char* data, size_t size)>;
bool ReplaceFileWith(const std::string& path, const std::function<bool(const TFileSink&)>& produce,
                     unsigned mode = 0600);

// Writes `bytes` as `path` unless that file exists. The text goes to a private flushed
// temporary first and is linked into place, so no reader ever sees half a file and a file that
// appeared meanwhile is never replaced. True when the file exists afterwards.
bool WriteNewFile(const std::string& path, const std::string& bytes);

// Renames within one file system, replacing the target.
bool RenamePath(const std::string& from, const std::string& to);
// Deletes a file or link; true when it is gone (also when it was missing).
bool DeletePath(const std::string& path);

}  // namespace platform
