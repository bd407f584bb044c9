/*
 * Builds the backup and restore selection dialogs around one shared pair of views,
 * TSelectionLists: a library tree with check boxes and the item list of the current library. Both
 * views are filled from a TLibraries set. A check change is passed to the set, which recounts, and
 * then both views are refilled from it by a queued call. TFormSelectBackup rescans first and can
 * add custom files or folders. TFormSelectRestore shows a server's libraries as a nested restore
 * tree. Each saves the selection on OK, and when not accepted its destructor reloads the saved
 * selection, dropping the edits.
 */
#include "ui/selection_dialogs.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

#include "core/dispatcher.h"
#include "core/log.h"
#include "core/translate.h"
#include "core/user_track.h"
#include "mainwin/dialog_rules.h"
#include "selection/libraries.h"
#include "selection/restore_tree_model.h"
#include "selection/scanner.h"
#include "selection/selection_model.h"
#include "selection/server_libraries.h"
#include "ui/accessible.h"
#include "ui/qt_text.h"
#include "ui/qt_widgets.h"
#include "ui/translate_form.h"

namespace {

// Maps Qt's check states to 2 for checked, 1 for mixed and 0 for unchecked, the numbers passed to
// LibraryChecked and cast to TSelectionState below.
int StateOf(Qt::CheckState state) { return state == Qt::Checked ? 2 : state == Qt::PartiallyChecked ? 1 : 0; }

// Both roles are stored on column 0. kPointerRole holds a TLibrary* in the tree and a
// TFileDetails* in a local item list. kRowRole holds a model row index for server rows and the
// row's Path pointer for local rows.
constexpr int kPointerRole = Qt::UserRole;
constexpr int kRowRole = Qt::UserRole + 1;

}  // namespace

// ---- TSelectionLists -------------------------------------------------------------------------

TSelectionLists::TSelectionLists(QWidget* parent, TLibraries& set, TLibraries* restoreSide, bool server)
    : QObject(parent), set_(set), restore_side_(restoreSide), server_(server) {
  tree_ = new QTreeWidget(parent);
  tree_->setObjectName(QStringLiteral("LibraryTree"));
  tree_->setColumnCount(1);
  tree_->setHeaderLabels({Translated("LibraryTreeName", u"Libraries")});  // hidden; what a screen reader reads
  tree_->setHeaderHidden(true);
  tree_->setAccessibleName(Translated("LibraryTreeName", u"Libraries"));
  SetTag(tree_, kTagNoTranslate);
  list_ = new QTreeWidget(parent);
  list_->setObjectName(QStringLiteral("ItemList"));
  list_->setAccessibleName(Translated("FileListFiles", u"Files"));
  list_->setColumnCount(kItemColumnCount);
  list_->setHeaderLabels({Translated("FileListName", u"Name"), Translated("FileListPath", u"Path"),
                          Translated("FileListDateModified", u"Date Modified"), Translated("FileListDateBackedUp", u"Date Backed Up"),
                          Translated("FileListType", u"Type"), Translated("FileListSize", u"Size")});
  // Only server rows nest, so only then does the list draw expand branches.
  list_->setRootIsDecorated(server_);
  list_->header()->setSectionsClickable(true);
  list_->header()->setSortIndicatorShown(true);
  list_->header()->setSortIndicator(0, Qt::AscendingOrder);
  list_->setColumnWidth(0, 200);
  list_->setColumnWidth(1, 180);
  SetTag(list_, kTagNoTranslate);

  // A header click sorts by its column; the sorted column again reverses the order.
  connect(list_->header(), &QHeaderView::sectionClicked, this, [this](int column) {
    // Example: sorted by column 0 ascending, a click on 0 gives descending, and a click on 2 gives
    // column 2 ascending. The sort is applied by refilling, not by QTreeWidget's own sorting.
    ascending_ = column == sort_column_ ? !ascending_ : true;
    sort_column_ = column;
    list_->header()->setSortIndicator(column, ascending_ ? Qt::AscendingOrder : Qt::DescendingOrder);
    FillItemList();
  });
  connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { FillItemList(); });
  connect(tree_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) { TreeChanged(item); });
  connect(list_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
    if (column == 0) ItemChanged(item);
  });
  FillLibraryTree();
}

