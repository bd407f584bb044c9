#pragma once
// The mounted file systems as the kernel lists them for this process (/proc/self/mountinfo),
// for the folder browser: which folders are volumes, which hold no files of the user (proc,
// sysfs, ...), which are optical discs or network shares. Reading the table never touches the
// mounted file systems themselves, so a hung network share cannot block it.

#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct TMountEntry {
  std::string MountPoint;  // absolute, escapes of the table undone
  std::string FileSystem;  // "ext4", "proc", "nfs4", "fuse.sshfs", ...
  std::string Source;      // "/dev/sda1", "server:/export", "proc", ...
};

// The table's lines in order (a later mount on the same point hides an earlier one).
// Empty when the table cannot be read.
std::vector<TMountEntry> ReadMountTable();

// Parses the text of a mountinfo file: fields 5 (mount point), then after the " - " separator
// the file system type and the source. Octal escapes ("\040" for a blank) are undone. Lines
// that do not follow the format are skipped.
std::vector<TMountEntry> ParseMountInfo(std::string_view text);

}  // namespace platform
