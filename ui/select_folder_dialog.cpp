/*
 * Shows a folder tree and enables OK only while the current node passes Acceptable. Folder applies
 * the same test, so it gives an empty string when the current node is not acceptable. done cancels
 * the tree's reading before the dialog closes.
 */
#include "ui/select_folder_dialog.h"

#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "core/files.h"
#include "core/translate.h"
#include "mainwin/dialog_rules.h"
#include "shelltree/file_node.h"
#include "ui/file_tree.h"
#include "ui/qt_text.h"
#include "ui/qt_widgets.h"
#include "ui/translate_form.h"

TFormSelectFolder::TFormSelectFolder(QWidget* owner, std::shared_ptr<TShellEnumerator> enumerator)
    : TFormDialog(owner, "FormSelectFolder", QStringLiteral("Select a folder to back up"), QSize(422, 362)) {
  auto* layout = new QVBoxLayout(Body());
  layout->setContentsMargins(40, 8, 40, 8);
  auto* text = new QLabel(
      QStringLiteral("All contents of the selected folder including subfolders with their contents will be backed up."),
      Body());
  text->setObjectName(QStringLiteral("LabelInfo"));
  text->setWordWrap(true);
  layout->addWidget(text);
  auto* view = new QTreeView(Body());
  view->setObjectName(QStringLiteral("TreeFolders"));
  layout->addWidget(view, 1);
  tree_ = new TFileTree(view, {}, this, std::move(enumerator));
  ok_ = AddButton("ButtonOK", Translated("OK", u"OK"), kModalOk, true);
  QPushButton* cancel = AddButton("ButtonCancel", Translated("Cancel", u"Cancel"), kModalCancel);
  SetTag(ok_, kTagNoTranslate);
  SetTag(cancel, kTagNoTranslate);
  // Each change of current node checks OK again; the direct call below sets OK for whatever node
  // is current when the dialog is built.
  connect(tree_, &TFileTree::CurrentNodeChanged, this, [this] { UpdateOk(); });
  UpdateOk();
  FinishBuild();
}

// Rejects no node, the tree's root and a drive's top. FolderExists checks the disk at call time,
// so a folder removed after it was chosen makes Folder return empty.
bool TFormSelectFolder::Acceptable(const TFileNode* node) {
  return node && !node->IsRoot() && !node->IsDriveRoot() && FolderExists(node->Path());
}

WideString TFormSelectFolder::Folder() const {
  const TFileNode* node = tree_->CurrentNode();
  return Acceptable(node) ? node->WidePath() : WideString();
}

void TFormSelectFolder::UpdateOk() { ok_->setEnabled(Acceptable(tree_->CurrentNode())); }

void TFormSelectFolder::done(int result) {
  // A read of a hung network folder must not outlive the dialog's use.
  tree_->Cancel();
  TFormDialog::done(result);
}