TSelectionLists::~TSelectionLists() = default;

TLibrary* TSelectionLists::CurrentLibrary() const {
  QTreeWidgetItem* item = tree_->currentItem();
  return item ? static_cast<TLibrary*>(item->data(0, kPointerRole).value<void*>()) : nullptr;
}

void TSelectionLists::FillLibraryTree() {
  // filling_ makes TreeChanged and ItemChanged ignore the itemChanged signals that setCheckState
  // raises while rows are built.
  filling_ = true;
  // Compared by pointer below, so the same library becomes current again once the tree is rebuilt.
  const TLibrary* current = CurrentLibrary();
  const bool checkable = set_.Checkable;
  // The set's own Checkable is saved and put back, so this fill leaves it unchanged.
  set_.Checkable = true;  // the dialogs always show the root row "All" with its box
  tree_->clear();
  QTreeWidgetItem* root = nullptr;
  QTreeWidgetItem* again = nullptr;
  for (const TLibraryRow& row : LibraryTreeRows(set_)) {
    auto* item = new QTreeWidgetItem();
    item->setText(0, ToQString(row.Texts[kLibraryColumnCaption]));
    item->setData(0, kPointerRole, QVariant::fromValue(static_cast<void*>(row.Library)));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, QtCheckState(row.Check));
    // Rows before the root row stay top-level; rows after it become the root's children.
    if (row.IsRoot) {
      tree_->addTopLevelItem(item);
      root = item;
    } else if (root) {
      root->addChild(item);
    } else {
      tree_->addTopLevelItem(item);
    }
    if (row.Library && row.Library == current) again = item;
  }
  set_.Checkable = checkable;
  tree_->expandToDepth(0);
  filling_ = false;
  // Done after filling_ is cleared: making the matching row current fires currentItemChanged,
  // which refills the item list.
  if (again) tree_->setCurrentItem(again);
}

void TSelectionLists::Refill() {
  FillLibraryTree();
  FillItemList();
}

void TSelectionLists::SelectLibrary(const std::string& id) {
  for (QTreeWidgetItemIterator it(tree_); *it; ++it) {
    auto* library = static_cast<TLibrary*>((*it)->data(0, kPointerRole).value<void*>());
    if (library && library->Id == id) {
      tree_->setCurrentItem(*it);
      return;
    }
  }
}

void TSelectionLists::FillItemList() {
  filling_ = true;
  list_->clear();
  // Reset with the list, because server rows point into the model only by row index.
  model_.reset();
  TLibrary* library = CurrentLibrary();
  try {
    if (library && server_) {
      // server_ means set_ is a TServerLibraries; the cast relies on that.
      model_ = std::make_unique<TRestoreTreeModel>(static_cast<TServerLibraries&>(set_), *library);
      model_->Sort(sort_column_, ascending_);
      // A std::function so the lambda can call itself for each row's children, building the
      // nesting depth-first.
      std::function<void(QTreeWidgetItem*, const std::vector<int32_t>&)> add = [&](QTreeWidgetItem* parent,
                                                                                  const std::vector<int32_t>& rows) {
        for (int32_t index : rows) {
          const TRestoreRow& row = model_->Row(index);
          auto* item = new QTreeWidgetItem();
          for (int c = 0; c < kItemColumnCount; ++c) item->setText(c, ToQString(model_->CellText(index, c)));
          item->setData(0, kRowRole, index);
          item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
          item->setCheckState(0, QtCheckState(row.Check));
          item->setTextAlignment(kItemColumnSize, Qt::AlignRight | Qt::AlignVCenter);
          if (parent) parent->addChild(item); else list_->addTopLevelItem(item);
          add(item, row.Children);
        }
      };
      add(nullptr, model_->TopRows());
    } else if (library) {
      std::vector<TItemRow> rows = ItemRows(*library);
      SortItemRows(rows, *library, sort_column_, ascending_, restore_side_);
      for (const TItemRow& row : rows) {
        auto* item = new QTreeWidgetItem();
        for (int c = 0; c < kItemColumnCount; ++c) item->setText(c, ToQString(ItemCellText(*library, row, c, restore_side_)));
        // Local rows carry their details pointer for ItemChanged and their path pointer in the row
        // role.
        item->setData(0, kPointerRole, QVariant::fromValue(static_cast<void*>(row.Details)));
        item->setData(0, kRowRole, QVariant::fromValue(static_cast<const void*>(row.Path)));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, row.Details->Selected ? Qt::Checked : Qt::Unchecked);
        item->setTextAlignment(kItemColumnSize, Qt::AlignRight | Qt::AlignVCenter);
        list_->addTopLevelItem(item);
      }
    }
  } catch (...) {
    // The list stays as far as it was filled.
    LogCaught("item list");
  }
  filling_ = false;
}

