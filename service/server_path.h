#pragma once
// Server paths as the client writes them: a library id, "[", a root, "]:" and, below the
// root, components separated by backslashes ("DOCS[%MYDOCUMENTS%]:\Reports\q1.doc"). The
// service only splits and compares them; they never name anything on its own disk.

#include <optional>
#include <string>
#include <string_view>

namespace svc {

// The normal form of a folder or file path: UTF-8 checked, no control characters, no empty
// component, at most 4096 bytes; a library root written with a trailing backslash loses it.
// Nothing when the text is not a usable path.
std::optional<std::string> NormalPath(std::string_view path);

// Length of the root part including "]:" (the whole text when it has no "]:" and no
// backslash; up to the first backslash otherwise).
size_t RootLength(std::string_view path);
bool IsLibraryRoot(std::string_view path);
// The containing folder's path; empty for a library root.
std::string ParentPath(std::string_view path);
// The last component; the whole root for a library root.
std::string LastName(std::string_view path);

}  // namespace svc
