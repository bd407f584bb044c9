#include "selection/restore_tree_model.h"

#include <algorithm>
#include <cwctype>
#include <unordered_map>

#include "core/format.h"
#include "core/paths.h"
#include "platform/file_info.h"
#include "selection/libraries.h"
#include "selection/path_macros.h"
#include "selection/server_libraries.h"

namespace {

constexpr char16_t kSeparator = u'/';

bool IsFolderRecord(const TFolderDetails& folder) {
  return (folder.Attributes & (platform::kFileAttributeWholeFolder | kServerFolderBit)) != 0;
}

bool StartsWith(const WideString& text, const WideString& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

char16_t Fold(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  return static_cast<char16_t>(std::towlower(static_cast<wint_t>(c)));
}

int CompareFolded(const WideString& a, const WideString& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const char16_t x = Fold(a[i]);
    const char16_t y = Fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

template <class T>
int Compare3(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// The display name of a row: the last component (a folder's path has no trailing separator).
WideString RowName(const TRestoreRow& row) { return ExtractFileName(*row.Path); }
WideString RowFolder(const TRestoreRow& row) { return ExtractFilePath(*row.Path); }

}  // namespace

TRestoreTreeModel::TRestoreTreeModel(TServerLibraries& set, TLibrary& library)
    : set_(set), library_(library) {
  Rebuild();
}

void TRestoreTreeModel::Rebuild() {
  rows_.clear();
  top_.clear();
  folder_keys_.clear();

  // 1. Folder rows, sorted by key, each under the nearest earlier row whose key is a prefix of
  //    its own. In sorted order a key's descendants follow it as one block, so the open
  //    ancestors form a stack. A marked folder is a row wherever it is; an unmarked one (the
  //    sub-folders of a folder chosen whole are recorded without the mark) is a row inside a
  //    marked one, so its files keep their place; the unmarked chain above a chosen folder
  //    (its parents, recorded so that it has a place) stays out of the tree.
  std::vector<std::pair<WideString, TFolderDetails*>> folders;
  for (TFolderDetails* folder : set_.Folders()) {
    if (folder->LocalPath.empty()) continue;
    WideString key = folder->LocalPath;
    if (key.back() != kSeparator) key += kSeparator;
    folders.emplace_back(std::move(key), folder);
  }
  std::stable_sort(folders.begin(), folders.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::unordered_map<WideString, int32_t> byKey;
  std::vector<int32_t> open;
  for (auto& [key, folder] : folders) {
    if (byKey.count(key) != 0) continue;  // two records of one folder: one row
    while (!open.empty() && !StartsWith(key, folder_keys_[static_cast<size_t>(open.back())])) open.pop_back();
    if (open.empty() && !IsFolderRecord(*folder)) continue;
    TRestoreRow row;
    row.IsFolder = true;
    row.Path = &folder->LocalPath;
    row.Details = folder;
    row.Parent = open.empty() ? -1 : open.back();
    const auto index = static_cast<int32_t>(rows_.size());
    rows_.push_back(std::move(row));
    folder_keys_.push_back(key);
    byKey.emplace(key, index);
    open.push_back(index);
  }
  const auto folderRows = static_cast<int32_t>(rows_.size());
  for (int32_t i = 0; i < folderRows; ++i) {
    const int32_t parent = rows_[static_cast<size_t>(i)].Parent;
    (parent < 0 ? top_ : rows_[static_cast<size_t>(parent)].Children).push_back(i);
  }

  // 2. File rows under the deepest folder row containing them.
  for (const auto& [path, details] : library_.Items.Items()) {
    if (IsResourcePath(path)) continue;
    int32_t parent = -1;
    for (size_t at = path.rfind(kSeparator); at != WideString::npos && !byKey.empty();
         at = at == 0 ? WideString::npos : path.rfind(kSeparator, at - 1)) {
      const auto found = byKey.find(path.substr(0, at + 1));
      if (found != byKey.end()) {
        parent = found->second;
        break;
      }
    }
    TRestoreRow row;
    row.Path = &path;
    row.Details = details.get();
    row.Parent = parent;
    row.Size = details->Size;
    row.Check = details->Selected ? TCheckState::Checked : TCheckState::Unchecked;
    const auto index = static_cast<int32_t>(rows_.size());
    rows_.push_back(std::move(row));
    (parent < 0 ? top_ : rows_[static_cast<size_t>(parent)].Children).push_back(index);
  }

  // 3. From the last folder row to the first: empty ones go, the others sum and combine their
  //    children. Children come after their parent, so each is final when its parent is done.
  std::vector<bool> removed(rows_.size(), false);
  for (int32_t i = folderRows - 1; i >= 0; --i) {
    TRestoreRow& row = rows_[static_cast<size_t>(i)];
    auto& children = row.Children;
    children.erase(std::remove_if(children.begin(), children.end(),
                                  [&removed](int32_t child) { return removed[static_cast<size_t>(child)]; }),
                   children.end());
    if (children.empty()) {
      removed[static_cast<size_t>(i)] = true;
      continue;
    }
    UpdateFolder(row);
  }
  top_.erase(std::remove_if(top_.begin(), top_.end(),
                            [&removed](int32_t row) { return removed[static_cast<size_t>(row)]; }),
             top_.end());
  // 4. Folder rows before file rows, in path order.
  Sort(kItemColumnName, true);
}

void TRestoreTreeModel::UpdateFolder(TRestoreRow& row) {
  int64_t size = 0;
  size_t checked = 0, unchecked = 0;
  for (int32_t child : row.Children) {
    const TRestoreRow& c = rows_[static_cast<size_t>(child)];
    size += c.Size;
    if (c.Check == TCheckState::Checked) ++checked;
    if (c.Check == TCheckState::Unchecked) ++unchecked;
  }
  row.Size = size;
  row.Check = checked == row.Children.size()     ? TCheckState::Checked
              : unchecked == row.Children.size() ? TCheckState::Unchecked
                                                 : TCheckState::Mixed;
}

WideString TRestoreTreeModel::CellText(int32_t index, int column) const {
  const TRestoreRow& row = Row(index);
  if (!row.IsFolder) {
    return ItemCellText(library_, TItemRow{row.Path, row.Details}, column, &set_);
  }
  switch (column) {
    case kItemColumnName: return RowName(row);
    case kItemColumnFolder: return RowFolder(row);
    case kItemColumnType: return row.Details->TypeName;
    case kItemColumnSize: return FormatSize(row.Size);
    default: return {};  // a folder shows no dates
  }
}

void TRestoreTreeModel::SortChildren(std::vector<int32_t>& children, int column, bool ascending) {
  auto compare = [&](int32_t ia, int32_t ib) {
    const TRestoreRow& a = rows_[static_cast<size_t>(ia)];
    const TRestoreRow& b = rows_[static_cast<size_t>(ib)];
    switch (column) {
      case kItemColumnName: return CompareFolded(RowName(a), RowName(b));
      case kItemColumnFolder: return CompareFolded(RowFolder(a), RowFolder(b));
      case kItemColumnModified:
        return Compare3(a.IsFolder ? 0.0 : a.Details->Modified, b.IsFolder ? 0.0 : b.Details->Modified);
      case kItemColumnBackedUp:
        return Compare3(a.Details->BackedUpDate(), b.Details->BackedUpDate());
      case kItemColumnType: return CompareFolded(a.Details->TypeName, b.Details->TypeName);
      case kItemColumnSize: return Compare3(a.Size, b.Size);
      default: return 0;
    }
  };
  std::stable_sort(children.begin(), children.end(), [&](int32_t a, int32_t b) {
    const bool fa = rows_[static_cast<size_t>(a)].IsFolder;
    const bool fb = rows_[static_cast<size_t>(b)].IsFolder;
    if (fa != fb) return fa;
    // Ties keep path order, whichever direction.
    const int order = compare(a, b);
    if (order != 0) return ascending ? order < 0 : order > 0;
    return *rows_[static_cast<size_t>(a)].Path < *rows_[static_cast<size_t>(b)].Path;
  });
}

void TRestoreTreeModel::Sort(int column, bool ascending) {
  SortChildren(top_, column, ascending);
  for (TRestoreRow& row : rows_) {
    if (row.IsFolder && !row.Children.empty()) SortChildren(row.Children, column, ascending);
  }
}

TCheckState TRestoreTreeModel::SetChecked(int32_t index, bool checked) {
  const TCheckState state = checked ? TCheckState::Checked : TCheckState::Unchecked;
  // Everything below the row.
  std::vector<int32_t> pending{index};
  while (!pending.empty()) {
    TRestoreRow& row = rows_.at(static_cast<size_t>(pending.back()));
    pending.pop_back();
    row.Check = state;
    if (row.IsFolder) {
      pending.insert(pending.end(), row.Children.begin(), row.Children.end());
    } else {
      row.Details->Selected = checked;
    }
  }
  // The folders above.
  for (int32_t parent = Row(index).Parent; parent >= 0; parent = Row(parent).Parent) {
    UpdateFolder(rows_[static_cast<size_t>(parent)]);
  }
  return LibraryCheckState();
}

TCheckState TRestoreTreeModel::LibraryCheckState() const {
  int64_t selected = 0;
  for (const auto& item : library_.Items.Items()) selected += item.second->Selected ? 1 : 0;
  if (selected == 0) return TCheckState::Unchecked;
  return selected == library_.Items.Count() ? TCheckState::Checked : TCheckState::Mixed;
}