void TSelectionLists::TreeChanged(QTreeWidgetItem* item) {
  if (filling_ || !item) return;
  auto* library = static_cast<TLibrary*>(item->data(0, kPointerRole).value<void*>());
  try {
    if (!library) {
      // "All": every library follows the root's box.
      const int state = item->checkState(0) == Qt::Checked ? 2 : 0;
      // The root row gives each library 2 when checked and 0 otherwise, so a mixed root counts as
      // unchecked.
      for (int i = 0; i < set_.Count(); ++i) set_.LibraryChecked(&set_.Item(i), state, false);
    } else {
      set_.LibraryChecked(library, StateOf(item->checkState(0)), tree_->currentItem() == item);
    }
    set_.RecountAll();
  } catch (...) {
    LogCaught("library check");
  }
  // The rows show what the set settled on; redrawn after Qt has finished with this change.
  QMetaObject::invokeMethod(this, [this] { Refill(); }, Qt::QueuedConnection);
}

void TSelectionLists::ItemChanged(QTreeWidgetItem* item) {
  if (filling_ || !item) return;
  // Without a current library there is nothing for the item's state to apply to.
  TLibrary* library = CurrentLibrary();
  if (!library) return;
  const bool checked = item->checkState(0) == Qt::Checked;
  try {
    TCheckState state;
    if (server_ && model_) {
      // The server model takes the row index and returns the library's resulting state; a local
      // row goes through ItemChecked on its details instead. Either way the library's box takes
      // that state.
      state = model_->SetChecked(item->data(0, kRowRole).toInt(), checked);
    } else {
      auto* details = static_cast<TFileDetails*>(item->data(0, kPointerRole).value<void*>());
      // A row without a details pointer is ignored.
      if (!details) return;
      state = ItemChecked(*library, *details, checked);
    }
    set_.LibraryChecked(library, static_cast<int>(state), false);
    set_.RecountAll();
  } catch (...) {
    LogCaught("item check");
  }
  // Queued for the same reason as in TreeChanged: Refill clears the list that holds the item whose
  // signal is being handled.
  QMetaObject::invokeMethod(this, [this] { Refill(); }, Qt::QueuedConnection);
}

// Copies each library row's shown box into the library's State before saving; the "All" row has no
// library and is skipped.
void TSelectionLists::StoreLibraryStates() {
  for (QTreeWidgetItemIterator it(tree_); *it; ++it) {
    auto* library = static_cast<TLibrary*>((*it)->data(0, kPointerRole).value<void*>());
    if (!library) continue;
    library->State = static_cast<TSelectionState>(StateOf((*it)->checkState(0)));
  }
}

// ---- TFormSelectBackup -----------------------------------------------------------------------

