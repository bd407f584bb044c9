#pragma once
// The restore's dialogs: the conflict question (TFormRestoreAsk), the missing drive
// (TRemovableDeviceDlg) and the restore options (TFormRestoreDialog).

#include <cstdint>
#include <vector>

#include "core/job_contract.h"
#include "ui/form_dialog.h"

class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;

// A file is already where the restored file goes. Its result: 100 replace, 102 leave the
// existing file, 104 keep both (the restored file renamed), each plus 1 with the tick box
// "Repeat this action for all conflicts"; kModalCancel stops the restore.
class TFormRestoreAsk : public TFormDialog {
 public:
  TFormRestoreAsk(QWidget* owner, const TRestoreConflict& question);

  TChoiceArea* AreaReplace() const { return replace_; }
  TChoiceArea* AreaSkip() const { return skip_; }
  TChoiceArea* AreaKeepBoth() const { return keep_; }
  QCheckBox* CheckForAll() const { return for_all_; }
  QPushButton* ButtonCancel() const { return cancel_; }
  TChoiceHighlighter* Highlighter() const { return highlighter_; }

 private:
  TChoiceArea* replace_;
  TChoiceArea* skip_;
  TChoiceArea* keep_;
  QCheckBox* for_all_;
  QPushButton* cancel_;
  TChoiceHighlighter* highlighter_;
};

// Restored files belong on a drive that is not here. OK (only while the edit names an existing
// folder) hands back the folder to use instead; "Skip" (the cancel result) skips those files.
class TRemovableDeviceDlg : public TFormDialog {
 public:
  TRemovableDeviceDlg(QWidget* owner, const WideString& drive, const std::vector<WideString>& files,
                      int64_t totalSize);

  // The folder to use instead, with a trailing separator.
  WideString ChosenPath() const;

  QLineEdit* EditPath() const { return edit_; }
  QPushButton* ButtonOK() const { return ok_; }
  QPushButton* ButtonSkip() const { return skip_; }
  QPushButton* ButtonBrowse() const { return browse_; }
  QPushButton* ButtonViewList() const { return view_list_; }
  QPlainTextEdit* ListFiles() const { return list_; }
  bool ListShown() const;

  static constexpr int kWidth = 538;
  static constexpr int kHeight = 246;
  static constexpr int kHeightWithList = 340;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void ToggleList();
  void UpdateOk();

  QLineEdit* edit_;
  QPushButton* ok_;
  QPushButton* skip_;
  QPushButton* browse_;
  QPushButton* view_list_;
  QPlainTextEdit* list_;
  bool beeped_ = false;
};

// The restore options: conflict rule, destination, and the photo plug-in's destination when it
// is loaded. OK stores them; a folder in use that does not exist is refused with a message box.
class TFormRestoreDialog : public TFormDialog {
 public:
  TFormRestoreDialog(QWidget* owner, bool pluginLoaded);

  QRadioButton* ConflictButton(int value) const;
  QRadioButton* DestinationButton(int value) const;
  QLineEdit* EditDestination() const { return dest_edit_; }
  QPushButton* ButtonBrowse() const { return dest_browse_; }
  QLabel* LabelDestination() const { return dest_label_; }
  // Where the chosen rule puts the files, said in words (with an example for the structured one).
  QLabel* LabelWhere() const { return where_label_; }
  QWidget* PluginPanel() const { return plugin_panel_; }
  QRadioButton* PluginToAccount() const { return plugin_account_; }
  QRadioButton* PluginToFolder() const { return plugin_folder_; }
  QLineEdit* EditPluginFolder() const { return plugin_edit_; }
  QPushButton* ButtonPluginBrowse() const { return plugin_browse_; }
  QPushButton* ButtonOK() const { return ok_; }

  static constexpr int kHeight = 580;
  static constexpr int kHeightWithoutPlugin = 430;

 private:
  void UpdateEnabled();
  void Confirm();

  bool plugin_;
  int old_conflict_ = 0;
  int old_dest_ = 0;
  QButtonGroup* conflict_;
  QButtonGroup* dest_;
  QLabel* dest_label_;
  QLineEdit* dest_edit_;
  QPushButton* dest_browse_;
  QLabel* where_label_;
  WideString example_path_;  // the first file selected for restore, for the words above
  QWidget* plugin_panel_;
  QRadioButton* plugin_account_;
  QRadioButton* plugin_folder_;
  QLineEdit* plugin_edit_;
  QPushButton* plugin_browse_;
  QPushButton* ok_;
};
