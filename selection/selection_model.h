#pragma once
// What the library tree and the item list show, without any window toolkit: row texts,
// columns, check states and sort orders. The windows bind these to their views and pass check
// changes back (TLibraries::LibraryChecked, ItemChecked).

#include <cstdint>
#include <string>
#include <vector>

#include "core/check_state.h"
#include "platform/text.h"
#include "selection/libraries.h"

TCheckState CheckStateOf(TSelectionState state);
TSelectionState SelectionStateOf(TCheckState check);

// ---- Library tree ----------------------------------------------------------------------------

// Columns of the library tree.
enum TLibraryColumn : int { kLibraryColumnCaption = 0, kLibraryColumnCount = 1, kLibraryColumnSize = 2 };

struct TLibraryRow {
  TLibrary* Library = nullptr;  // null for the root row "All"
  bool IsRoot = false;
  WideString Texts[3];
  TCheckState Check = TCheckState::Unchecked;
  bool HasCheckBox = false;  // off with the show-selected and show-totals options
  int32_t ImageIndex = -1;   // -1: no image (the root row)
};

// The rows in display order: with the checkable option the root row "All" first (its
// libraries are its children), then one row per library in list order; with the show-totals
// option a library without items is left out.
std::vector<TLibraryRow> LibraryTreeRows(const TLibraries& set);
// The root row's state: checked when every library is at all, mixed when any is at all or
// partly, else unchecked.
TCheckState RootCheckState(const TLibraries& set);
WideString LibraryCountText(const TLibraries& set, const TLibrary& library);
WideString LibrarySizeText(const TLibraries& set, const TLibrary& library);
// A cell's hint is its own text.
inline const WideString& LibraryHint(const TLibraryRow& row, int column) { return row.Texts[column]; }

// ---- Item list -------------------------------------------------------------------------------

enum TItemColumn : int {
  kItemColumnName = 0,
  kItemColumnFolder = 1,
  kItemColumnModified = 2,
  kItemColumnBackedUp = 3,
  kItemColumnType = 4,
  kItemColumnSize = 5,
};
inline constexpr int kItemColumnCount = 6;

struct TItemRow {
  const WideString* Path = nullptr;
  TFileDetails* Details = nullptr;
};

// One row per item in path order; none for a plug-in library.
std::vector<TItemRow> ItemRows(const TLibrary& library);

// The date shown in "Date Backed Up": a backed-up item's own date; for a local item the latest
// date of the same path in the restore-side set's library of the same id (for a folder item the
// latest of every stored item below the folder); 0 when there is none or no restore side.
TDateTime BackedUpDateOf(const TLibrary& library, const WideString& path, const TFileDetails& details,
                         const TLibraries* restoreSide);

// A cell's text. Dates through FormatLocalStamp (empty for 0 and for a folder's modified
// date), the size through FormatSize.
WideString ItemCellText(const TLibrary& library, const TItemRow& row, int column,
                        const TLibraries* restoreSide);

// Sorts rows by a column: 0 by name, 1 by folder, 4 by type (letter case ignored), 2 and 3 by
// date, 5 by size; ties keep path order. `ascending` false reverses.
void SortItemRows(std::vector<TItemRow>& rows, const TLibrary& library, int column, bool ascending,
                  const TLibraries* restoreSide);

// An item's check box changed: the item's selected flag follows, and the result is the state
// the library's row takes (all selected → checked, none → unchecked, else mixed), which the
// caller passes to the tree's check handler (TLibraries::LibraryChecked).
TCheckState ItemChecked(TLibrary& library, TFileDetails& details, bool checked);
