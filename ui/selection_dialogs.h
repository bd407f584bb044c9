#pragma once
// The two selection dialogs: what to back up (TFormSelectBackup, over the backup selection) and
// what to restore (TFormSelectRestore, over the backed-up contents). Each shows the library tree
// with check boxes and the chosen library's items. Only "OK" keeps the changes: closing the
// dialog any other way reads the saved selection back, so nothing done in it survives (added
// paths included).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/text.h"

#include "ui/form_dialog.h"

class QTreeWidget;
class QTreeWidgetItem;
class TLibraries;
class TLibrary;
class TRestoreTreeModel;
class TServerLibraries;

// The library tree and the item list both dialogs share.
class TSelectionLists : public QObject {
 public:
  // `restoreSide`: the backed-up contents, for the "Date Backed Up" column of the backup side
  // (may be null); `server`: these are the contents themselves (items as folders and files).
  TSelectionLists(QWidget* parent, TLibraries& set, TLibraries* restoreSide, bool server);
  ~TSelectionLists() override;

  QTreeWidget* LibraryTree() const { return tree_; }
  QTreeWidget* ItemList() const { return list_; }
  TLibrary* CurrentLibrary() const;
  // Rebuilds the tree from the set (keeping the current library) and the item list.
  void Refill();
  void FillItemList();
  void SelectLibrary(const std::string& id);
  // Every library takes the state its row's box shows (2 checked, 1 mixed, 0 unchecked).
  void StoreLibraryStates();

 private:
  void TreeChanged(QTreeWidgetItem* item);
  void ItemChanged(QTreeWidgetItem* item);
  void FillLibraryTree();

  TLibraries& set_;
  TLibraries* restore_side_;
  const bool server_;
  QTreeWidget* tree_;
  QTreeWidget* list_;
  std::unique_ptr<TRestoreTreeModel> model_;
  int sort_column_ = 0;
  bool ascending_ = true;
  bool filling_ = false;
};

class TFormSelectBackup : public TFormDialog {
 public:
  // Scans the libraries first (the wait ends early when the program ends).
  TFormSelectBackup(QWidget* owner, TLibraries& libraries, TLibraries* restoreSide);
  ~TFormSelectBackup() override;

  TSelectionLists& Lists() const { return *lists_; }
  QPushButton* ButtonOK() const { return ok_; }
  QPushButton* ButtonCancel() const { return cancel_; }
  QPushButton* ButtonAddFiles() const { return add_files_; }
  QPushButton* ButtonAddFolder() const { return add_folder_; }

  // Adds paths to the custom files as whole, selected items and checks them (what "Add Files"
  // and "Add Folder" do once their dialogs are confirmed).
  void AddCustomPaths(const std::vector<WideString>& paths, bool folder);

  // How "Add Files" and "Add Folder" ask (tests answer them); by default their dialogs.
  std::function<bool(std::vector<WideString>& paths)> AskFiles;
  std::function<bool(WideString& folder)> AskFolder;

 private:
  void Confirm();

  TLibraries& libraries_;
  TSelectionLists* lists_;
  QPushButton* add_files_;
  QPushButton* add_folder_;
  QPushButton* ok_;
  QPushButton* cancel_;
  bool accepted_ = false;
  bool added_custom_ = false;
};

class TFormSelectRestore : public TFormDialog {
 public:
  TFormSelectRestore(QWidget* owner, TServerLibraries& contents, const WideString& setInfo);
  ~TFormSelectRestore() override;

  TSelectionLists& Lists() const { return *lists_; }
  QPushButton* ButtonOK() const { return ok_; }
  QLabel* LinkChangeSet() const { return change_set_; }
  // The user asked for another backup set (the dialog closed as cancelled).
  bool ChangeSetAsked() const { return change_set_asked_; }

 private:
  TServerLibraries& contents_;
  TSelectionLists* lists_;
  QLabel* change_set_;
  QPushButton* ok_;
  bool accepted_ = false;
  bool change_set_asked_ = false;
};
