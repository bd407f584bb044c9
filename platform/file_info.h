#pragma once
// File attributes and times in the form the rest of the system keeps and sends them: the
// attribute bits of the Windows file system and 100-ns file times. On Linux the bits are
// derived from the inode: a directory carries kFileAttributeDirectory, a file without the
// owner's write bit is read-only, a name beginning with '.' is hidden, every regular file has
// the archive bit. System, compressed, encrypted and not-content-indexed are never set.
//
// Note: the wire letter "D" is the bit kFileAttributeWholeFolder (0x80000), which the backup
// job sets on folders selected as a whole; the file system's directory bit has no letter.

#include <cstdint>
#include <string>

#include "platform/file_time.h"

namespace platform {

inline constexpr uint32_t kFileAttributeReadOnly = 0x1;
inline constexpr uint32_t kFileAttributeHidden = 0x2;
inline constexpr uint32_t kFileAttributeSystem = 0x4;
inline constexpr uint32_t kFileAttributeDirectory = 0x10;
inline constexpr uint32_t kFileAttributeArchive = 0x20;
inline constexpr uint32_t kFileAttributeNormal = 0x80;
inline constexpr uint32_t kFileAttributeCompressed = 0x800;
inline constexpr uint32_t kFileAttributeNotContentIndexed = 0x2000;
inline constexpr uint32_t kFileAttributeEncrypted = 0x4000;
inline constexpr uint32_t kFileAttributeWholeFolder = 0x80000;

struct TFileInfo {
  uint32_t attributes = 0;
  int64_t size = 0;  // 0 for anything but a regular file
  // The birth time when the file system records one, else the last-write time (see
  // hasBirthTime): Linux cannot set a birth time, so callers comparing a restored file with
  // its record should compare creation times only when they were really recorded.
  TFileTime creationTime = 0;
  TFileTime lastAccessTime = 0;
  TFileTime lastWriteTime = 0;
  bool hasBirthTime = false;
  bool isDirectory = false;
  bool isSymlink = false;  // the path itself is a symbolic link (the rest describes its target)
};

// Reads the attributes and times of `path`, following a symbolic link to what it names (as
// the user sees it). False when the path (or the link's target) does not exist or cannot be
// examined.
bool GetFileInfo(const std::string& path, TFileInfo& info);

// The attribute bits alone; false as for GetFileInfo.
bool GetFileAttributes(const std::string& path, uint32_t& attributes);

// Applies what Linux can hold of `attributes` to a regular file or folder: read-only clears
// every write bit, its absence gives the owner the write bit back (never more than the owner).
// Hidden, system, archive and the others cannot be set and are ignored. A symbolic link is
// left alone (false).
bool SetFileAttributes(const std::string& path, uint32_t attributes);

// Sets the last-write time and, when `lastAccess` is not null, the last-access time of `path`
// (a link's target); a null `lastAccess` leaves the access time as it is. False on failure.
bool SetFileTimes(const std::string& path, TFileTime lastWrite, const TFileTime* lastAccess = nullptr);

// Converts between the file time and the Unix clock (seconds and nanoseconds since 1970).
TFileTime FileTimeOfUnix(int64_t seconds, int64_t nanoseconds);
void UnixOfFileTime(TFileTime time, int64_t& seconds, int64_t& nanoseconds);

// The absolute path of the running executable (from /proc/self/exe); empty when unknown.
std::string ExecutablePath();

}  // namespace platform
