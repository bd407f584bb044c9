/*
 * Builds a splitter with a folder tree and a file list that share one enumerator, and keeps the
 * chosen file paths in the set chosen_. Making a node current fills the list. When a fill ends,
 * the list's boxes are set from chosen_ and the tree node's box from the list's summary. Ticking a
 * file adds or removes its path. Ticking a folder goes through FolderChecked, which uses either
 * the files already shown or files listed without showing them. done sets closing_ and cancels
 * both readers before the dialog closes.
 */
#include "ui/select_files_dialog.h"

#include <QPushButton>
#include <QSplitter>
#include <QTreeView>
#include <QVBoxLayout>

#include "core/translate.h"
#include "mainwin/dialog_rules.h"
#include "shelltree/file_node.h"
#include "ui/file_list.h"
#include "ui/file_tree.h"
#include "ui/qt_text.h"
#include "ui/qt_widgets.h"
#include "ui/translate_form.h"

TFormSelectFiles::TFormSelectFiles(QWidget* owner, std::shared_ptr<TShellEnumerator> enumerator)
    : TFormDialog(owner, "FormSelectFiles", QStringLiteral("Select custom files to back up"), QSize(798, 426), true) {
  auto* layout = new QVBoxLayout(Body());
  layout->setContentsMargins(16, 8, 16, 8);
  auto* splitter = new QSplitter(Body());
  auto* treeView = new QTreeView(splitter);
  treeView->setObjectName(QStringLiteral("TreeFolders"));
  auto* listView = new QTreeView(splitter);
  listView->setObjectName(QStringLiteral("ListFiles"));
  splitter->addWidget(treeView);
  splitter->addWidget(listView);
  splitter->setSizes({250, 520});
  layout->addWidget(splitter);
  tree_ = new TFileTree(treeView, {}, this, enumerator);
  list_ = new TFileList(listView, this, enumerator);
  ok_ = AddButton("ButtonOK", Translated("OK", u"OK"), kModalOk, true);
  QPushButton* cancel = AddButton("ButtonCancel", Translated("Cancel", u"Cancel"), kModalCancel);
  SetTag(ok_, kTagNoTranslate);
  SetTag(cancel, kTagNoTranslate);

  // No node, or the root, clears the list, because the root stands for no folder of its own.
  connect(tree_, &TFileTree::CurrentNodeChanged, this, [this](TFileNode* node) {
    if (node && !node->IsRoot()) {
      list_->Fill(node->WidePath());
    } else {
      list_->Clear();
    }
  });
  // A folder read again shows the files already chosen.
  connect(list_, &TFileList::Filled, this, [this](bool ok) {
    // A fill reported as not ok leaves chosen_ and the tree's box as they were.
    if (!ok) return;
    list_->SetCheckedPaths(ChosenPaths());
    ShowSummary();
  });
  // chosen_ is a set, so a path ticked twice is stored once, and unticking a path that is not
  // there changes nothing.
  connect(list_, &TFileList::ItemChecked, this, [this](TFileItem* item) {
    if (item->Checked) {
      chosen_.insert(item->WidePath());
    } else {
      chosen_.erase(item->WidePath());
    }
    ShowSummary();
  });
  connect(tree_, &TFileTree::NodeChecked, this, [this](TFileNode* node) { FolderChecked(node); });
  FinishBuild();
}

void TFormSelectFiles::ShowSummary() {
  TFileNode* current = tree_->CurrentNode();
  // Only while the list still shows the current node's folder, so a list of another folder never
  // sets this node's box.
  if (current && list_->Folder() == current->WidePath()) tree_->SetCheckState(current, list_->CheckSummary());
}

void TFormSelectFiles::FolderChecked(TFileNode* node) {
  // busy_ makes any call that arrives while one is running return at once, since ListPaths lets
  // events run. Once closing_ is set, no more work starts.
  if (!node || busy_ || closing_) return;
  busy_ = true;
  // A mixed box counts as checked, so a folder box in any state other than unchecked selects all
  // the folder's files.
  const bool checked = node->CheckState != TCheckState::Unchecked;
  TFileNode* current = tree_->CurrentNode();
  // The shown list is used only if it shows this very folder and has finished reading; otherwise
  // the folder is listed afresh below.
  if (current == node && list_->Folder() == node->WidePath() && !list_->Busy()) {
    list_->SetAllChecked(checked);
    for (int i = 0; i < list_->Count() && !closing_; ++i) {
      const WideString path = list_->Item(i)->WidePath();
      if (checked) chosen_.insert(path); else chosen_.erase(path);
    }
  } else {
    // Another folder: its files are listed without showing them (the window's events run on,
    // and closing the dialog ends the listing).
    bool ok = false;
    // Lists the folder's file paths while the dialog's events keep running; a close during the
    // read stops the loop below through closing_.
    const std::vector<WideString> paths = list_->ListPaths(node->WidePath(), &ok);
    for (const WideString& path : paths) {
      if (closing_) break;
      if (checked) chosen_.insert(path); else chosen_.erase(path);
    }
  }
  // The box ends plainly checked or unchecked, so a mixed box becomes fully checked.
  tree_->SetCheckState(node, checked ? TCheckState::Checked : TCheckState::Unchecked);
  busy_ = false;
}

void TFormSelectFiles::done(int result) {
  // Set before the cancels, so a FolderChecked loop running under the event pump stops at its next
  // check.
  closing_ = true;
  tree_->Cancel();
  list_->Cancel();
  TFormDialog::done(result);
}
