#pragma once
// File-type names and icons for the item lists, from the desktop's shared MIME database
// (shared-mime-info): the extension → type table of `mime/globs2` and each type's description
// from `mime/<type>.xml`, looked up under $XDG_DATA_HOME and $XDG_DATA_DIRS. Both are read
// lazily and once per process, so no file is opened per item.
//
// Threads: FileTypeOf may be called from the scan thread and the window thread at once.

#include <cstdint>
#include <string>

#include "platform/text.h"

// The longest type name kept (longer descriptions are cut).
inline constexpr size_t kMaxTypeNameLength = 80;

struct TFileTypeInfo {
  WideString TypeName;
  // 1-based index of the item's MIME type in the process's type list (IconMimeType turns it
  // back into the type, whose themed icon the windows show); 0 when nothing is known.
  int32_t IconIndex = 0;
};

// The type name and icon index of a file or folder. Files are told apart by their extension
// (letter case ignored, as the MIME database's own globs are): a cache per extension means the
// database is consulted once per extension. A folder is always "Folder". `onDisk` says the path
// names a real file; the answer is the same, because the type comes from the name alone.
// Without a MIME database the name is "<EXT> file" ("PDF file") or "File".
TFileTypeInfo FileTypeOf(const WideString& path, bool folder, bool onDisk);

// The MIME type ("image/png", "inode/directory") of an icon index; empty for 0 or unknown.
std::string IconMimeType(int32_t iconIndex);
