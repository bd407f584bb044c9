/*
 * Builds the backup-set dialog in one of two modes, chosen by the constructor's mode. In choose
 * mode it shows only the set list, the chosen set's details and an OK button. In the other mode
 * the same list sits inside the second of two framed choices, beside a new-set choice. The combo
 * box rows index list_, which holds the session's sets as they were at construction, so
 * ShowDetails and ChosenSetId both check the current index against it. Continue acts on the choice
 * through the session and closes with a result, and done counts one usage event before handing
 * that result to the base dialog.
 */
#include "ui/form_backup_set.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "core/format.h"
#include "core/log.h"
#include "core/translate.h"
#include "core/user_track.h"
#include "mainwin/dialog_rules.h"
#include "platform/machine_info.h"
#include "server/backup_set_thread.h"
#include "ui/qt_text.h"
#include "ui/qt_widgets.h"
#include "ui/translate_form.h"

// list_ is filled once from the session here and never refreshed. Row i of the combo box and
// list_[i] stay matched for the dialog's whole life.
TFormBackupSet::TFormBackupSet(QWidget* owner, TBWServer& session, int mode, std::function<bool()> stop)
    : TFormDialog(owner, "FormBackupSet",
                  mode == kSetDialogChoose ? Translated("SelectBackupSet", u"Select backup set:")
                                           : QStringLiteral("Backup Set Options"),
                  mode == kSetDialogChoose ? QSize(600, 285) : QSize(620, 577)),
      session_(session),
      mode_(mode),
      stop_(std::move(stop)),
      list_(session.BackupSets()) {
  const bool choose = mode_ == kSetDialogChoose;
  // The title was already passed through Translated above. The tag marks it so that the
  // translation pass in FinishBuild leaves it as it is.
  if (choose) SetTag(LabelTitle(), kTagNoTranslate);
  auto* layout = new QVBoxLayout(Body());
  layout->setContentsMargins(40, 10, 40, 10);
  layout->setSpacing(6);

  // The set list with the chosen set's details, alone or inside the second choice.
  auto* setBox = new QWidget();
  setBox->setObjectName(QStringLiteral("PanelSets"));
  auto* setLayout = new QGridLayout(setBox);
  // The left inset of 22 applies only in the options mode. It lines the details up under the radio
  // text, like the explanation labels below that use the same 22.
  setLayout->setContentsMargins(choose ? 0 : 22, 4, 0, 4);
  setLayout->setHorizontalSpacing(12);
  sets_ = new QComboBox(setBox);
  sets_->setObjectName(QStringLiteral("ComboBackupSets"));
  // One row is added per entry of list_, in order, so row i always describes list_[i].
  for (const TBWBackupSet& set : list_) sets_->addItem(ToQString(session_.BackupSetInfoText(set)));
  // The whole line of each set shows: the dialog grows for it rather than cutting it.
  sets_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  sets_->setAccessibleName(Translated("BackupSetList", u"Backup sets"));
  SetTag(sets_, kTagNoTranslate);
  setLayout->addWidget(sets_, 0, 0, 1, 2);
  setLayout->addWidget(FlowLabel(setBox, "LabelComputerCaption", QStringLiteral("Computer name:")), 1, 0);
  computer_ = ValueLabel(setBox, "LabelComputer");
  setLayout->addWidget(computer_, 1, 1);
  setLayout->addWidget(FlowLabel(setBox, "LabelAccountCaption", QStringLiteral("Account:")), 2, 0);
  account_ = ValueLabel(setBox, "LabelAccount");
  setLayout->addWidget(account_, 2, 1);
  setLayout->addWidget(FlowLabel(setBox, "LabelLastBackupCaption", QStringLiteral("Last backup:")), 3, 0);
  last_backup_ = ValueLabel(setBox, "LabelLastBackup");
  setLayout->addWidget(last_backup_, 3, 1);
  setLayout->addWidget(FlowLabel(setBox, "LabelUsedCaption", QStringLiteral("Storage space used:")), 4, 0);
  used_ = ValueLabel(setBox, "LabelUsed");
  setLayout->addWidget(used_, 4, 1);
  setLayout->setColumnStretch(1, 1);

  if (choose) {
    layout->addWidget(setBox);
    layout->addStretch(1);
    // A result of 0 means the button does not close the dialog by itself. Its click goes to
    // Continue through the connection made further down.
    continue_ = AddButton("ButtonOK", Translated("OK", u"OK"), 0, true);
    SetTag(continue_, kTagNoTranslate);
  } else {
    choice_panel_ = new QWidget(Body());
    choice_panel_->setObjectName(QStringLiteral("PanelChoice"));
    auto* choiceLayout = new QVBoxLayout(choice_panel_);
    choiceLayout->setContentsMargins(0, 0, 0, 0);
    choiceLayout->setSpacing(6);
    choiceLayout->addWidget(FlowLabel(choice_panel_, "LabelDetected", QStringLiteral("Access from a different system has been detected.")));
    choiceLayout->addWidget(FlowLabel(choice_panel_, "LabelSelectWhat", QStringLiteral("Please select what you would like to do:")));

    area_new_ = new TChoiceArea(choice_panel_, "PanelNewSet");
    auto* newLayout = new QVBoxLayout(area_new_);
    newLayout->setContentsMargins(10, 6, 10, 6);
    auto* newRadio = new QRadioButton(QStringLiteral("I want to create a new backup set."), area_new_);
    newRadio->setObjectName(QStringLiteral("RadioNewSet"));
    newLayout->addWidget(newRadio);
    auto* thisMachine = ValueLabel(area_new_, "LabelThisComputer");
    thisMachine->setText(Translated("BackupSetThisComputer", u"Computer name:") + QLatin1Char(' ') +
                         Utf8ToQString(platform::HostName()) + QStringLiteral("; ") +
                         Translated("BackupSetThisUser", u"User:") + QLatin1Char(' ') + Utf8ToQString(platform::UserName()));
    thisMachine->setContentsMargins(22, 0, 0, 0);
    newLayout->addWidget(thisMachine);
    auto* newWhy = FlowLabel(area_new_, "LabelNewSetWhy",
                         QStringLiteral("Choose this selection if:\n"
                                        "- You have a new computer and want to back up your data, and you do not want to restore any previously backed up data to this new computer.\n"
                                        "- You have previously used this computer and are logged into a different account, and want to create a backup without restoring any data from another account."));
    newWhy->setContentsMargins(22, 0, 0, 0);
    newLayout->addWidget(newWhy);
    choiceLayout->addWidget(area_new_);

    area_existing_ = new TChoiceArea(choice_panel_, "PanelExistingSet");
    auto* oldLayout = new QVBoxLayout(area_existing_);
    oldLayout->setContentsMargins(10, 6, 10, 6);
    auto* oldRadio = new QRadioButton(QStringLiteral("I want to use one of my previously saved backup sets."), area_existing_);
    oldRadio->setObjectName(QStringLiteral("RadioExistingSet"));
    oldLayout->addWidget(oldRadio);
    // setBox was created without a parent. Here it moves into the existing-set area, so it is
    // framed and highlighted together with that choice.
    setBox->setParent(area_existing_);
    oldLayout->addWidget(setBox);
    auto* oldWhy = FlowLabel(area_existing_, "LabelExistingSetWhy",
                         QStringLiteral("Choose this selection if:\n"
                                        "- This is a new computer and you want to restore data from a previous computer. Your initial backup will be skipped to prevent any overwriting of original data.\n"
                                        "- This is your previously used computer that has been renamed or hardware or other changes were made and you want to restore data to this computer."));
    oldWhy->setContentsMargins(22, 0, 0, 0);
    oldLayout->addWidget(oldWhy);
    choiceLayout->addWidget(area_existing_);
    layout->addWidget(choice_panel_);
    layout->addStretch(1);

    area_new_->OnClick = [this] { SelectChoice(true); };
    area_existing_->OnClick = [this] { SelectChoice(false); };
    connect(newRadio, &QRadioButton::clicked, this, [this] { SelectChoice(true); });
    connect(oldRadio, &QRadioButton::clicked, this, [this] { SelectChoice(false); });
    // activated fires only when the user picks a row. The setCurrentIndex call further down
    // therefore does not switch the dialog to the existing-set choice.
    connect(sets_, &QComboBox::activated, this, [this] { SelectChoice(false); });
    // The highlighter is parented to the dialog, so it lives and dies with it.
    new TChoiceHighlighter(this, {area_new_, area_existing_});
    continue_ = AddButton("ButtonContinue", QStringLiteral("Continue"), 0, true);
    // The dialog starts on the new-set choice. This call also sets whether continue_ is enabled,
    // so it must run after continue_ exists.
    SelectChoice(true);
  }
  // Adding the first row already made it current before this connection existed, so
  // setCurrentIndex(0) emits nothing. The direct ShowDetails call after it fills the labels, or
  // for an empty list (index -1) clears them.
  connect(sets_, &QComboBox::currentIndexChanged, this, [this](int index) { ShowDetails(index); });
  connect(continue_, &QPushButton::clicked, this, [this] { Continue(); });
  if (!list_.empty()) sets_->setCurrentIndex(0);
  ShowDetails(sets_->currentIndex());
  // FinishBuild runs last, once every control exists, so translation and fitting see the finished
  // layout.
  FinishBuild();
}

