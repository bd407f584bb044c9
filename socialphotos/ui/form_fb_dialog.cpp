/*
 * Builds the restore-destination dialog, turns user actions into either an accepted answer or a
 * rejection, and leaves the answer in its widgets. The constructor lays out the widgets, checks
 * the radio button the caller chose, translates the form and connects the buttons. The folder row
 * is enabled only while the local choice is checked. Browse and Confirm reach the folder chooser
 * and the error box through the ChooseFolder and ShowError hooks, which the constructor fills with
 * the standard Qt dialogs and a caller may replace. Confirm accepts only what CheckRestoreChoice
 * accepts, and callers read ToAccount and Folder once the dialog has finished.
 */
#include "socialphotos/ui/form_fb_dialog.h"

#include <QFileDialog>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "core/brand.h"
#include "core/translate.h"
#include "socialphotos/restore_choice.h"
#include "ui/qt_text.h"
#include "ui/translate_form.h"

namespace {

template <class T>
T* Named(T* widget, const char* name) {
  // The name is set on the widget and the widget is handed back, so each child is created and
  // named in a single expression.
  widget->setObjectName(QLatin1String(name));
  return widget;
}

}  // namespace

TFormFBDialog::TFormFBDialog(QWidget* parent, bool toAccount, const QString& folder)
    : QDialog(parent) {
  setObjectName(QStringLiteral("FormFBDialog"));
  // Named for what it asks, then the product, as the program's other windows are.
  setWindowTitle(QStringLiteral("Facebook photos - %BRAND%"));
  setModal(true);

  auto* warning = Named(new QLabel(QStringLiteral("Warning!")), "LabelWarning");
  QFont big = warning->font();
  // pointSizeF is not positive when the font was sized in pixels, so that case scales the pixel
  // size instead: 9 pt becomes 14.4 pt, and 15 px becomes 15*8/5 = 24 px.
  if (big.pointSizeF() > 0) {
    big.setPointSizeF(big.pointSizeF() * 1.6);
  } else {
    big.setPixelSize(big.pixelSize() * 8 / 5);
  }
  big.setBold(true);
  warning->setFont(big);
  auto* text = Named(new QLabel(QStringLiteral("To restore Facebook data please select destination location:")),
                     "LabelText");
  text->setWordWrap(true);
  account_ = Named(new QRadioButton(QStringLiteral("Restore data to my Facebook account")), "RadioFBAccount");
  local_ = Named(new QRadioButton(QStringLiteral("Save data to local folder:")), "RadioLocalFolder");
  folder_ = Named(new QLineEdit(folder), "EditFolder");
  browse_ = Named(new QPushButton(QStringLiteral("Browse...")), "ButtonBrowse");
  ok_ = Named(new QPushButton(QStringLiteral("OK")), "ButtonOK");
  skip_ = Named(new QPushButton(QStringLiteral("Skip")), "ButtonSkip");
  ok_->setDefault(true);
  // The folder is a path, never a text to translate.
  SetTag(folder_, kTagNoTranslate);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 14, 18, 14);
  layout->addWidget(warning);
  layout->addWidget(text);
  layout->addSpacing(6);
  layout->addWidget(account_);
  layout->addWidget(local_);
  auto* folderRow = new QHBoxLayout;
  folderRow->setContentsMargins(22, 0, 0, 0);
  folderRow->addWidget(folder_, 1);
  folderRow->addWidget(browse_);
  layout->addLayout(folderRow);
  layout->addSpacing(10);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok_);
  buttons->addWidget(skip_);
  layout->addLayout(buttons);
  setMinimumWidth(460);

  (toAccount ? account_ : local_)->setChecked(true);
  // The accessible name is built after translation, so it uses the translated text with the colon
  // removed. For example, "Save data to local folder:" becomes "Save data to local folder".
  TranslateForm(this);
  // The folder has no label of its own: it is named as the choice it belongs to.
  folder_->setAccessibleName(local_->text().remove(QLatin1Char(':')));
  UpdateEnabled();

  // These are defaults. Code that assigns the hooks after construction replaces them, and Browse
  // and Confirm check each hook for null before calling it.
  ChooseFolder = [](QWidget* owner, const QString& start) {
    return QFileDialog::getExistingDirectory(owner, QString(), start);
  };
  ShowError = [](QWidget* owner, const QString& title, const QString& message) {
    QMessageBox::critical(owner, title, message);
  };
  // The two radio buttons share this dialog as their parent and are exclusive, so checking either
  // one toggles account_. This one connection is enough to keep the folder row in step.
  connect(account_, &QRadioButton::toggled, this, [this] { UpdateEnabled(); });
  connect(browse_, &QPushButton::clicked, this, [this] { Browse(); });
  connect(ok_, &QPushButton::clicked, this, [this] { Confirm(); });
  connect(skip_, &QPushButton::clicked, this, [this] { reject(); });
}

// These are read after the dialog finishes. Folder returns the text as it stands, even when the
// account was chosen.
bool TFormFBDialog::ToAccount() const { return account_->isChecked(); }
QString TFormFBDialog::Folder() const { return folder_->text(); }

void TFormFBDialog::UpdateEnabled() {
  const bool local = local_->isChecked();
  folder_->setEnabled(local);
  browse_->setEnabled(local);
}

void TFormFBDialog::Browse() {
  // With no hook, or when the chooser returns empty (it was cancelled), the typed folder stays as
  // it was.
  const QString chosen = ChooseFolder ? ChooseFolder(this, folder_->text()) : QString();
  if (!chosen.isEmpty()) folder_->setText(chosen);
}

void TFormFBDialog::Confirm() {
  // toStdString gives UTF-8, so non-ASCII folder names reach the existence check intact.
  if (CheckRestoreChoice(ToAccount(), folder_->text().toStdString()) == TRestoreChoiceCheck::FolderMissing) {
    if (ShowError) {
      ShowError(this, ToQString(WideString(kBrandName)),
                ToQString(Translate("ErrorDestFolderDoesNotExist",
                                    u"The selected folder does not exist. Please select an existing destination folder!")));
    }
    // The dialog stays open with the field focused, so the user can correct the path and press OK
    // again.
    folder_->setFocus();
    return;
  }
  accept();
}
