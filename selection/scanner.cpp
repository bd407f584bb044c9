#include "selection/scanner.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "selection/path_macros.h"
#include "selection/scanner_dir.h"
#include "selection/scanner_file_types.h"

namespace {

std::string Utf8(const WideString& text) { return platform::WideToUtf8(text); }

bool IsAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string LowerAscii8(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return text;
}

bool StartsWithNoCase(const WideString& text, const char16_t* prefix) {
  const size_t length = std::char_traits<char16_t>::length(prefix);
  if (text.size() < length) return false;
  for (size_t i = 0; i < length; ++i) {
    char16_t a = text[i];
    char16_t b = prefix[i];
    if (a >= u'a' && a <= u'z') a = char16_t(a - 32);
    if (b >= u'a' && b <= u'z') b = char16_t(b - 32);
    if (a != b) return false;
  }
  return true;
}

// One entry per line of `lines` (CR LF separated): the line followed by `suffix`.
void AddLines(TScanList& list, const WideString& lines, const WideString& suffix) {
  size_t start = 0;
  while (start < lines.size()) {
    size_t end = lines.find_first_of(u"\r\n", start);
    if (end == WideString::npos) end = lines.size();
    if (end > start) list.try_emplace(lines.substr(start, end - start) + suffix, 0);
    start = end + 1;
  }
}

// The definition-entry rules shared by all four lists.
void AddEntry(TScanList& list, const WideString& text, int32_t all) {
  const size_t librariesLength = std::char_traits<char16_t>::length(kMacroLibraries);
  const size_t firefoxLength = std::char_traits<char16_t>::length(kMacroProfilesFirefox);
  if (StartsWithNoCase(text, kMacroLibraries)) {
    AddLines(list, LibraryFolders(), text.substr(librariesLength));
  } else if (StartsWithNoCase(text, kMacroProfilesFirefox)) {
    AddLines(list, FirefoxProfileFolders(), text.substr(firefoxLength));
  } else {
    list.try_emplace(ExpandPathMacros(text), all);
  }
}

}  // namespace

std::string ScanExtension(const char* name) {
  const char* dot = std::strrchr(name, '.');
  return dot == nullptr ? std::string() : std::string(dot);
}

void ExpandWildcards(TScanList& list, bool keepFiles) {
  const WideString wildcard(kMacroWildcard);
  std::vector<std::pair<WideString, int32_t>> expansions;
  for (auto it = list.begin(); it != list.end();) {
    const size_t at = it->first.find(wildcard);
    if (at == WideString::npos) {
      ++it;
      continue;
    }
    const WideString prefix = it->first.substr(0, at);
    const WideString suffix = it->first.substr(at + wildcard.size());
    const int32_t all = it->second;
    it = list.erase(it);
    // A second wildcard cannot be resolved: such an entry yields nothing.
    if (suffix.find(wildcard) != WideString::npos) continue;
    const std::string folder = Utf8(prefix);
    if (!FolderExists(folder)) continue;
    TFolderLister lister(folder);
    TDirEntry entry;
    while (lister.Next(entry)) {
      if (!entry.Folder) continue;
      const WideString candidate = prefix + platform::Utf8ToWide(entry.Name) + suffix;
      const std::string local = Utf8(candidate);
      if (keepFiles ? FileExists(local) : FolderExists(local)) expansions.emplace_back(candidate, all);
    }
  }
  for (auto& [path, all] : expansions) list.try_emplace(std::move(path), all);
}

void Normalise(TScanList& list) {
  TScanList normal;
  for (const auto& [path, all] : list) {
    if (path.empty()) continue;
    normal.try_emplace(path.back() == u'/' ? path : path + u'/', all);
  }
  // Entries that begin with another entry follow it directly in this order.
  for (auto outer = normal.begin(); outer != normal.end(); ++outer) {
    auto inner = std::next(outer);
    while (inner != normal.end() && inner->first.compare(0, outer->first.size(), outer->first) == 0) {
      if (inner->second == outer->second) {
        inner = normal.erase(inner);
      } else {
        ++inner;
      }
    }
  }
  list = std::move(normal);
}

void TScanner::AddFolder(const WideString& text, int32_t all) { AddEntry(Folders, text, all); }
void TScanner::AddSkipFolder(const WideString& text) { AddEntry(SkipFolders, text, 0); }
void TScanner::AddFile(const WideString& text) { AddEntry(Files, text, 0); }
void TScanner::AddSkipFile(const WideString& text) { AddEntry(SkipFiles, text, 0); }
void TScanner::AddExtension(const std::string& extension) { Extensions.insert(LowerAscii8(extension)); }

