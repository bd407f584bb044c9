#pragma once
// Listing a folder for the browser. The interface lets the windows' tests put a listing in
// place that blocks or fails on command; the local one reads the file system through
// platform/ and applies the hiding rules of shell_rules.h.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "shelltree/shell_entry.h"
#include "shelltree/shell_rules.h"

class TShellEnumerator {
 public:
  virtual ~TShellEnumerator() = default;
  // Lists `folder` (kShellRootFolder: the roots) with what `flags` asks for, in no particular
  // order. Runs on a worker thread and may block for as long as the file system does; it
  // checks `cancel` between entries and gives up (false) once it is set. False also when the
  // folder cannot be read.
  virtual bool Enumerate(const std::string& folder, unsigned flags, const std::atomic<bool>& cancel,
                         std::vector<TShellEntry>& entries) = 0;
};

// The file system of this machine: roots from $HOME, the XDG user folders and the mount
// table; folders and files with their size and last write; folders probed for subfolders
// (except on network shares, where every probe could hang).
class TLocalShellEnumerator : public TShellEnumerator {
 public:
  bool Enumerate(const std::string& folder, unsigned flags, const std::atomic<bool>& cancel,
                 std::vector<TShellEntry>& entries) override;
};

std::shared_ptr<TShellEnumerator> MakeLocalShellEnumerator();

// True when `folder` holds at least one folder the browser would show (stops at the first).
bool HasShownSubfolder(const std::string& folder, const THidingContext& context);
