#pragma once
// The backup selection: the libraries (documents, music, ..., custom files, plug-in libraries)
// built from the definitions XML, the user's choices kept in the settings XML, and each
// library's items as the last scan found them.
//
// Paths of items are local UTF-16 paths. Path lists compare with letter case: Linux names
// that differ only by case are different files, and folding them would silently drop one from
// the backup.
//
// Threads: a set belongs to the window thread; the scan thread fills it while the window waits
// for the scan's completion (see scanner.h).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/date_time.h"
#include "core/threads.h"
#include "platform/text.h"
#include "selection/item_arena.h"

class TXML;
class TXMLTag;
class TLibraries;
class TScanLibsThr;

// Selection state of a library; also the values of the settings' `selection` attributes.
enum class TSelectionState : uint8_t { None = 0, Partly = 1, All = 2 };

// The attribute texts: "none", "partly", "all".
const char* SelectionStateText(TSelectionState state);
// Reads them back; false (and `state` untouched) for anything else.
bool ParseSelectionState(const std::string& text, TSelectionState& state);

// The well-known library ids.
inline constexpr const char* kLibraryDocs = "DOCS";
inline constexpr const char* kLibraryMusic = "MUSIC";
inline constexpr const char* kLibraryPictures = "PICTURES";
inline constexpr const char* kLibraryVideos = "VIDEOS";
inline constexpr const char* kLibraryFavorites = "FAVORITES";
inline constexpr const char* kLibraryEmail = "EMAIL";
inline constexpr const char* kLibraryCustom = "CUSTOM";

// Scan levels: 0 takes sizes only, 1 also modified dates and type names.
inline constexpr uint8_t kScanSizes = 0;
inline constexpr uint8_t kScanDetails = 1;

// A text that many items share, such as a file type's name: each item holds the number of one
// stored copy, so 100,000 files of one type keep one text between them, and the number takes
// half a pointer's room in records a set holds millions of. The stored copies (one per distinct
// text) live as long as the program; any thread may assign.
class TSharedText {
 public:
  TSharedText() = default;
  TSharedText& operator=(const WideString& text);
  const WideString& Text() const;
  operator const WideString&() const { return Text(); }
  bool empty() const { return number_ == 0; }
  friend bool operator==(const TSharedText& a, const WideString& b) { return a.Text() == b; }
  friend bool operator==(const TSharedText& a, const char16_t* b) { return a.Text() == b; }

 private:
  uint32_t number_ = 0;  // 0 for the empty text
};

// One item of a library: a file, or a folder taken as a whole. Scans hold one per file, so
// the members are ordered to leave no padding; the 4 bytes after the last member take a
// derived record's first 4-byte member.
class TFileDetails {
 public:
  virtual ~TFileDetails() = default;

  // The date the item was backed up, for the item lists' "Date Backed Up" column; 0 for a
  // local item (the restore side's records override it).
  virtual TDateTime BackedUpDate() const { return 0; }

  // Files this item stands for: its file count for a folder item, else 1.
  int32_t Count() const { return Folder ? FileCount : 1; }

  TDateTime Modified = 0;  // last write, from the file time without zone shift
  int64_t Size = 0;        // for a folder item the total of its files
  TSharedText TypeName;
  int32_t FileCount = 0;   // folder items only
  int16_t IconIndex = 0;   // one per MIME type known to the system: a few thousand at most
  bool Selected = false;
  bool Folder = false;
};

// Ordinal (code unit) order: the order of every path list here.
using TPathSet = std::set<WideString>;

// The items found for one library, keyed by path.
class TScanResult {
 public:
  // The map's nodes come from the result's own arena (item_arena.h): items are only added until
  // the whole list is cleared, and a scan or listing makes one node per file.
  using TItems = std::map<WideString, std::unique_ptr<TFileDetails>, std::less<WideString>,
                          TItemArenaAllocator<std::pair<const WideString, std::unique_ptr<TFileDetails>>>>;

  TScanResult() = default;
  // The nodes belong to this result's arena: a result stays where it was made.
  TScanResult(const TScanResult&) = delete;
  TScanResult& operator=(const TScanResult&) = delete;

