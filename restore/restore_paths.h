#pragma once
// Where a restored file goes: the destination rules of the restore options, the re-mapping of
// roots that do not exist on this computer, the "keep both" name, and the checks that keep a
// stored path from leading anywhere but below the place the rules compute.
//
// Local paths are POSIX UTF-16 texts. The "drive" of a path, which the restore asks about when
// it is missing, is its first component ("/C" for a file that came from drive C: of another
// computer, "/media" for a removable disk) or, for a network path, "//server/share".

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "platform/text.h"

// Old root -> new folder (without trailing separator), in the order they were made.
using TDriveRemaps = std::vector<std::pair<WideString, WideString>>;

// True when the server path holds a component "." or ".." (between '\' or '/'), a NUL, or no
// library root at all: such a path was not written by a backup of ours and is refused rather
// than restored under a name that was bent into a safe one.
bool IsUnsafeServerPath(const WideString& serverPath);

// True for an absolute path without NUL, without "." or ".." components and without empty
// components other than the leading "//" of a network path.
bool IsSafeAbsolutePath(const WideString& path);

// The path's root as described above; empty for "/" itself and for relative paths.
WideString PathRoot(const WideString& path);

// The path with the first re-mapping whose old root is a whole leading part of it applied
// (compared with letter case: Linux names differ by case).
WideString ApplyDriveRemaps(const WideString& path, const TDriveRemaps& remaps);

// The destination of a restored file. With a plug-in: the plug-in's destination when it named
// one, else the local path. Otherwise by `destMode` (restore_dest): the local path with the
// re-mappings applied; `folder` followed by the whole local path; `folder` followed by the file
// name. Empty when no safe absolute destination results (an empty or relative folder, a path
// with "." or ".." components, an empty file name).
WideString RestoreDestination(const WideString& localPath, const WideString& pluginDestination,
                              bool hasPlugin, uint8_t destMode, const WideString& folder,
                              const TDriveRemaps& remaps);

// The "keep both" name: folder, name without extension, "(n)", extension, for the smallest n
// from 0 for which `exists` answers false.
WideString AlternativeName(const WideString& path, const std::function<bool(const WideString&)>& exists);

// For a folder below the restore folder of a structured restore: the original folder it stands
// for (the restore folder taken off the front), with a trailing separator; empty when the
// folder does not lie below it.
WideString OriginalFolderOf(const WideString& folder, const WideString& restoreFolder);
