// The mount table as the folder browser reads it.

#include <gtest/gtest.h>

#include "platform/mount_table.h"

namespace {

TEST(MountTable, ParsesMountInfoLines) {
  const char* text =
      "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
      "23 22 0:21 / /proc rw,nosuid - proc proc rw\n"
      // optional fields vary in number; blanks in the mount point are escaped
      "40 22 8:33 / /media/ann/My\\040Stick rw shared:7 master:2 - vfat /dev/sdb1 rw,uid=1000\n"
      "41 22 0:50 / /mnt/nas rw - nfs4 nas:/export rw\n"
      "garbage line without separator\n"
      "42 22 0:51 / /mnt/short rw -\n"  // no type after the separator
      "43 22 0:52 / relative rw - ext4 /dev/x rw\n"
      "\n";
  const std::vector<platform::TMountEntry> mounts = platform::ParseMountInfo(text);
  ASSERT_EQ(mounts.size(), 4u);
  EXPECT_EQ(mounts[0].MountPoint, "/");
  EXPECT_EQ(mounts[0].FileSystem, "ext4");
  EXPECT_EQ(mounts[0].Source, "/dev/sda2");
  EXPECT_EQ(mounts[1].FileSystem, "proc");
  EXPECT_EQ(mounts[2].MountPoint, "/media/ann/My Stick");
  EXPECT_EQ(mounts[2].FileSystem, "vfat");
  EXPECT_EQ(mounts[3].Source, "nas:/export");
}

TEST(MountTable, ReadsThisProcessTable) {
  // Every Linux process has a root mount.
  bool root = false;
  for (const platform::TMountEntry& mount : platform::ReadMountTable()) root |= mount.MountPoint == "/";
  EXPECT_TRUE(root);
}

}  // namespace