  // Frees every item and zeroes the totals.
  void Clear();
  // Adds the item when the path is not there yet (the total count grows by its count) and
  // returns it; an existing path is left as it is and `details` is dropped (null result).
  TFileDetails* Add(const WideString& path, std::unique_ptr<TFileDetails> details);
  // The same, taking the path's text over instead of copying it.
  TFileDetails* Add(WideString&& path, std::unique_ptr<TFileDetails> details);
  // Adds items whose paths ascend, each as Add does: a folder's files sorted once are placed
  // each after the one before, instead of being searched for from the top of a long list of
  // paths that share most of their text. Empties `batch`.
  using TBatch = std::vector<std::pair<WideString, std::unique_ptr<TFileDetails>>>;
  void AddInOrder(TBatch& batch);
  void SetAllSelected(bool selected);
  TFileDetails* Find(const WideString& path) const;

  const TItems& Items() const { return items_; }
  int Count() const { return static_cast<int>(items_.size()); }

  uint64_t SelectedSize = 0;
  int32_t SelectedCount = 0;  // a folder item counts its file count
  int32_t TotalCount = 0;

 private:
  TItemArena arena_;  // before the items: freed after them
  TItems items_{TItems::allocator_type(&arena_)};
};

// Language code (lower case) → text, for captions and the plug-ins' status texts.
using TLocalizedEntries = std::map<std::string, WideString>;

// The text for the language: the code's own entry, else the entry of the part before the first
// '-' ("pt-br" → "pt"), else "en"; then brand placeholders are substituted. Null or no entries:
// empty. An empty code means "en".
WideString LocalizedText(const TLocalizedEntries* entries, const std::string& languageCode);

// Size and number of the files under a folder (every subfolder entered, hidden ones too;
// hidden files not counted). Errors end the walk with what was summed.
struct TFolderTotals {
  int64_t Size = 0;
  int32_t Count = 0;
};
TFolderTotals FolderTotals(const WideString& folder);

// A folder of a definition with its `all` flag (non-zero: every file, whatever its extension).
struct TDefinitionFolder {
  WideString Path;
  int32_t All = 0;
};

class TLibrary {
 public:
  explicit TLibrary(TLibraries* owner);
  virtual ~TLibrary();
  TLibrary(const TLibrary&) = delete;
  TLibrary& operator=(const TLibrary&) = delete;

  // Fills id, priority, plug-in flag and the lists from a definition's `library` element.
  // Reading stops quietly at the first error; what was read stays.
  virtual void LoadDefinition(TXMLTag& element);

  TLibraries* Owner() const { return owner_; }

  WideString Caption() const;
  WideString InitInfo() const;
  WideString BackupInfo() const;

  // Empties the items and scans the library again (scanner.h).
  void Rescan(uint8_t level);
  // Add or refresh one item from the disk; nothing for a path that does not exist. True when
  // the item exists afterwards.
  bool AddFileItem(const WideString& path, uint8_t level, bool select);
  bool AddFolderItem(const WideString& path, uint8_t level, bool select);
  bool AddPath(const WideString& path, uint8_t level, bool select);
  template <class TList>
  void AddPaths(const TList& paths, uint8_t level, bool select) {
    for (const WideString& path : paths) {
      if (ApplicationTerminating()) break;
      AddPath(path, level, select);
    }
  }

  // Sets an item's selected flag and moves the library's state between none, partly and all.
  void SetItemSelected(TFileDetails& details, bool selected);
  // The totals a plug-in reported; -1 (count, or both size words) means unknown.
  void SetPluginTotals(int32_t count, int32_t sizeLow, int32_t sizeHigh);
  // Recomputes the selected count and size (and the items' selected flags) from the state.
  void Recount();
  // Brings the selected paths and the custom lists up to date from the items before a save.
  void CollectSelection();

  // Set by the process while it shuts down; long loops over paths stop early.
  static bool ApplicationTerminating();
  static void SetApplicationTerminating(bool value);

  std::string Id;
  std::unique_ptr<TLocalizedEntries> Captions;
  std::unique_ptr<TLocalizedEntries> InitInfos;
  std::unique_ptr<TLocalizedEntries> BackupInfos;
  bool Plugin = false;
  int32_t ImageIndex = -1;
  int32_t Priority = 0;
  bool CountUnknown = false;
  bool SizeUnknown = false;
  std::vector<TDefinitionFolder> Folders;
  std::vector<std::string> Extensions;  // with the dot; "" takes files without an extension
  std::vector<WideString> Files;
  std::vector<WideString> SkipFolders;
  std::vector<WideString> SkipFiles;
  TScanResult Items;
  bool ServerSide = false;
  TSelectionState State = TSelectionState::None;
  TPathSet SelectedPaths;
  TPathSet CustomFiles;
  TPathSet CustomFolders;

 private:
  bool AddItem(const WideString& path, uint8_t level, bool select, bool folder);
  TLibraries* owner_;
};

