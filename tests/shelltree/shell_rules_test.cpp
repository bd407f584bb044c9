// The folder browser's rules: what a mount is, what stays out of sight, which mounts are
// volumes, the roots and the order of names.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shelltree/shell_rules.h"

namespace {

using platform::TMountEntry;

// A mount table like a desktop's: a disk, the kernel's file systems, a stick, a DVD, shares.
std::vector<TMountEntry> DesktopMounts() {
  return {
      {"/", "ext4", "/dev/sda2"},
      {"/proc", "proc", "proc"},
      {"/sys", "sysfs", "sysfs"},
      {"/sys/fs/cgroup", "cgroup2", "cgroup2"},
      {"/dev", "devtmpfs", "udev"},
      {"/dev/shm", "tmpfs", "tmpfs"},
      {"/run", "tmpfs", "tmpfs"},
      {"/run/user/1000", "tmpfs", "tmpfs"},
      {"/run/user/1000/gvfs", "fuse.gvfsd-fuse", "gvfsd-fuse"},
      {"/tmp", "tmpfs", "tmpfs"},
      {"/boot/efi", "vfat", "/dev/sda1"},
      {"/home", "ext4", "/dev/sda3"},
      {"/media/ann/STICK", "vfat", "/dev/sdb1"},
      {"/media/ann/DVD", "iso9660", "/dev/sr0"},
      {"/run/media/ann/Backup Disk", "ext4", "/dev/sdc1"},
      {"/mnt/nas", "nfs4", "nas:/export"},
      {"/home/ann/remote", "fuse.sshfs", "ann@host:"},
      {"/home/ann/.cache/doc", "fuse.portal", "portal"},
      {"/mnt/sandbox/tools/python", "tmpfs", "tools_unavailable"},
  };
}

THidingContext DesktopContext() {
  THidingContext context;
  context.Mounts = TMountMap(DesktopMounts());
  context.TrashFolder = "/home/ann/.local/share/Trash";
  return context;
}

TEST(ShellRules, ClassifiesMounts) {
  struct Case {
    TMountEntry mount;
    TMountKind kind;
  };
  const Case cases[] = {
      {{"/", "ext4", "/dev/sda2"}, TMountKind::Local},
      {{"/tmp", "tmpfs", "tmpfs"}, TMountKind::Local},  // the user's scratch space
      {{"/run", "tmpfs", "tmpfs"}, TMountKind::Pseudo},
      {{"/dev/shm", "tmpfs", "tmpfs"}, TMountKind::Pseudo},
      {{"/proc", "proc", "proc"}, TMountKind::Pseudo},
      {{"/sys/fs/cgroup", "cgroup2", "x"}, TMountKind::Pseudo},
      {{"/media/a/DVD", "iso9660", "/dev/sr0"}, TMountKind::Optical},
      {{"/media/a/BD", "udf", "/dev/sr0"}, TMountKind::Optical},
      {{"/mnt/nas", "nfs4", "nas:/x"}, TMountKind::Network},
      {{"/mnt/win", "cifs", "//pc/share"}, TMountKind::Network},
      {{"/home/a/r", "fuse.sshfs", "a@h:"}, TMountKind::Network},
      {{"/net", "autofs", "systemd-1"}, TMountKind::Network},  // mounts when touched
      {{"/media/a/STICK", "vfat", "/dev/sdb1"}, TMountKind::Local},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyMount(c.mount), c.kind) << c.mount.MountPoint << " " << c.mount.FileSystem;
  }
}

