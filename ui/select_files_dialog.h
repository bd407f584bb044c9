#pragma once
// "Select custom files to back up" (TFormSelectFiles): the folder tree on the left, the
// folder's files on the right, both with check boxes. The dialog keeps the chosen paths, sorted
// and without duplicates. A file's box adds or removes its path; a folder's box adds or removes
// every file the folder shows. The current folder's box sums up its files (checked, mixed,
// unchecked). OK and Cancel both stop the reading; the result tells which was pressed.

#include <memory>
#include <set>
#include <vector>

#include "platform/text.h"
#include "ui/form_dialog.h"

class TFileList;
class TFileNode;
class TFileTree;
class TShellEnumerator;

class TFormSelectFiles : public TFormDialog {
 public:
  explicit TFormSelectFiles(QWidget* owner, std::shared_ptr<TShellEnumerator> enumerator = {});

  TFileTree* Tree() const { return tree_; }
  TFileList* List() const { return list_; }
  QPushButton* ButtonOK() const { return ok_; }
  std::vector<WideString> ChosenPaths() const { return {chosen_.begin(), chosen_.end()}; }

  // What the folder's box does (public so tests can press it without a mouse).
  void FolderChecked(TFileNode* node);

  void done(int result) override;

 private:
  void ShowSummary();

  TFileTree* tree_;
  TFileList* list_;
  QPushButton* ok_;
  std::set<WideString> chosen_;
  bool closing_ = false;
  bool busy_ = false;  // one folder at a time
};
