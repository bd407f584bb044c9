#pragma once
// The file scanner: turns a library's definition into its items. It expands the path macros
// and wildcards of the definition, walks the library's folders, takes the files whose
// extension the library lists, leaves out what the library skips, and records each item with
// its size and, at level 1, its date and type name.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "core/threads.h"
#include "platform/text.h"
#include "selection/libraries.h"

// A scanner list: path → "all" flag (0 for lists without one). Ordinal order, duplicates
// ignored (the first entry stays).
using TScanList = std::map<WideString, int32_t>;

// Replaces every entry holding "%*%" by one entry per subfolder of the text before it (hidden
// ones included): subfolder + the text after it, kept when it names an existing file
// (`keepFiles`) or an existing folder (otherwise). An entry with two wildcards yields nothing.
void ExpandWildcards(TScanList& list, bool keepFiles);

// Drops empty entries, ends every other with '/', and removes every entry that lies inside an
// earlier one with the same "all" flag, so each folder is walked once.
void Normalise(TScanList& list);

// The extension as the definitions mean it: from the last '.' of the name on, the dot
// included; empty when the name has none.
std::string ScanExtension(const char* name);

class TScanner {
 public:
  TScanner() = default;
  TScanner(const TScanner&) = delete;
  TScanner& operator=(const TScanner&) = delete;

  // Fills `items` with the library's items and recounts the library.
  void Scan(TLibrary& library, uint8_t level, TScanResult& items);
  // Walks one folder and everything below it into the items.
  void ScanFolder(const WideString& folder, uint8_t level, bool all);

  // The definition's entries, macros resolved (%LIBRARIES% and %PROFILES_FIREFOX% at the start
  // of a text give one entry per folder they stand for).
  void AddFolder(const WideString& text, int32_t all);
  void AddSkipFolder(const WideString& text);
  void AddFile(const WideString& text);
  void AddSkipFile(const WideString& text);
  void AddExtension(const std::string& extension);

  TScanList Folders;
  std::set<std::string, std::less<>> Extensions;  // lower case: ".JPG" is a picture too
  TScanList Files;
  TScanList SkipFolders;
  TScanList SkipFiles;

 private:
  struct TWalkEntry;
  struct TWalkFolder;
  void Walk(const std::string& root, uint8_t level, bool all);
  // Reads a folder's files that pass the filters and its subfolders not walked yet, in path order.
  void ListFolder(TWalkFolder& folder, bool all, int32_t flag, const std::set<std::string>& skipFiles);
  TScanResult* items_ = nullptr;
  // Real folders already walked, per "all" flag: a link never leads a walk in circles, and a
  // folder reached twice with the same flag is walked once.
  std::set<std::tuple<int32_t, uint64_t, uint64_t>> walked_;
};

// Scans every library of a set on a worker thread, after reloading the user's selection.
class TScanLibsThr : public TBWThread {
 public:
  TScanLibsThr(TLibraries& libraries, uint8_t level, TOnDone onDone);

 protected:
  void Run() override;

 private:
  TLibraries& libraries_;
  uint8_t level_;
};