TEST(ShellRules, HidesWhatTheShellWouldHide) {
  const THidingContext context = DesktopContext();
  struct Case {
    const char* path;
    bool special;
    THideReason reason;
  };
  const Case cases[] = {
      {"/home/ann/Documents", false, THideReason::Shown},
      {"/home/ann/.config", false, THideReason::DotFile},
      {"/home/ann/notes/.draft.txt", false, THideReason::DotFile},
      {"/proc", false, THideReason::Pseudo},
      {"/sys", false, THideReason::Pseudo},
      {"/dev", false, THideReason::Pseudo},
      {"/run", false, THideReason::Pseudo},
      {"/tmp", false, THideReason::Shown},
      {"/media/ann/DVD", false, THideReason::Optical},
      {"/dev/shm", false, THideReason::Pseudo},
      // Below a hidden top only a root could lead; there names alone decide.
      {"/media/ann/DVD/VIDEO_TS", false, THideReason::Shown},
      {"/media/ann/STICK/photos", false, THideReason::Shown},
      {"/mnt/nas/share", false, THideReason::Shown},
      {"/home/ann/.local/share/Trash", false, THideReason::Trash},
      {"/lost+found", false, THideReason::SystemFolder},
      {"/home/lost+found", false, THideReason::SystemFolder},  // /home is a file system's top
      {"/home/ann/lost+found", false, THideReason::Shown},     // a user's own folder of that name
      {"/home/ann/fifo", true, THideReason::Special},
      {"/home/ann/caf\xe9.txt", false, THideReason::BadName},  // Latin-1 from an old disk
      {"/home/ann/caf\xc3\xa9.txt", false, THideReason::Shown},
  };
  for (const Case& c : cases) {
    const std::string path = c.path;
    const std::string name = path.substr(path.find_last_of('/') + 1);
    EXPECT_EQ(HideReason(context, path, name, c.special), c.reason) << path;
  }
  // A trash folder outside a dot folder (XDG_DATA_HOME moved) is still the trash.
  THidingContext moved = context;
  moved.TrashFolder = "/home/ann/data/Trash";
  EXPECT_EQ(HideReason(moved, "/home/ann/data/Trash", "Trash"), THideReason::Trash);
  EXPECT_EQ(HideReason(moved, "/home/ann/data/Trash2", "Trash2"), THideReason::Shown);
}

TEST(ShellRules, MountMapTakesTheDeepestAndLatestMount) {
  TMountMap map({{"/", "ext4", "a"}, {"/mnt/x", "ext4", "b"}, {"/mnt/x", "iso9660", "c"}, {"/mnt/xy", "nfs", "d"}});
  ASSERT_NE(map.MountOf("/mnt/x/deep/file"), nullptr);
  EXPECT_EQ(map.MountOf("/mnt/x/deep/file")->Source, "c");  // mounted over the first
  EXPECT_EQ(map.MountOf("/mnt/xy")->Source, "d");           // not a prefix match of /mnt/x
  EXPECT_EQ(map.MountOf("/mnt/xz")->Source, "a");
  EXPECT_TRUE(map.IsMountPoint("/mnt/x"));
  EXPECT_FALSE(map.IsMountPoint("/mnt"));
  EXPECT_EQ(TMountMap().MountOf("/anything"), nullptr);
}

TEST(ShellRules, RootsAreHomeFileSystemAndVolumes) {
  TRootInputs inputs;
  inputs.Home = "/home/ann";
  inputs.Hiding = DesktopContext();
  const std::vector<TShellEntry> roots = ShellRoots(inputs);
  std::vector<std::string> paths;
  for (const TShellEntry& root : roots) {
    paths.push_back(root.Path);
    EXPECT_TRUE(root.Folder);
  }
  // The user's own folders (Documents and the rest) are inside home and shown there alone.
  // The DVD, the gvfs helper mount, /boot/efi, the share in home's own tree and a memory file
  // system under /mnt (a container's tool folder) are no volumes.
  const std::vector<std::string> expected = {"/home/ann", "/", "/run/media/ann/Backup Disk", "/mnt/nas",
                                             "/home/ann/remote", "/media/ann/STICK"};
  EXPECT_EQ(paths, expected);
  EXPECT_EQ(roots[0].Name, "Home");
  EXPECT_EQ(roots[0].Root, TShellRootKind::Home);
  EXPECT_EQ(roots[1].Name, "File System");
  EXPECT_EQ(roots[1].Root, TShellRootKind::FileSystem);
  EXPECT_EQ(roots[2].Name, "Backup Disk");
  EXPECT_EQ(roots[2].Root, TShellRootKind::Volume);
  EXPECT_FALSE(roots[2].Network);
  EXPECT_EQ(roots[3].Name, "nas");
  EXPECT_TRUE(roots[3].Network);
}

TEST(ShellRules, ComparesNamesLikeAFileManager) {
  struct Case {
    const char* a;
    const char* b;
    int result;
  };
  const Case cases[] = {
      {"apple", "Banana", -1},     // letter case ignored
      {"file2", "file10", -1},     // numbers by value
      {"file010", "file9", 1},
      {"file01", "file1", -1},     // equal by value: the bytes decide, so the order is total
      {"Photos", "photos", -1},
      {"same", "same", 0},
      {"a", "ab", -1},
      {"2020-12", "2020-3", 1},
      {"Ärger", "Zebra", 1},       // non-ASCII after ASCII, by bytes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareShellNames(c.a, c.b), c.result) << c.a << " vs " << c.b;
    EXPECT_EQ(CompareShellNames(c.b, c.a), -c.result) << c.b << " vs " << c.a;
  }
}

}  // namespace