void TScanner::Scan(TLibrary& library, uint8_t level, TScanResult& items) {
  items_ = &items;
  if (library.Plugin) {
    library.Recount();
    return;
  }
  for (const TDefinitionFolder& folder : library.Folders) AddFolder(folder.Path, folder.All);
  for (const std::string& extension : library.Extensions) AddExtension(extension);
  for (const WideString& folder : library.SkipFolders) AddSkipFolder(folder);
  for (const WideString& file : library.SkipFiles) AddSkipFile(file);
  for (const WideString& file : library.Files) AddFile(file);
  ExpandWildcards(Folders, false);
  ExpandWildcards(SkipFolders, false);
  ExpandWildcards(SkipFiles, true);
  ExpandWildcards(Files, true);
  Normalise(Folders);
  Normalise(SkipFolders);
  for (const auto& [folder, all] : Folders) {
    if (TLibrary::ApplicationTerminating()) break;
    ScanFolder(folder, level, all != 0);
  }
  // Named files are items whatever their extension or attributes.
  std::vector<WideString> files;
  for (const auto& entry : Files) files.push_back(entry.first);
  library.AddPaths(files, level, false);
  if (library.Id == kLibraryCustom) {
    library.AddPaths(library.CustomFiles, level, false);
    for (const WideString& folder : library.CustomFolders) {
      if (TLibrary::ApplicationTerminating()) break;
      library.AddPath(folder, level, false);
    }
  }
  library.Recount();
}

void TScanner::ScanFolder(const WideString& folder, uint8_t level, bool all) {
  if (items_ == nullptr || TLibrary::ApplicationTerminating()) return;
  std::string root = Utf8(folder);
  if (root.empty()) return;
  if (root.back() != '/') root += '/';
  Walk(root, level, all);
}

// One entry of a folder kept for the walk: a file that passed the filters, with what its item
// needs, or a subfolder still to walk. Its name lies in the folder's `Names`.
struct TScanner::TWalkEntry {
  uint32_t Offset = 0;
  // The name as it sorts among the folder's paths: a subfolder's ends with '/', because what
  // lies inside it sorts as its name followed by '/'.
  uint32_t Length = 0;
  int64_t Size = 0;
  TFileTime LastWrite = 0;
  uint32_t Wide = 0;  // index of its UTF-16 name in `WideNames` when a name of the folder is not ASCII
  bool Folder = false;
};

// A folder being walked: its entries in path order and the next one to take. The walk keeps one
// per depth and reuses it, so a folder's listing costs no allocation once the walk is under way.
struct TScanner::TWalkFolder {
  std::string Path;  // ends with '/'
  WideString WidePath;
  std::string Names;  // every entry's name, one after the other
  std::vector<WideString> WideNames;
  std::vector<TWalkEntry> Entries;
  size_t Next = 0;

  std::string_view Name(const TWalkEntry& entry) const { return {Names.data() + entry.Offset, entry.Length}; }
  // The folder's path followed by the entry's name, in UTF-16.
  void AppendWideName(WideString& out, const TWalkEntry& entry) const {
    if (WideNames.empty()) {
      const std::string_view name = Name(entry);
      // ASCII widens as it is. Not append(begin, end): from another character type it goes
      // through a temporary string, an allocation per item.
      const size_t at = out.size();
      out.resize(at + name.size());
      for (size_t i = 0; i < name.size(); ++i) out[at + i] = static_cast<char16_t>(name[i]);
    } else {
      out += WideNames[entry.Wide];
    }
  }
};