// The plug-ins as the library set needs them; the plug-in host provides the real one
// (PluginSystem()), tests their own.
class TPluginCatalog {
 public:
  virtual ~TPluginCatalog() = default;
  // The concatenated `library` elements of all plug-ins (UTF-8).
  virtual std::string DefinitionsText() const = 0;
  // Every plug-in's name (the id of its library, UTF-8) and settings file, in plug-in order.
  virtual std::vector<std::pair<std::string, std::string>> SettingsFiles() const = 0;
  // The totals the plug-in of that name (letter case ignored) last reported; false when no
  // such plug-in is loaded.
  virtual bool Totals(const std::string& name, int32_t& count, int64_t& size) const = 0;
};

// The catalog of the process's plug-in system (an empty one when none is installed).
const TPluginCatalog& InstalledPlugins();

class TLibraries {
 public:
  explicit TLibraries(bool serverSide);
  virtual ~TLibraries();
  TLibraries(const TLibraries&) = delete;
  TLibraries& operator=(const TLibraries&) = delete;

  // The plug-ins this set reads definitions and settings from; the installed ones unless a
  // test gives its own (kept, not owned).
  void SetPlugins(const TPluginCatalog* plugins) { plugins_ = plugins; }
  const TPluginCatalog& Plugins() const;

  // The built-in definitions (and the plug-ins'), replacing the current libraries.
  void LoadDefinitions();
  void ParseDefinitions(const std::string& text);

  // View handler: a library row's check box changed (library null: the root row "All").
  // `checkState` as the tree shows it (0 unchecked, 1 mixed, 2 checked); `focused` tells
  // whether the row is the focused one.
  virtual void LibraryChecked(TLibrary* library, int checkState, bool focused);
  // Reads the settings files into the libraries' selection, under "BW.Save" (10 s; on time-out
  // nothing is read). False when nothing could be read.
  virtual bool LoadSelection();
  // Takes one settings `library` element's choices into one library.
  virtual void ApplySettingsElement(TXMLTag& element, TLibrary& library);
  // Writes the selection into the settings files, under "BW.Save" (10 s; on time-out nothing
  // is written). False when a file could not be written.
  virtual bool SaveSelection();

  // Writes the default settings document to settings.xml (creating the data folder).
  static bool WriteDefaultSettings();

  TLibrary* FindById(const std::string& id) const;
  int Count() const { return static_cast<int>(libraries_.size()); }
  TLibrary& Item(int index) const { return *libraries_.at(static_cast<size_t>(index)); }

  void RecountAll();
  void CollectAllSelections();
  int32_t SelectedCount();
  uint64_t SelectedSize();
  // A plug-in library that is not at none and whose count is unknown.
  bool HasUnknownPluginLibrary() const;
  void SetImageIndex(const std::string& id, int32_t index);

  // A started scan of every library (scanner.h). Owned by the caller; with free-on-terminate
  // the thread owns itself and the result is null.
  TThreadPtr<TScanLibsThr> StartScan(uint8_t level, bool freeOnTerminate,
                                     TBWThread::TOnDone onDone);

  bool ServerSide() const { return server_side_; }

  // Display options of the library tree (selection_model.h).
  bool Checkable = false;
  bool Wizard = false;
  bool ShowSelected = false;
  bool ShowTotals = false;
  // What a check change in the tree leads to: the main window refreshes its totals
  // (Checkable), the setup wizard re-reads the choice (Wizard).
  std::function<void()> OnTotalsChanged;
  std::function<void()> OnWizardChanged;

  // Cached totals as last computed by SelectedCount / SelectedSize.
  int32_t CachedSelectedCount = 0;
  uint64_t CachedSelectedSize = 0;

 protected:
  // The read-modify-write of every settings file (settings.xml first, then each plug-in's)
  // under "BW.Save": `edit` changes the parsed document's `libraries` element (null when the
  // document has none); the document is then written back whole. False on time-out or when
  // a file could not be written.
  bool EditSettingsFiles(const std::function<void(TXMLTag* libraries)>& edit);
  // Reads every settings file under "BW.Save" and hands each `library` element with a known
  // id to ApplySettingsElement.
  bool ReadSettingsFiles();

 private:
  std::vector<std::unique_ptr<TLibrary>> libraries_;
  bool server_side_;
  const TPluginCatalog* plugins_ = nullptr;
};

// Splits a settings text into its lines (CR LF, LF or CR), dropping empty ones.
std::vector<WideString> SplitSettingsLines(const std::string& utf8);
// Joins paths as a settings text: UTF-8, each line ended by CR LF.
std::string JoinSettingsLines(const TPathSet& paths);