std::string TFormBackupSet::ChosenSetId() const {
  const int index = sets_->currentIndex();
  // Returns an empty string when nothing is selected or the index falls outside list_. Callers
  // treat an empty id as "no set".
  if (index < 0 || index >= static_cast<int>(list_.size())) return std::string();
  return list_[static_cast<size_t>(index)].Id;
}

void TFormBackupSet::SelectChoice(bool newSet) {
  choose_new_ = newSet;
  // In choose mode area_new_ is null. Only choose_new_ changes then, and the radios and the button
  // are left alone.
  if (!area_new_) return;
  area_new_->findChild<QRadioButton*>(QStringLiteral("RadioNewSet"))->setChecked(newSet);
  area_existing_->findChild<QRadioButton*>(QStringLiteral("RadioExistingSet"))->setChecked(!newSet);
  // A new set is always possible, but an existing set needs at least one entry. With an empty
  // list, choosing the existing-set option disables Continue.
  continue_->setEnabled(newSet || !list_.empty());
}

void TFormBackupSet::ShowDetails(int index) {
  // An out-of-range index, such as -1 for an empty list, clears all four labels. Only choose mode
  // disables the button here, because in the other mode SelectChoice controls it.
  if (index < 0 || index >= static_cast<int>(list_.size())) {
    for (QLabel* label : {computer_, account_, last_backup_, used_}) label->clear();
    if (mode_ == kSetDialogChoose) continue_->setEnabled(false);
    return;
  }
  const TBWBackupSet& set = list_[static_cast<size_t>(index)];
  computer_->setText(ToQString(set.Host));
  account_->setText(ToQString(set.User));
  last_backup_->setText(ToQString(FormatLastBackup(set.LastBackup)));
  used_->setText(ToQString(FormatSize(set.Size)));
}

