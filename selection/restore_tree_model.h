#pragma once
// The restore side's item list of one library as a tree, without any window toolkit: stored
// folders marked as folders by the service, and every stored folder inside one of those, become
// folder rows nested by their local paths, every stored file sits under the deepest folder row
// that contains it, and folder rows that hold nothing are left out. The window binds the rows, shows CellText, and passes check
// changes to SetChecked, then hands LibraryCheckState to the library tree's check handler
// (TLibraries::LibraryChecked), which saves the restore selection.
//
// Local paths compare with letter case, as everywhere in the selection (Linux names that differ
// only by case are different files).
//
// The model points into the server libraries' records: rebuild it whenever the contents change.

#include <cstdint>
#include <vector>

#include "platform/text.h"
#include "selection/selection_model.h"

class TServerLibraries;
class TLibrary;
class TFileDetails;

struct TRestoreRow {
  bool IsFolder = false;
  const WideString* Path = nullptr;  // the folder's or the file's local path
  TFileDetails* Details = nullptr;   // the stored folder or file record
  int32_t Parent = -1;               // row index; -1 at the top
  std::vector<int32_t> Children;     // folder rows first, then file rows (after Sort)
  int64_t Size = 0;                  // a folder row: the sum of its children
  TCheckState Check = TCheckState::Unchecked;
};

class TRestoreTreeModel {
 public:
  // Builds the tree of `library` (one of `set`'s libraries).
  TRestoreTreeModel(TServerLibraries& set, TLibrary& library);

  void Rebuild();

  const std::vector<int32_t>& TopRows() const { return top_; }
  const TRestoreRow& Row(int32_t index) const { return rows_.at(static_cast<size_t>(index)); }
  int32_t RowCount() const { return static_cast<int32_t>(rows_.size()); }

  // A cell's text, with the columns of the item list (TItemColumn).
  WideString CellText(int32_t row, int column) const;

  // Orders every level by a column (letter case ignored for texts; ties keep path order),
  // folder rows always before file rows.
  void Sort(int column, bool ascending);

  // A row's check box changed: a folder row selects or deselects everything below it, a file
  // row its file; the folder rows above take the state of their children. Returns the state
  // the library's row takes (LibraryCheckState).
  TCheckState SetChecked(int32_t row, bool checked);

  // All items selected: checked; none: unchecked; else mixed.
  TCheckState LibraryCheckState() const;

 private:
  void UpdateFolder(TRestoreRow& row);
  void SortChildren(std::vector<int32_t>& children, int column, bool ascending);

  TServerLibraries& set_;
  TLibrary& library_;
  std::vector<TRestoreRow> rows_;
  std::vector<int32_t> top_;
  std::vector<WideString> folder_keys_;  // per folder row: local path with a trailing '/'
};
