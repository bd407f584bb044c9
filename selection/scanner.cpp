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

void TScanner::Walk(const std::string& root, uint8_t level, bool all) {
  std::vector<std::string> pending{root};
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
  std::string path;
  TScanResult::TBatch found;  // one folder's files, added in path order
  while (!pending.empty()) {
    if (TLibrary::ApplicationTerminating()) return;
    const std::string folder = std::move(pending.back());
    pending.pop_back();
    if (skipFolders.count(folder) != 0) continue;  // the whole subtree stays out
    // The folder's part of every path is converted once (it ends with '/', so the name's text
    // converts on its own).
    const WideString wideFolder = platform::Utf8ToWide(folder);
    const size_t prefix = wideFolder.size();
    TFolderLister lister(folder);
    TDirEntry entry;
    while (lister.Next(entry)) {
      if (entry.Hidden) continue;
      path.assign(folder).append(entry.Name);
      if (entry.Folder) {
        if (walked_.emplace(flag, entry.Device, entry.Inode).second) pending.push_back(path + '/');
        continue;
      }
      if (skipFiles.count(path) != 0) continue;
      if (!all && Extensions.count(LowerAscii8(ScanExtension(entry.Name))) == 0) continue;
      TFileStat stat;
      if (!lister.Stat(entry, stat)) continue;  // vanished meanwhile
      auto details = std::make_unique<TFileDetails>();
      details->Size = stat.Size;
      const std::string_view name(entry.Name);
      WideString widePath;
      widePath.reserve(prefix + name.size());
      widePath.assign(wideFolder);
      if (IsAscii(name)) {
        widePath.append(name.begin(), name.end());
      } else {
        widePath += platform::Utf8ToWide(name);
      }
      if (level >= kScanDetails) {
        details->Modified = DateTimeOf(stat.LastWrite);
        const TFileTypeInfo type = FileTypeOf(widePath, false, true);
        details->TypeName = type.TypeName;
        details->IconIndex = static_cast<int16_t>(type.IconIndex);
      }
      found.emplace_back(std::move(widePath), std::move(details));
    }
    // Every path of the folder begins with the same text: only the names need comparing.
    std::sort(found.begin(), found.end(), [prefix](const auto& a, const auto& b) {
      return a.first.compare(prefix, WideString::npos, b.first, prefix, WideString::npos) < 0;
    });
    items_->AddInOrder(found);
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