TFormSelectBackup::TFormSelectBackup(QWidget* owner, TLibraries& libraries, TLibraries* restoreSide)
    : TFormDialog(owner, "FormSelectBackup", QStringLiteral("Files to be backed up"), QSize(798, 459), true,
                  QSize(600, 400)),
      libraries_(libraries) {
  // The lists show what is on disk now: a fresh scan first, waited for here.
  {
    // A wait cursor while the scan runs. The loop pumps events every 20 ms until the scan finishes
    // or the application is ending; a null scan skips the wait.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    auto scan = libraries_.StartScan(kScanDetails, false, TBWThread::TOnDone());
    while (scan && !scan->IsFinished() && !TLibrary::ApplicationTerminating()) {
      PumpOrSleep(std::chrono::milliseconds(20));
    }
    QApplication::restoreOverrideCursor();
  }
  auto* layout = new QVBoxLayout(Body());
  layout->setContentsMargins(16, 8, 16, 8);
  auto* splitter = new QSplitter(Body());
  // Created in the splitter, whose two panes then take the tree and the list.
  lists_ = new TSelectionLists(splitter, libraries_, restoreSide, false);
  splitter->addWidget(lists_->LibraryTree());
  splitter->addWidget(lists_->ItemList());
  splitter->setSizes({200, 560});
  layout->addWidget(splitter);

  // Both add buttons are hidden below. When shown, they act only through the AskFiles and
  // AskFolder callbacks, which must be set and return true with a non-empty answer.
  add_files_ = new QPushButton(QStringLiteral("Add Files"));
  add_files_->setObjectName(QStringLiteral("ButtonAddFiles"));
  add_files_->setAutoDefault(false);
  add_folder_ = new QPushButton(QStringLiteral("Add Folder"));
  add_folder_->setObjectName(QStringLiteral("ButtonAddFolder"));
  add_folder_->setAutoDefault(false);
  AddPanelWidget(add_folder_);
  AddPanelWidget(add_files_);
  ok_ = AddButton("ButtonOK", Translated("OK", u"OK"), 0, true);
  cancel_ = AddButton("ButtonCancel", Translated("Cancel", u"Cancel"), kModalCancel);
  SetTag(ok_, kTagNoTranslate);
  SetTag(cancel_, kTagNoTranslate);
  add_files_->setVisible(false);
  add_folder_->setVisible(false);
  connect(ok_, &QPushButton::clicked, this, [this] { Confirm(); });
  connect(add_files_, &QPushButton::clicked, this, [this] {
    std::vector<WideString> paths;
    if (AskFiles && AskFiles(paths) && !paths.empty()) AddCustomPaths(paths, false);
  });
  connect(add_folder_, &QPushButton::clicked, this, [this] {
    WideString folder;
    if (AskFolder && AskFolder(folder) && !folder.empty()) AddCustomPaths({folder}, true);
  });
  // Makes the first library under the root row current, or the only top row, which fills the item
  // list.
  if (lists_->LibraryTree()->topLevelItemCount() > 0) {
    QTreeWidgetItem* first = lists_->LibraryTree()->topLevelItem(0);
    lists_->LibraryTree()->setCurrentItem(first->childCount() > 0 ? first->child(0) : first);
  }
  try {
    // A failed usage count is logged and does not stop the dialog.
    UserTrack().CountPageVisit(kUsageSelectBackup);
  } catch (...) {
    LogCaught("usage count");
  }
  FinishBuild();
}

TFormSelectBackup::~TFormSelectBackup() {
  if (accepted_) return;
  // Not confirmed: everything done here goes, added paths included. Reading the saved lists
  // back does not drop items the dialog added, so the custom library is read again from them.
  try {
    libraries_.LoadSelection();
    if (added_custom_) {
      if (TLibrary* custom = libraries_.FindById(kLibraryCustom)) custom->Rescan(kScanDetails);
    }
    libraries_.RecountAll();
  } catch (...) {
    LogCaught("selection reload");
  }
}

// Adds the paths to the custom library, ticks each one, and updates the custom library's box from
// the resulting state. added_custom_ is set before the work, so the destructor rescans even if
// adding threw partway.
void TFormSelectBackup::AddCustomPaths(const std::vector<WideString>& paths, bool folder) {
  TLibrary* custom = libraries_.FindById(kLibraryCustom);
  if (!custom) return;
  added_custom_ = true;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  try {
    if (folder) {
      for (const WideString& path : paths) custom->AddFolderItem(path, kScanDetails, true);
    } else {
      custom->AddPaths(paths, kScanDetails, true);
    }
    for (const WideString& path : paths) {
      // Only paths the custom library now holds are ticked.
      if (TFileDetails* details = custom->Items.Find(path)) {
        const TCheckState state = ItemChecked(*custom, *details, true);
        libraries_.LibraryChecked(custom, static_cast<int>(state), false);
      }
    }
    libraries_.RecountAll();
  } catch (...) {
    LogCaught("add custom paths");
  }
  // Placed after the catch, so the cursor is restored whether or not adding threw.
  QApplication::restoreOverrideCursor();
  lists_->Refill();
  // After the refill, the custom library is shown and focus moves to its items, so the new entries
  // are in view.
  lists_->SelectLibrary(kLibraryCustom);
  lists_->ItemList()->setFocus();
}

