#pragma once
// The list files of "/ADD" and "/REMOVE": one absolute path a line, written by the shell menu
// into the program's own spool folder and deleted once processed. The path arrives from the
// command line or the FILE_LIST value, which anyone who can start the program can fill, so a
// list file is read only from that spool folder (a regular file of this user, not too large),
// only absolute paths are taken from it, and nothing but such a file is ever deleted.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/text.h"

class TLibraries;

// DataFolder() + "Spool/".
std::string ListFileSpoolFolder();
// Creates the spool folder (private to the user) when missing; true when it exists afterwards.
bool EnsureListFileSpool();

// Larger list files are not read: a shell selection of this size is already unusual.
inline constexpr uint64_t kListFileMaxBytes = 4u * 1024u * 1024u;

enum class TListFileCheck {
  Accepted,
  OutsideSpool,  // not a plain file name inside the spool folder
  NotRegular,    // a folder, a link, a device, or missing
  NotOwned,      // the spool folder or the file belongs to another user
  TooLarge,
};

struct TListFile {
  TListFileCheck Check = TListFileCheck::OutsideSpool;
  // The absolute paths of the file, in order; other lines are dropped.
  std::vector<WideString> Paths;
  // Whether the file may be deleted: it is this user's regular file in the spool folder.
  bool Deletable = false;
};

// Reads a list file; `spool` is the folder it must sit in (ListFileSpoolFolder() by default).
TListFile ReadListFile(const std::string& path, const std::string& spool = std::string());
// Deletes the file when it is deletable; anything else stays untouched.
void DiscardListFile(const std::string& path, const TListFile& file,
                     const std::string& spool = std::string());

// Marks each path selected (add) or not (remove) wherever a library has it; when adding a path
// no library has, an existing folder or file joins the custom library. After each path
// `notify(count)` runs with the number of paths of the list. Then the selection is saved and
// recounted. Stops early when `stop` says so.
void ApplyListPaths(TLibraries& libraries, const std::vector<WideString>& paths, bool add,
                    const std::function<void(uint32_t count)>& notify,
                    const std::function<bool()>& stop = nullptr);
