#pragma once
// The folder browser's rules, free of any file-system call so they can be tested from tables:
// what kind a mounted file system is, which entries stay out of sight, which mounts are
// volumes of their own, and the order names are shown in.
//
// What is left out mirrors what the Windows shell leaves out of its namespace: hidden entries
// (dot-files here), the kernel's pseudo file systems (nothing of the user's lives there, and
// reading them can block or never end), optical discs (never backed up), the trash, and the
// file-system's own bookkeeping folder ("lost+found", like "System Volume Information").

#include <string>
#include <vector>

#include "platform/mount_table.h"
#include "shelltree/shell_entry.h"

enum class TMountKind {
  Local,    // a disk, a stick, a loop image, tmpfs at /tmp, ...
  Network,  // NFS, SMB, sshfs, ...: may hang; never probed more than the user asks
  Optical,  // a CD, DVD or Blu-ray
  Pseudo,   // proc, sysfs, cgroups, devices, runtime folders: no files of the user
};

TMountKind ClassifyMount(const platform::TMountEntry& mount);

// The mount table as the rules need it: which mount a path lies on.
class TMountMap {
 public:
  TMountMap() = default;
  explicit TMountMap(std::vector<platform::TMountEntry> mounts);

  // The mount the path lies on (the longest mount point that is the path or one of its
  // parents; a later line wins over an earlier one on the same point); null when none.
  const platform::TMountEntry* MountOf(const std::string& path) const;
  // True when the path is itself a mount point.
  bool IsMountPoint(const std::string& path) const;
  TMountKind KindOf(const std::string& path) const;
  const std::vector<platform::TMountEntry>& Mounts() const { return mounts_; }

 private:
  std::vector<platform::TMountEntry> mounts_;
};

enum class THideReason {
  Shown,
  DotFile,       // a name beginning with '.': the hidden files of Linux
  Pseudo,        // the top folder of a pseudo file system
  Optical,       // the top folder of an optical disc
  Trash,         // the user's trash folder
  SystemFolder,  // "lost+found" at the top of a file system
  Special,       // a device, pipe or socket
  BadName,       // not valid UTF-8: the selection could not name it, so picking it would
                 // store a path that leads nowhere
};

struct THidingContext {
  TMountMap Mounts;
  std::string TrashFolder;  // $XDG_DATA_HOME/Trash; empty when unknown
};

// Whether an entry named `name` at `path` (its full path) is left out of the browser.
// `special` tells a device, pipe or socket.
THideReason HideReason(const THidingContext& context, const std::string& path,
                       const std::string& name, bool special = false);

// Which of the mounts are shown as volumes among the roots: disks (a local file system on a
// device) and network file systems mounted where removable media and shares go (/media,
// /run/media, /mnt), and network shares mounted anywhere the user can see them. "/" is a root
// of its own; optical discs, pseudo file systems and memory file systems (a container's tool
// folder under /mnt) never. Each mount point once, in table order.
std::vector<platform::TMountEntry> VolumeMounts(const TMountMap& mounts);

// What the roots are made of, gathered by the caller from the environment.
struct TRootInputs {
  std::string Home;
  THidingContext Hiding;
  std::string HomeName = "Home";
  std::string FileSystemName = "File System";
};

// The roots in the order shown: home (the user's own folders, Documents and the rest, are in
// it and shown there, once), "/", then the volumes by name. Folders are not checked for
// existence here.
std::vector<TShellEntry> ShellRoots(const TRootInputs& inputs);

// The order names are shown in: letter case ignored and runs of digits compared by their
// value ("file2" before "file10"), like the file managers users know; names equal that way
// fall back to their bytes, so the order is total and stable.
int CompareShellNames(const std::string& a, const std::string& b);