void TFormSelectBackup::Confirm() {
  // The tree's boxes go into the libraries before SaveSelection, so they are saved too. A failed
  // save is logged and the dialog still closes as accepted.
  lists_->StoreLibraryStates();
  try {
    libraries_.SaveSelection();
    libraries_.RecountAll();
  } catch (...) {
    LogCaught("selection save");
  }
  accepted_ = true;
  done(kModalOk);
}

// ---- TFormSelectRestore ----------------------------------------------------------------------

TFormSelectRestore::TFormSelectRestore(QWidget* owner, TServerLibraries& contents, const WideString& setInfo)
    : TFormDialog(owner, "FormSelectRestore", QStringLiteral("Select files to be restored"), QSize(798, 461), true,
                  QSize(600, 400)),
      contents_(contents) {
  TLibraries& set = contents_;
  try {
    // Starts from the saved selection, so the views show what was last stored.
    set.LoadSelection();
    set.RecountAll();
  } catch (...) {
    LogCaught("restore selection");
  }
  auto* layout = new QVBoxLayout(Body());
  layout->setContentsMargins(16, 8, 16, 8);
  auto* info = new QHBoxLayout();
  auto* caption = new QLabel(Translated("BackupSet", u"Backup set:"), Body());
  caption->setObjectName(QStringLiteral("LabelBackupSetCaption"));
  SetTag(caption, kTagNoTranslate);
  QLabel* value = ValueLabel(Body(), "LabelBackupSet", ToQString(setInfo));
  info->addWidget(caption);
  info->addWidget(value, 1);
  layout->addLayout(info);
  auto* splitter = new QSplitter(Body());
  lists_ = new TSelectionLists(splitter, set, nullptr, true);
  splitter->addWidget(lists_->LibraryTree());
  splitter->addWidget(lists_->ItemList());
  splitter->setSizes({200, 560});
  layout->addWidget(splitter);

  change_set_ = new TLinkLabel(QStringLiteral("set"), Translated("ChangeBackupSet", u"Change backup set"));
  change_set_->setObjectName(QStringLiteral("LinkChangeSet"));
  SetTag(change_set_, kTagNoTranslate);
  AddPanelWidget(change_set_);
  connect(change_set_, &QLabel::linkActivated, this, [this] {
    // The link ends with the same kModalCancel as Cancel; this flag is what tells the two apart.
    change_set_asked_ = true;
    done(kModalCancel);
  });
  ok_ = AddButton("ButtonOK", Translated("OK", u"OK"), 0, true);
  QPushButton* cancel = AddButton("ButtonCancel", Translated("Cancel", u"Cancel"), kModalCancel);
  SetTag(ok_, kTagNoTranslate);
  SetTag(cancel, kTagNoTranslate);
  connect(ok_, &QPushButton::clicked, this, [this] {
    // The same steps as TFormSelectBackup::Confirm: store the boxes, save, recount, then close
    // accepted.
    lists_->StoreLibraryStates();
    try {
      TLibraries& s = contents_;
      s.SaveSelection();
      s.RecountAll();
    } catch (...) {
      LogCaught("restore selection save");
    }
    accepted_ = true;
    done(kModalOk);
  });
  if (lists_->LibraryTree()->topLevelItemCount() > 0) {
    QTreeWidgetItem* first = lists_->LibraryTree()->topLevelItem(0);
    lists_->LibraryTree()->setCurrentItem(first->childCount() > 0 ? first->child(0) : first);
  }
  FinishBuild();
}

TFormSelectRestore::~TFormSelectRestore() {
  // Otherwise (Cancel, the change-set link, or closing the window) the saved selection is read
  // back, dropping the ticks made in this dialog.
  if (accepted_) return;
  try {
    TLibraries& set = contents_;
    set.LoadSelection();
    set.RecountAll();
  } catch (...) {
    LogCaught("restore selection reload");
  }
}