void TFormBackupSet::Continue() {
  if (mode_ == kSetDialogChoose) {
    const std::string id = ChosenSetId();
    // With no set selected the click does nothing and the dialog stays open.
    if (id.empty()) return;
    session_.SetBackupSet(id);
    done(kModalYes);
    return;
  }
  // The service is asked while the dialog waits; nothing in it may start a second question.
  setEnabled(false);
  int result = kSetSelectionFailed;
  if (choose_new_) {
    // Any result other than failure is reported as an empty set here, so this choice closes the
    // dialog with OK.
    result = RunBackupSetSelection(session_, false, true, stop_);
    if (result != kSetSelectionFailed) result = kSetSelectionEmpty;
  } else {
    const std::string id = ChosenSetId();
    if (!id.empty()) {
      // The chosen set is made current on the session before the service is asked about it. The
      // answer keeps the difference between an empty set and one that holds files.
      session_.SetBackupSet(id);
      result = RunBackupSetSelection(session_, true, false, stop_);
    }
  }
  setEnabled(true);
  // Any other result leaves the dialog open and enabled again for another try. That includes
  // failure, or an existing-set choice with no id.
  if (result == kSetSelectionEmpty) {
    done(kModalOk);
  } else if (result == kSetSelectionHoldsFiles) {
    done(kModalYes);
  }
}

void TFormBackupSet::done(int result) {
  // counted_ lets the event be counted at most once, even if done is reached twice. OK and yes
  // results count as "OK"; any other result, such as kModalCancel from Escape, counts as "X".
  if (!counted_) {
    counted_ = true;
    try {
      UserTrack().CountEvent(mode_ == kSetDialogChoose ? kUsageBackupSetChoose : kUsageBackupSetOptions,
                             result == kModalOk || result == kModalYes ? "OK" : "X", false);
    } catch (...) {
      LogCaught("usage count");
    }
  }
  TFormDialog::done(result);
}
