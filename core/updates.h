#pragma once
// Replacing program files that an update could only write beside the running ones: a file's
// ".new" copy is the version waiting to be installed, its ".old" copy the version it replaced.
// Linux executables have no extension, so the suffix is appended there ("BW" -> "BW.new");
// a name with an extension has it replaced ("socialphotos.so" -> "socialphotos.new").

#include <string>
#include <vector>

inline constexpr const char* kNewCopyExtension = ".new";
inline constexpr const char* kOldCopyExtension = ".old";

std::string NewCopyOf(const std::string& path);
std::string OldCopyOf(const std::string& path);

// The program files in the ProgramFolder that updates replace (full paths): the main program
// and the tray program. The shell extension and the support library of other platforms have
// no counterpart here.
std::vector<std::string> UpdatableProgramFiles();

// Deletes the ".old" copy of every updatable program file and, with `alsoNew`, their ".new"
// copies too.
void RemoveLeftovers(bool alsoNew);

// Installs the ".new" copy of `file` when there is one: the file is deleted (or, when it cannot
// be, moved to its ".old" copy, replacing an older one), the ".new" copy is copied into its
// place (a second time after a second's pause when the first copy did not appear), and the
// ".new" copy is deleted once the file is in place. When the copy cannot be made, the ".new"
// copy is kept for the next attempt (deleting it would leave no program at all) and a version
// moved to ".old" is moved back. Without a ".new" copy nothing changes. True when the file was
// replaced.
bool ReplaceFromNew(const std::string& file);
