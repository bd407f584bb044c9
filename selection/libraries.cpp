/*
 * Holds the library model. TLibraries parses the definitions XML, with the plug-ins' definitions
 * spliced in, into TLibrary objects sorted by priority. Each TLibrary keeps its items in a
 * TScanResult and a selection state that its methods keep in step with the items' Selected flags.
 * Selection outlives a rescan through SelectedPaths: CollectSelection writes the flags into it and
 * Recount reads them back. Plug-in libraries take their totals from a TPluginCatalog. TSharedText
 * keeps each distinct text once in a process-wide table and holds only its number.
 */
#include "selection/libraries.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "core/log.h"
#include "core/translate.h"
#include "platform/file_info.h"
#include "pluginhost/plugin_system.h"
#include "selection/definitions.h"
#include "selection/scanner.h"
#include "selection/scanner_dir.h"
#include "selection/scanner_file_types.h"
#include "support/xml.h"

namespace {

std::atomic<bool> gTerminating{false};

std::string LowerAscii8(std::string text) {
  for (char& c : text) {
    // Only ASCII letters are folded; every other byte, UTF-8 sequences included, is kept.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return text;
}

// A whole decimal number; 0 for anything else.
int32_t IntegerOr0(const std::string& text) {
  if (text.empty()) return 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // No digits, trailing characters or a value outside int32 all give 0, e.g. "12x" and
  // "3000000000".
  if (end == text.c_str() || *end != '\0' || value < INT32_MIN || value > INT32_MAX) return 0;
  return static_cast<int32_t>(value);
}

void SetLocalized(std::unique_ptr<TLocalizedEntries>& entries, const TXMLTag& element) {
  if (!entries) entries = std::make_unique<TLocalizedEntries>();
  std::string language = LowerAscii8(element.GetAttribute("lng"));
  // An element without lng is filed under kDefaultLanguage; a repeated language replaces the
  // earlier text.
  if (element.AttributeIndex("lng") < 0) language = kDefaultLanguage;
  (*entries)[language] = platform::Utf8ToWide(element.Value);
}

// Every entry of a list element (found without regard to letter case).
template <class TFn>
void ForEachEntry(TXMLTag& list, const char* entryName, TFn fn) {
  for (int i = 0; i < list.ChildCount(); ++i) {
    TXMLTag* entry = list.ChildAt(i);
    if (entry == nullptr) continue;
    // entryName must be lower case, since only the child's name is folded.
    std::string name = LowerAscii8(entry->Name);
    if (name == entryName) fn(*entry);
  }
}

// A catalog with no plug-ins: empty definitions, no settings files, and totals that are never
// known.
class TNoPlugins : public TPluginCatalog {
 public:
  std::string DefinitionsText() const override { return {}; }
  std::vector<std::pair<std::string, std::string>> SettingsFiles() const override { return {}; }
  bool Totals(const std::string&, int32_t&, int64_t&) const override { return false; }
};

// The process's plug-in system seen through the catalog.
class TInstalledPlugins : public TPluginCatalog {
 public:
  std::string DefinitionsText() const override {
    TPluginSystem* system = PluginSystem();
    return system ? platform::WideToUtf8(system->DefinitionsText()) : std::string();
  }
  std::vector<std::pair<std::string, std::string>> SettingsFiles() const override {
    std::vector<std::pair<std::string, std::string>> files;
    if (TPluginSystem* system = PluginSystem()) {
      for (int i = 0; i < system->Count(); ++i) {
        const TPlugin& plugin = system->Item(i);
        files.emplace_back(platform::WideToUtf8(plugin.Name()), plugin.SettingsFile());
      }
    }
    return files;
  }
  // False when there is no plug-in system or no plug-in of that name, and then count and size are
  // left untouched.
  bool Totals(const std::string& name, int32_t& count, int64_t& size) const override {
    TPluginSystem* system = PluginSystem();
    TPlugin* plugin = system ? system->FindByName(platform::Utf8ToWide(name)) : nullptr;
    if (plugin == nullptr) return false;
    count = plugin->FilesCount();
    size = plugin->FilesSize();
    return true;
  }
};

}  // namespace

const char* SelectionStateText(TSelectionState state) {
  switch (state) {
    case TSelectionState::All:
      return "all";
    case TSelectionState::Partly:
      return "partly";
    case TSelectionState::None:
      break;
  }
  // Any value not matched above, None included, gives "none".
  return "none";
}

// An exact, case-sensitive match; on false `state` is left unchanged.
bool ParseSelectionState(const std::string& text, TSelectionState& state) {
  if (text == "all") {
    state = TSelectionState::All;
  } else if (text == "none") {
    state = TSelectionState::None;
  } else if (text == "partly") {
    state = TSelectionState::Partly;
  } else {
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// TSharedText

namespace {

// The stored copies, found by text when assigned and by number when read. Numbers index a
// table of fixed chunks that never move, so reading takes no lock: a number reaches another
// thread only with the item that holds it, after the copy was stored.
constexpr uint32_t kSharedChunkBits = 12;
constexpr uint32_t kSharedChunkSize = 1u << kSharedChunkBits;
// With 12 bits per chunk and 4096 chunks, numbers up to 4096*4096-1 = 16,777,215 fit; number 0
// stands for the empty text.
constexpr uint32_t kSharedChunks = 4096;

struct TSharedTexts {
  std::mutex Lock;
  std::unordered_map<WideString, uint32_t> Numbers;  // keys keep their place when it grows
  // Each chunk is allocated on first use and never moved or freed, so a pointer read from it stays
  // valid.
  std::atomic<const WideString**> Chunks[kSharedChunks] = {};
  uint32_t Next = 1;  // 0 is the empty text
};

TSharedTexts& SharedTexts() {
  static auto* texts = new TSharedTexts;  // never freed: items may outlive main
  return *texts;
}

}  // namespace

TSharedText& TSharedText::operator=(const WideString& text) {
  if (text.empty()) {
    number_ = 0;
    return *this;
  }
  TSharedTexts& texts = SharedTexts();
  std::lock_guard<std::mutex> hold(texts.Lock);
  // Under the lock, a known text gets its old number and a new one takes Next; e.g. Next = 4097
  // goes to chunk 1, slot 1.
  const auto [it, added] = texts.Numbers.try_emplace(text, texts.Next);
  if (added) {
    const uint32_t chunk = texts.Next >> kSharedChunkBits;
    // The table is full: the new key is removed again so Numbers and the chunks stay in step, and
    // the throw leaves number_ as it was.
    if (chunk >= kSharedChunks) {
      texts.Numbers.erase(it);
      throw std::length_error("too many distinct shared texts");
    }
    const WideString** entries = texts.Chunks[chunk].load(std::memory_order_relaxed);
    if (entries == nullptr) {
      entries = new const WideString*[kSharedChunkSize]();
      // The release store pairs with the acquire load in Text.
      texts.Chunks[chunk].store(entries, std::memory_order_release);
    }
    // Points at the map's own key, which keeps its place as the node-based map grows.
    entries[texts.Next & (kSharedChunkSize - 1)] = &it->first;
    ++texts.Next;
  }
  number_ = it->second;
  return *this;
}

const WideString& TSharedText::Text() const {
  static const WideString kEmpty;
  // No lock is taken: a nonzero number came from operator=, which filled its chunk and slot first.
  if (number_ == 0) return kEmpty;
  const WideString** entries = SharedTexts().Chunks[number_ >> kSharedChunkBits].load(std::memory_order_acquire);
  return *entries[number_ & (kSharedChunkSize - 1)];
}

// ---------------------------------------------------------------------------------------------
// TScanResult

void TScanResult::Clear() {
  items_.clear();
  // items_ is cleared before the arena is released, as Release requires everything made in it to
  // be destroyed first.
  arena_.Release();
  SelectedSize = 0;
  SelectedCount = 0;
  TotalCount = 0;
}

TFileDetails* TScanResult::Add(const WideString& path, std::unique_ptr<TFileDetails> details) {
  return Add(WideString(path), std::move(details));
}

TFileDetails* TScanResult::Add(WideString&& path, std::unique_ptr<TFileDetails> details) {
  // A null details or a path already present adds nothing and returns null; the existing item is
  // kept.
  if (!details) return nullptr;
  // The path is moved only when the item is new.
  auto [it, inserted] = items_.try_emplace(std::move(path), nullptr);
  if (!inserted) return nullptr;
  it->second = std::move(details);
  TotalCount += it->second->Count();
  return it->second.get();
}

void TScanResult::AddInOrder(TBatch& batch) {
  // `next`: the first item after the last one placed, where the next path belongs unless an
  // item that was already there lies between them.
  auto next = items_.end();
  bool placed = false;
  for (auto& [path, details] : batch) {
    if (!details) continue;
    // A new search is made for the first item and whenever the batch passes `next`; for a sorted
    // batch going into a gap, `next` is already the place. Example: items {b, f} and batch {c, d}:
    // c searches and lands before f, then d uses f as hint with no search.
    if (!placed || (next != items_.end() && next->first < path)) next = items_.lower_bound(path);
    placed = true;
    if (next != items_.end() && next->first == path) {
      ++next;  // the path is there already: the item is dropped, as Add does
      continue;
    }
    // Out of order, the hint only costs a search, and a path found there is still kept as it was
    // (no node is made for it).
    const size_t before = items_.size();
    auto it = items_.try_emplace(next, std::move(path), std::move(details));
    next = std::next(it);
    // The size check tells a real insertion from a path already there, so TotalCount grows only
    // for new items.
    if (items_.size() != before) TotalCount += it->second->Count();
  }
  // The batch is emptied, its moved-from entries included.
  batch.clear();
}

void TScanResult::SetAllSelected(bool selected) {
  for (auto& item : items_) item.second->Selected = selected;
}

TFileDetails* TScanResult::Find(const WideString& path) const {
  auto it = items_.find(path);
  return it == items_.end() ? nullptr : it->second.get();
}

// ---------------------------------------------------------------------------------------------
// Free functions

WideString LocalizedText(const TLocalizedEntries* entries, const std::string& languageCode) {
  if (entries == nullptr || entries->empty()) return {};
  std::string code = LowerAscii8(languageCode);
  if (code.empty()) code = kDefaultLanguage;
  auto entry = [&](const std::string& key) {
    auto it = entries->find(key);
    return it == entries->end() ? WideString() : it->second;
  };
  // Lookup order: the full code, then the part before the first dash, then the default language;
  // e.g. "pt-BR" tries "pt-br", "pt", then the default.
  WideString text = entry(code);
  if (text.empty() && code != kDefaultLanguage) {
    const size_t dash = code.find('-');
    if (dash != std::string::npos) text = entry(code.substr(0, dash));
    if (text.empty()) text = entry(kDefaultLanguage);
  }
  // The chosen text passes through BrandSubstitute, an empty one included.
  return BrandSubstitute(text);
}

TFolderTotals FolderTotals(const WideString& folder) {
  TFolderTotals totals;
  SumFolderFiles(platform::WideToUtf8(folder), totals.Size, totals.Count);
  return totals;
}

// ---------------------------------------------------------------------------------------------
// TLibrary

TLibrary::TLibrary(TLibraries* owner) : ServerSide(owner && owner->ServerSide()), owner_(owner) {}

TLibrary::~TLibrary() = default;

bool TLibrary::ApplicationTerminating() { return gTerminating; }
void TLibrary::SetApplicationTerminating(bool value) { gTerminating = value; }

void TLibrary::LoadDefinition(TXMLTag& element) {
  try {
    Id = element.GetAttribute("id");
    Priority = IntegerOr0(element.GetAttribute("priority"));
    // Only the exact value "plugin" marks a plug-in library.
    Plugin = element.GetAttribute("type") == "plugin";
    // Only children that apply here are read, and their names are matched exactly in lower case,
    // while list entries are matched ignoring case; repeated lists append.
    for (int i = 0; i < element.ChildCount(); ++i) {
      TXMLTag* child = element.ChildAt(i);
      if (child == nullptr || !DefinitionChildApplies(*child)) continue;
      const std::string& name = child->Name;
      if (name == "caption") {
        SetLocalized(Captions, *child);
      } else if (name == "infoinit") {
        SetLocalized(InitInfos, *child);
      } else if (name == "infobackup") {
        SetLocalized(BackupInfos, *child);
      } else if (name == "dirs") {
        ForEachEntry(*child, "dir", [&](TXMLTag& entry) {
          Folders.push_back({platform::Utf8ToWide(entry.Value), IntegerOr0(entry.GetAttribute("all"))});
        });
      } else if (name == "extensions") {
        ForEachEntry(*child, "ext", [&](TXMLTag& entry) { Extensions.push_back(entry.Value); });
      } else if (name == "files") {
        ForEachEntry(*child, "file", [&](TXMLTag& entry) { Files.push_back(platform::Utf8ToWide(entry.Value)); });
      } else if (name == "skipdirs") {
        ForEachEntry(*child, "skipdir",
                     [&](TXMLTag& entry) { SkipFolders.push_back(platform::Utf8ToWide(entry.Value)); });
      } else if (name == "skipfiles") {
        ForEachEntry(*child, "skipfile",
                     [&](TXMLTag& entry) { SkipFiles.push_back(platform::Utf8ToWide(entry.Value)); });
      }
    }
  } catch (...) {
    BW_LOG_CAUGHT();
    // A damaged definition keeps what was read.
  }
}

WideString TLibrary::Caption() const { return LocalizedText(Captions.get(), CurrentLanguage()); }
WideString TLibrary::InitInfo() const { return LocalizedText(InitInfos.get(), CurrentLanguage()); }
WideString TLibrary::BackupInfo() const { return LocalizedText(BackupInfos.get(), CurrentLanguage()); }

void TLibrary::Rescan(uint8_t level) {
  // The old items are cleared first, so the scanner fills an empty list.
  Items.Clear();
  TScanner scanner;
  scanner.Scan(*this, level, Items);
}

bool TLibrary::AddItem(const WideString& path, uint8_t level, bool select, bool folder) {
  platform::TFileInfo info;
  // A path that cannot be examined adds nothing and returns false.
  if (!platform::GetFileInfo(platform::WideToUtf8(path), info)) return false;
  TFileDetails* details = Items.Find(path);
  std::unique_ptr<TFileDetails> created;
  int32_t oldCount = 0;
  // An existing item is updated in place; its old Count is kept so TotalCount is corrected by the
  // difference rather than counted twice.
  if (details != nullptr) {
    oldCount = details->Count();
  } else {
    created = std::make_unique<TFileDetails>();
    details = created.get();
  }
  if (folder) {
    // A folder takes the size and file count summed from the disk.
    const TFolderTotals totals = FolderTotals(path);
    details->Size = totals.Size;
    details->FileCount = totals.Count;
    details->Folder = true;
  } else {
    // A directory added as a file item counts zero bytes.
    details->Size = info.isDirectory ? 0 : info.size;
    details->FileCount = 0;
    details->Folder = false;
  }
  // Dates and the file type are filled only at kScanDetails or higher.
  if (level >= kScanDetails) {
    details->Modified = DateTimeOf(info.lastWriteTime);
    const TFileTypeInfo type = FileTypeOf(path, false, true);
    details->TypeName = type.TypeName;
    details->IconIndex = static_cast<int16_t>(type.IconIndex);
  }
  if (created) {
    Items.Add(path, std::move(created));
  } else {
    Items.TotalCount += details->Count() - oldCount;
  }
  // In a library whose state is All every added item is selected; nothing here deselects an item.
  if (select || State == TSelectionState::All) SetItemSelected(*details, true);
  return true;
}

bool TLibrary::AddFileItem(const WideString& path, uint8_t level, bool select) {
  return AddItem(path, level, select, false);
}

bool TLibrary::AddFolderItem(const WideString& path, uint8_t level, bool select) {
  return AddItem(path, level, select, true);
}

bool TLibrary::AddPath(const WideString& path, uint8_t level, bool select) {
  platform::TFileInfo info;
  const bool folder = platform::GetFileInfo(platform::WideToUtf8(path), info) && info.isDirectory;
  return folder ? AddFolderItem(path, level, select) : AddFileItem(path, level, select);
}

void TLibrary::SetItemSelected(TFileDetails& details, bool selected) {
  // Nothing happens when the flag already matches, so the state is not recomputed.
  if (details.Selected == selected) return;
  details.Selected = selected;
  // A change away from a uniform state makes it Partly, and the flags are then counted to see
  // whether it became uniform: e.g. with Items.Count() of 3, selecting the third of three gives
  // All.
  if ((State == TSelectionState::None && selected) || (State == TSelectionState::All && !selected)) {
    State = TSelectionState::Partly;
  }
  if (State != TSelectionState::Partly) return;
  int selectedItems = 0;
  for (const auto& item : Items.Items()) {
    if (item.second->Selected) ++selectedItems;
  }
  if (selectedItems == 0) {
    State = TSelectionState::None;
  } else if (selectedItems == Items.Count()) {
    State = TSelectionState::All;
  }
}

void TLibrary::SetPluginTotals(int32_t count, int32_t sizeLow, int32_t sizeHigh) {
  // -1 means the plug-in does not know, and the earlier totals are then left as they were.
  if (count == -1) {
    CountUnknown = true;
  } else {
    CountUnknown = false;
    // The count is taken as selected only when the whole library is selected; Partly or None gives
    // 0.
    Items.SelectedCount = State == TSelectionState::All ? count : 0;
    Items.TotalCount = count;
  }
  if (sizeLow == -1 && sizeHigh == -1) {
    SizeUnknown = true;
  } else {
    SizeUnknown = false;
    // The halves form an unsigned 64-bit size, e.g. sizeHigh 1 and sizeLow 0 give 4,294,967,296;
    // both halves -1 always reads as unknown.
    const uint64_t size = (static_cast<uint64_t>(static_cast<uint32_t>(sizeHigh)) << 32) |
                          static_cast<uint32_t>(sizeLow);
    Items.SelectedSize = State == TSelectionState::All ? size : 0;
  }
}

void TLibrary::Recount() {
  // Ordinary libraries and every server-side library recount from their items; only a local
  // plug-in library asks its catalog.
  if (!Plugin || ServerSide) {
    Items.SelectedSize = 0;
    Items.SelectedCount = 0;
    for (const auto& [path, details] : Items.Items()) {
      bool selected = State == TSelectionState::All;
      // Under Partly each flag is rebuilt from SelectedPaths, so a selection collected before a
      // rescan comes back by path.
      if (State == TSelectionState::Partly) selected = SelectedPaths.count(path) != 0;
      details->Selected = selected;
      if (selected) {
        // A negative size counts as 0.
        Items.SelectedSize += static_cast<uint64_t>(std::max<int64_t>(details->Size, 0));
        Items.SelectedCount += details->Count();
      }
    }
    return;
  }
  const TPluginCatalog& plugins = owner_ ? owner_->Plugins() : InstalledPlugins();
  int32_t count = 0;
  int64_t size = 0;
  // The size is split into halves for SetPluginTotals; a catalog that knows nothing leaves the
  // totals unchanged.
  if (plugins.Totals(Id, count, size)) {
    const auto bits = static_cast<uint64_t>(size);
    SetPluginTotals(count, static_cast<int32_t>(static_cast<uint32_t>(bits)),
                    static_cast<int32_t>(static_cast<uint32_t>(bits >> 32)));
  }
}

void TLibrary::CollectSelection() {
  // Per-path entries are kept only under Partly; paths not among the current items keep their
  // entries.
  if (State == TSelectionState::Partly) {
    for (const auto& [path, details] : Items.Items()) {
      if (details->Selected) {
        SelectedPaths.insert(path);
      } else {
        SelectedPaths.erase(path);
      }
    }
  } else {
    SelectedPaths.clear();
  }
  if (Id == kLibraryCustom) {
    // Never removed: a custom path the user added stays in the settings, deselected.
    for (const auto& [path, details] : Items.Items()) {
      (details->Folder ? CustomFolders : CustomFiles).insert(path);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// TLibraries

const TPluginCatalog& InstalledPlugins() {
  static const TInstalledPlugins installed;
  return installed;
}

TLibraries::TLibraries(bool serverSide) : server_side_(serverSide) {}

TLibraries::~TLibraries() = default;

const TPluginCatalog& TLibraries::Plugins() const {
  return plugins_ ? *plugins_ : InstalledPlugins();
}

void TLibraries::LoadDefinitions() { ParseDefinitions(std::string(DefinitionsResource())); }

void TLibraries::ParseDefinitions(const std::string& text) {
  // Existing libraries are dropped first; a text without brimstow/libraries leaves the list empty.
  libraries_.clear();
  TXML xml;
  xml.LoadFromString(PrepareDefinitionsText(text, Plugins().DefinitionsText()));
  TXMLTag* root = xml.Root()->FindFirst("brimstow");
  TXMLTag* libraries = root ? root->FindFirst("libraries") : nullptr;
  if (libraries == nullptr) return;
  for (TXMLTag* element = libraries->FindFirst("library"); element != nullptr;
       element = libraries->FindNext()) {
    auto library = std::make_unique<TLibrary>(this);
    library->LoadDefinition(*element);
    libraries_.push_back(std::move(library));
  }
  // stable_sort keeps document order among libraries of equal Priority.
  std::stable_sort(libraries_.begin(), libraries_.end(),
                   [](const auto& a, const auto& b) { return a->Priority < b->Priority; });
}

// The first library with exactly that id, or null.
TLibrary* TLibraries::FindById(const std::string& id) const {
  for (const auto& library : libraries_) {
    if (library->Id == id) return library.get();
  }
  return nullptr;
}

void TLibraries::RecountAll() {
  for (const auto& library : libraries_) library->Recount();
}

void TLibraries::CollectAllSelections() {
  for (const auto& library : libraries_) library->CollectSelection();
}

// Sums the per-library counts and stores the sum in CachedSelectedCount as well.
int32_t TLibraries::SelectedCount() {
  int32_t count = 0;
  for (const auto& library : libraries_) count += library->Items.SelectedCount;
  CachedSelectedCount = count;
  return count;
}

uint64_t TLibraries::SelectedSize() {
  uint64_t size = 0;
  for (const auto& library : libraries_) size += library->Items.SelectedSize;
  CachedSelectedSize = size;
  return size;
}

bool TLibraries::HasUnknownPluginLibrary() const {
  for (const auto& library : libraries_) {
    if (library->Plugin && library->State != TSelectionState::None && library->CountUnknown) return true;
  }
  return false;
}

void TLibraries::SetImageIndex(const std::string& id, int32_t index) {
  if (TLibrary* library = FindById(id)) library->ImageIndex = index;
}

TThreadPtr<TScanLibsThr> TLibraries::StartScan(uint8_t level, bool freeOnTerminate,
                                                TBWThread::TOnDone onDone) {
  // A thread that frees itself is not handed back; the caller learns of its end only through
  // onDone.
  if (freeOnTerminate) {
    StartFreeOnTerminate<TScanLibsThr>(*this, level, std::move(onDone));
    return nullptr;
  }
  return MakeThread<TScanLibsThr>(*this, level, std::move(onDone));
}
