#pragma once
// "Select a folder to back up" (TFormSelectFolder): the folder tree; OK only for an existing
// folder that is not a drive's top ("/" or a volume), which is backed up as a whole.

#include <memory>

#include "platform/text.h"
#include "ui/form_dialog.h"

class QTreeView;
class TFileNode;
class TFileTree;
class TShellEnumerator;

class TFormSelectFolder : public TFormDialog {
 public:
  explicit TFormSelectFolder(QWidget* owner, std::shared_ptr<TShellEnumerator> enumerator = {});

  TFileTree* Tree() const { return tree_; }
  QPushButton* ButtonOK() const { return ok_; }
  // The chosen folder (valid after OK).
  WideString Folder() const;

  // Whether a node may be confirmed.
  static bool Acceptable(const TFileNode* node);

  void done(int result) override;

 private:
  void UpdateOk();

  TFileTree* tree_;
  QPushButton* ok_;
};
