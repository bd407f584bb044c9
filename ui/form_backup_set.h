#pragma once
// Which backup set of the account this computer uses (TFormBackupSet).
//
// Choose mode (kSetDialogChoose): only the list of sets with the chosen set's details; "OK"
// makes that set current and closes with the yes result.
// Otherwise (another computer or user was detected): two framed choices, a new set for this
// computer or one of the account's sets. "Continue" settles the choice with the service
// (RunBackupSetSelection) while the dialog is disabled: OK when the chosen set is empty (an
// initial backup is due), yes when it holds files; on failure the dialog stays open.

#include <functional>
#include <string>
#include <vector>

#include "server/bw_server.h"
#include "ui/form_dialog.h"

class QComboBox;

class TFormBackupSet : public TFormDialog {
 public:
  // `stop` ends a wait for the service early (the program ends); may be null.
  TFormBackupSet(QWidget* owner, TBWServer& session, int mode, std::function<bool()> stop = nullptr);

  int Mode() const { return mode_; }
  QComboBox* ComboSets() const { return sets_; }
  QLabel* LabelComputer() const { return computer_; }
  QLabel* LabelAccount() const { return account_; }
  QLabel* LabelLastBackup() const { return last_backup_; }
  QLabel* LabelUsed() const { return used_; }
  TChoiceArea* AreaNew() const { return area_new_; }
  TChoiceArea* AreaExisting() const { return area_existing_; }
  QWidget* PanelChoice() const { return choice_panel_; }
  bool NewSetChosen() const { return choose_new_; }
  QPushButton* ButtonContinue() const { return continue_; }
  // The id of the set the list shows.
  std::string ChosenSetId() const;

  // Clicking a choice selects it.
  void SelectChoice(bool newSet);

 protected:
  void done(int result) override;

 private:
  void ShowDetails(int index);
  void Continue();

  TBWServer& session_;
  const int mode_;
  std::function<bool()> stop_;
  std::vector<TBWBackupSet> list_;
  QComboBox* sets_;
  QLabel* computer_;
  QLabel* account_;
  QLabel* last_backup_;
  QLabel* used_;
  QWidget* choice_panel_ = nullptr;
  TChoiceArea* area_new_ = nullptr;
  TChoiceArea* area_existing_ = nullptr;
  QPushButton* continue_;
  bool choose_new_ = true;
  bool counted_ = false;
};
