/*
 * Builds the rows, cell texts, check states and sort orders of the library tree and the item list
 * from a TLibraries set, and carries check-box changes back into it. LibraryTreeRows builds an
 * optional root row and then one row per library, using RootCheckState and the count and size
 * texts. ItemRows, ItemCellText and SortItemRows all read the same library item map, and the
 * backed-up date can fall back to a restore-side set. An item click goes through ItemChecked,
 * which returns the library row's new state; that state then goes to TLibraries::LibraryChecked,
 * which updates the library, recounts and fires the set's callbacks. Rows hold pointers to the
 * set's libraries and items.
 */
#include "selection/selection_model.h"

#include <algorithm>
#include <string>

#include "core/format.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/translate.h"

namespace {

WideString Number(int64_t value) { return platform::Utf8ToWide(std::to_string(value)); }

WideString NotAvailable() { return Translate("ItemsNA", u"N/A"); }

// Only ASCII A–Z are folded, so letters outside ASCII compare by code unit and "É" sorts apart
// from "é".
WideString FoldCase(const WideString& text) {
  WideString folded = text;
  for (char16_t& c : folded) {
    if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
  }
  return folded;
}

int CompareFolded(const WideString& a, const WideString& b) { return FoldCase(a).compare(FoldCase(b)); }

template <class T>
int Compare3(T a, T b) {
  // Needs only operator<, so it works for dates and sizes alike: Compare3(3, 5) is -1, Compare3(5,
  // 3) is 1, and equal values give 0.
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

TCheckState CheckStateOf(TSelectionState state) {
  switch (state) {
    case TSelectionState::All:
      return TCheckState::Checked;
    case TSelectionState::Partly:
      return TCheckState::Mixed;
    case TSelectionState::None:
      break;
  }
  return TCheckState::Unchecked;
}

TSelectionState SelectionStateOf(TCheckState check) {
  switch (check) {
    case TCheckState::Checked:
      return TSelectionState::All;
    case TCheckState::Mixed:
      return TSelectionState::Partly;
    case TCheckState::Unchecked:
      break;
  }
  return TSelectionState::None;
}

TCheckState RootCheckState(const TLibraries& set) {
  // `all` starts false for an empty set, so a set without libraries yields Unchecked, not Checked.
  bool all = set.Count() > 0;
  bool any = false;
  for (int i = 0; i < set.Count(); ++i) {
    const TSelectionState state = set.Item(i).State;
    all = all && state == TSelectionState::All;
    any = any || state != TSelectionState::None;
  }
  if (all) return TCheckState::Checked;
  return any ? TCheckState::Mixed : TCheckState::Unchecked;
}

WideString LibraryCountText(const TLibraries& set, const TLibrary& library) {
  // A plug-in library with an unknown count shows "0" only when show-selected is on and nothing in
  // it is selected. Every other case shows N/A.
  if (library.Plugin && library.CountUnknown) {
    return set.ShowSelected && library.State == TSelectionState::None ? WideString(u"0") : NotAvailable();
  }
  if (set.ShowSelected) return Number(library.Items.SelectedCount);
  // With show-totals on, a total of 1 gives "1 file" and 3 gives "3 files", each followed by four
  // blanks. Otherwise the text is "selected/total", such as "2/10".
  if (set.ShowTotals) {
    const int32_t total = library.Items.TotalCount;
    return Number(total) + u" " + (total == 1 ? Translate("File", u"file") : Translate("Files", u"files")) +
           u"    ";
  }
  return Number(library.Items.SelectedCount) + u"/" + Number(library.Items.TotalCount);
}

WideString LibrarySizeText(const TLibraries& set, const TLibrary& library) {
  if (library.Plugin && library.SizeUnknown) {
    return set.ShowSelected && library.State == TSelectionState::None ? FormatSize(0) : NotAvailable();
  }
  // Shows the selected size whatever the display options are.
  return FormatSize(static_cast<int64_t>(library.Items.SelectedSize));
}

std::vector<TLibraryRow> LibraryTreeRows(const TLibraries& set) {
  std::vector<TLibraryRow> rows;
  // Check boxes and library images appear only when neither show-selected nor show-totals is on.
  const bool checkBoxes = !set.ShowSelected && !set.ShowTotals;
  if (set.Checkable) {
    TLibraryRow root;
    root.IsRoot = true;
    root.Texts[kLibraryColumnCaption] = Translate("ItemsAll", u"All");
    root.Check = RootCheckState(set);
    root.HasCheckBox = checkBoxes;
    rows.push_back(std::move(root));
  }
  for (int i = 0; i < set.Count(); ++i) {
    TLibrary& library = set.Item(i);
    // Under show-totals, an empty library is skipped, unless it is a plug-in with an unknown
    // count, whose zero says nothing.
    if (set.ShowTotals && library.Items.TotalCount == 0 && !(library.Plugin && library.CountUnknown)) continue;
    TLibraryRow row;
    row.Library = &library;
    row.Texts[kLibraryColumnCaption] = library.Caption();
    row.Texts[kLibraryColumnCount] = LibraryCountText(set, library);
    row.Texts[kLibraryColumnSize] = LibrarySizeText(set, library);
    row.Check = CheckStateOf(library.State);
    row.HasCheckBox = checkBoxes;
    row.ImageIndex = checkBoxes ? library.ImageIndex : -1;
    rows.push_back(std::move(row));
  }
  return rows;
}

void TLibraries::LibraryChecked(TLibrary* library, int checkState, bool /*focused*/) {
  if (library == nullptr) return;  // the root row is the tree's own business
  try {
    // Out-of-range values are clamped to 0 or 2 before the cast.
    const auto check = static_cast<TCheckState>(std::clamp(checkState, 0, 2));
    // The items follow the row; a mixed row leaves them as they are.
    if (check != TCheckState::Mixed) library->Items.SetAllSelected(check == TCheckState::Checked);
    // The checkable set saves the selection and reports new totals. The wizard set recounts
    // without saving. With neither option on, only the items change.
    if (Checkable) {
      library->State = SelectionStateOf(check);
      SaveSelection();
      RecountAll();
      if (OnTotalsChanged) OnTotalsChanged();
    } else if (Wizard) {
      library->State = SelectionStateOf(check);
      RecountAll();
      if (OnWizardChanged) OnWizardChanged();
    }
  } catch (...) {
    BW_LOG_CAUGHT();
    // A view handler never lets an error escape into the toolkit.
  }
}

std::vector<TItemRow> ItemRows(const TLibrary& library) {
  std::vector<TItemRow> rows;
  // A plug-in library gives no item rows.
  if (library.Plugin) return rows;
  rows.reserve(library.Items.Items().size());
  for (const auto& [path, details] : library.Items.Items()) rows.push_back({&path, details.get()});
  return rows;
}

TDateTime BackedUpDateOf(const TLibrary& library, const WideString& path, const TFileDetails& details,
                         const TLibraries* restoreSide) {
  const TDateTime own = details.BackedUpDate();
  // A nonzero date of the item's own wins, and without a restore side there is nothing to fall
  // back to.
  if (own != 0 || restoreSide == nullptr) return own;
  const TLibrary* stored = restoreSide->FindById(library.Id);
  if (stored == nullptr) return 0;
  const auto& items = stored->Items.Items();
  if (!details.Folder) {
    const TFileDetails* record = stored->Items.Find(path);
    return record ? record->BackedUpDate() : 0;
  }
  // The trailing separator stops "/a/b" from matching "/a/bc". lower_bound starts at the first
  // path at or after "/a/b/", and the loop ends at the first path without that prefix.
  const WideString prefix = IncludeTrailingSeparator(path);
  TDateTime latest = 0;
  for (auto it = items.lower_bound(prefix); it != items.end() && it->first.compare(0, prefix.size(), prefix) == 0;
       ++it) {
    latest = std::max(latest, it->second->BackedUpDate());
  }
  return latest;
}

WideString ItemCellText(const TLibrary& library, const TItemRow& row, int column,
                        const TLibraries* restoreSide) {
  const TFileDetails& details = *row.Details;
  switch (column) {
    case kItemColumnName:
      return ExtractFileName(*row.Path);
    case kItemColumnFolder:
      return ExtractFilePath(*row.Path);
    case kItemColumnModified:
      return details.Folder || details.Modified == 0 ? WideString() : FormatLocalStamp(details.Modified);
    case kItemColumnBackedUp: {
      const TDateTime date = BackedUpDateOf(library, *row.Path, details, restoreSide);
      return date == 0 ? WideString() : FormatLocalStamp(date);
    }
    case kItemColumnType:
      return details.TypeName;
    case kItemColumnSize:
      return FormatSize(details.Size);
    default:
      return {};
  }
}

void SortItemRows(std::vector<TItemRow>& rows, const TLibrary& library, int column, bool ascending,
                  const TLibraries* restoreSide) {
  // Returns -1, 0 or 1. Unknown columns give 0, which leaves the order unchanged.
  auto compare = [&](const TItemRow& a, const TItemRow& b) {
    switch (column) {
      case kItemColumnName:
        return CompareFolded(ExtractFileName(*a.Path), ExtractFileName(*b.Path));
      case kItemColumnFolder:
        return CompareFolded(ExtractFilePath(*a.Path), ExtractFilePath(*b.Path));
      case kItemColumnModified:
        return Compare3(a.Details->Modified, b.Details->Modified);
      case kItemColumnBackedUp:
        return Compare3(BackedUpDateOf(library, *a.Path, *a.Details, restoreSide),
                        BackedUpDateOf(library, *b.Path, *b.Details, restoreSide));
      case kItemColumnType:
        return CompareFolded(a.Details->TypeName, b.Details->TypeName);
      case kItemColumnSize:
        return Compare3(a.Details->Size, b.Details->Size);
      default:
        return 0;
    }
  };
  // Both directions use a strict test, so tied rows keep their incoming path order in ascending
  // and descending sorts alike.
  std::stable_sort(rows.begin(), rows.end(), [&](const TItemRow& a, const TItemRow& b) {
    const int order = compare(a, b);
    return ascending ? order < 0 : order > 0;
  });
}

TCheckState ItemChecked(TLibrary& library, TFileDetails& details, bool checked) {
  library.SetItemSelected(details, checked);
  int selected = 0;
  // The selected items are recounted over the whole map on every click, so each call takes time
  // linear in the item count.
  for (const auto& item : library.Items.Items()) selected += item.second->Selected ? 1 : 0;
  if (selected == 0) return TCheckState::Unchecked;
  // For example, 3 selected out of 3 gives Checked, and 3 out of 7 gives Mixed.
  return selected == library.Items.Count() ? TCheckState::Checked : TCheckState::Mixed;
}
