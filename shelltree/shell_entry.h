#pragma once
// What the folder browser knows of one thing it shows: a root, a folder or a file. Everything
// here is gathered on the listing worker, so the window never waits on the file system (a hung
// network share would otherwise freeze it).

#include <cstdint>
#include <string>

#include "platform/file_time.h"

// What a listing asks for.
enum TShellEnumFlags : unsigned {
  kEnumFolders = 1,  // folders (and links to folders)
  kEnumFiles = 2,    // regular files (and links to them); devices, pipes and sockets never
};

// The folder that holds the roots (home, the file system, the volumes):
// the browser's stand-in for the desktop at the top of the shell's namespace.
inline const std::string kShellRootFolder;

enum class TShellRootKind {
  None,        // an ordinary folder or file
  Home,        // the user's home folder
  FileSystem,  // "/"
  Volume,      // a mounted disk, stick or network share
};

struct TShellEntry {
  std::string Name;  // as shown (UTF-8)
  std::string Path;  // absolute local path (UTF-8)
  bool Folder = false;
  // A symbolic link. A linked folder is shown but never opened in the tree: it would show a
  // second copy of what lies elsewhere, or lead the user round in circles.
  bool Link = false;
  // For folders: false only when the folder is known to hold no folder worth showing; a
  // folder on a network share is not probed and counts as having some.
  bool HasSubfolders = true;
  TShellRootKind Root = TShellRootKind::None;
  bool Network = false;  // on a network share
  // The top folder of a volume (a disk, stick or share the roots list), also when it is
  // reached through "/". A separate /home partition is no volume: to the user it is a folder.
  bool VolumeTop = false;
  int64_t Size = 0;      // files only
  TFileTime LastWrite = 0;  // 0 when unknown
};