namespace {

// Whether the extension of `name`, in lower case, is in `extensions`, without building a
// string for the common short extension.
bool ExtensionListed(const std::set<std::string, std::less<>>& extensions, const char* name) {
  const char* dot = std::strrchr(name, '.');
  if (dot == nullptr) return extensions.count(std::string_view()) != 0;
  const size_t length = std::strlen(dot);
  char lower[32];
  if (length > sizeof lower) return extensions.count(LowerAscii8(dot)) != 0;
  for (size_t i = 0; i < length; ++i) {
    const char c = dot[i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  }
  return extensions.count(std::string_view(lower, length)) != 0;
}

// Items gathered before they join the items list: large enough that finding the place of the
// first one costs little per item, small enough to stay out of the items' memory.
constexpr size_t kBatchItems = 4096;

}  // namespace

void TScanner::ListFolder(TWalkFolder& folder, bool all, int32_t flag, const std::set<std::string>& skipFiles) {
  folder.Names.clear();
  folder.WideNames.clear();
  folder.Entries.clear();
  folder.Next = 0;
  TFolderLister lister(folder.Path);
  TDirEntry entry;
  bool ascii = true;
  std::string path;
  auto add = [&](const char* name, bool isFolder) -> TWalkEntry& {
    TWalkEntry& added = folder.Entries.emplace_back();
    added.Offset = static_cast<uint32_t>(folder.Names.size());
    folder.Names.append(name);
    if (isFolder) folder.Names.push_back('/');
    added.Length = static_cast<uint32_t>(folder.Names.size() - added.Offset);
    added.Folder = isFolder;
    ascii = ascii && IsAscii(folder.Name(added));
    return added;
  };
  while (lister.Next(entry)) {
    if (entry.Hidden) continue;
    if (entry.Folder) {
      // A real folder reached twice (through a link) is walked the first time only.
      if (walked_.emplace(flag, entry.Device, entry.Inode).second) add(entry.Name, true);
      continue;
    }
    if (!skipFiles.empty()) {
      path.assign(folder.Path).append(entry.Name);
      if (skipFiles.count(path) != 0) continue;
    }
    if (!all && !ExtensionListed(Extensions, entry.Name)) continue;
    TFileStat stat;
    if (!lister.Stat(entry, stat)) continue;  // vanished meanwhile
    TWalkEntry& file = add(entry.Name, false);
    file.Size = stat.Size;
    file.LastWrite = stat.LastWrite;
  }
  auto& entries = folder.Entries;
  if (ascii) {
    // ASCII sorts the same in UTF-8 and UTF-16.
    std::sort(entries.begin(), entries.end(),
              [&folder](const TWalkEntry& a, const TWalkEntry& b) { return folder.Name(a) < folder.Name(b); });
  } else {
    // UTF-8 and UTF-16 order differ beyond the basic plane (and for bytes that are no UTF-8):
    // the items' order is that of their UTF-16 paths.
    for (TWalkEntry& item : entries) {
      item.Wide = static_cast<uint32_t>(folder.WideNames.size());
      folder.WideNames.push_back(platform::Utf8ToWide(folder.Name(item)));
    }
    std::sort(entries.begin(), entries.end(), [&folder](const TWalkEntry& a, const TWalkEntry& b) {
      return folder.WideNames[a.Wide] < folder.WideNames[b.Wide];
    });
  }
}

// The walk goes depth first through every folder's entries in path order, so the items come in
// ascending order and each is placed after the one before: the items list is sorted by path,
// and finding a place from its top compares long paths that share most of their text.
void TScanner::Walk(const std::string& root, uint8_t level, bool all) {
  // The skip lists in the walk's own form, so the test per entry needs no conversion.
  std::set<std::string> skipFolders;
  for (const auto& entry : SkipFolders) skipFolders.insert(Utf8(entry.first));
  std::set<std::string> skipFiles;
  for (const auto& entry : SkipFiles) skipFiles.insert(Utf8(entry.first));
  const int32_t flag = all ? 1 : 0;
  {
    uint64_t device = 0;
    uint64_t inode = 0;
    if (!FolderIdentity(root, device, inode)) return;
    if (!walked_.emplace(flag, device, inode).second) return;
  }
  if (skipFolders.count(root) != 0) return;  // the whole subtree stays out
  // open[0..depth]: the folders from the root down to the one being walked; deeper ones are
  // kept for reuse.
  std::vector<TWalkFolder> open(1);
  size_t depth = 0;
  open[0].Path = root;
  open[0].WidePath = platform::Utf8ToWide(root);
  ListFolder(open[0], all, flag, skipFiles);
  TScanResult::TBatch found;  // items in path order, not yet in the list
  found.reserve(kBatchItems);
  // Whatever happens, what was found is kept.
  struct TFlush {
    TScanResult& items;
    TScanResult::TBatch& batch;
    ~TFlush() {
      if (!batch.empty()) items.AddInOrder(batch);
    }
  } flush{*items_, found};
  for (;;) {
    if (TLibrary::ApplicationTerminating()) return;
    TWalkFolder& folder = open[depth];
    const size_t prefix = folder.WidePath.size();
    while (folder.Next < folder.Entries.size() && !folder.Entries[folder.Next].Folder) {
      const TWalkEntry& file = folder.Entries[folder.Next++];
      auto details = std::make_unique<TFileDetails>();
      details->Size = file.Size;
      WideString widePath;
      widePath.reserve(prefix + file.Length);
      widePath.assign(folder.WidePath);
      folder.AppendWideName(widePath, file);
      if (level >= kScanDetails) {
        details->Modified = DateTimeOf(file.LastWrite);
        const TFileTypeInfo type = FileTypeOf(widePath, false, true);
        details->TypeName = type.TypeName;
        details->IconIndex = static_cast<int16_t>(type.IconIndex);
      }
      found.emplace_back(std::move(widePath), std::move(details));
      if (found.size() >= kBatchItems) items_->AddInOrder(found);
    }
    if (folder.Next == folder.Entries.size()) {
      if (depth == 0) return;
      --depth;
      continue;
    }
    const size_t next = folder.Next++;
    if (depth + 1 == open.size()) open.emplace_back();  // `folder` moves
    const TWalkFolder& parent = open[depth];
    const TWalkEntry& sub = parent.Entries[next];
    TWalkFolder& child = open[depth + 1];
    child.Path.assign(parent.Path).append(parent.Name(sub));
    if (skipFolders.count(child.Path) != 0) continue;  // the whole subtree stays out
    child.WidePath.assign(parent.WidePath);
    parent.AppendWideName(child.WidePath, sub);
    ListFolder(child, all, flag, skipFiles);
    ++depth;
  }
}

TScanLibsThr::TScanLibsThr(TLibraries& libraries, uint8_t level, TOnDone onDone)
    : TBWThread(false, std::move(onDone)), libraries_(libraries), level_(level) {}

void TScanLibsThr::Run() {
  libraries_.LoadSelection();
  for (int i = 0; i < libraries_.Count(); ++i) {
    if (TLibrary::ApplicationTerminating() || Terminated()) break;
    libraries_.Item(i).Rescan(level_);
  }
}
