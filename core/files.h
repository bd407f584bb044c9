#pragma once
// File helpers shared by every program. Failures are reported by the result, never thrown.
// Paths are local 8-bit (UTF-8) paths.

#include <string>

// Deletes a file (or a symbolic link, never what it points to). When the plain delete is
// refused, the file is made owner-writable and its folder is made owner-writable for the
// moment of the retry (then given its old mode back); nobody but the owner ever gains a
// permission. True when this call deleted the file; false for a missing path or a folder.
bool ForceDelete(const std::string& path);

// Copies the regular file `source` to `target`. False when the source is missing or not a
// regular file, and when the target exists and `replaceExisting` is false. The data goes to a
// temporary file in the target's folder, is flushed to disk and then renamed over the target,
// so a crash leaves either the old target or the complete new one, never a partial file. The
// copy keeps the source's last-write time and permission bits, without group or other write.
bool ForceCopy(const std::string& source, const std::string& target, bool replaceExisting);

// Deletes `folder` with everything in it. Entries are removed with the forced delete rules;
// symbolic links are deleted as links and never followed, so nothing outside the tree is
// touched (a `folder` that is itself a link loses only the link). True when the folder no
// longer exists; false when it was missing or something could not be deleted (what could be
// deleted is gone). `scheduleUndeletable` asks to delete the rest at the next reboot, which
// Linux has no means for: the failure is reported instead.
bool DeleteTree(const std::string& folder, bool scheduleUndeletable);

// Creates `folder` and every missing folder above it. Folders at or below the DataFolder are
// private to the user: made 0700, and an existing one of the user's that others may reach is
// tightened. Others get the default mode. True when the folder exists afterwards.
bool ForceFolder(const std::string& folder);

// Replaces the file `path` by `data` (creating its folder chain): the data goes to a private
// temporary file in the same folder, is flushed to disk and renamed over `path`, and the rename
// is flushed too, so a reader never sees half a file and a crash leaves the old one.
bool ReplaceFileContents(const std::string& path, const std::string& data);

// True when `path` names a file / a folder (links followed; anything but a folder is a file).
bool FileExists(const std::string& path);
bool FolderExists(const std::string& path);

// The whole content of a file; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& data);
