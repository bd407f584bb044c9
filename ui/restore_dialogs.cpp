/*
 * Builds three restore dialogs on TFormDialog. A per-file conflict question ends with a
 * ConflictAnswer when one of its three areas is clicked. A warning for files whose original drive
 * is absent collects a replacement folder. The restoration options dialog loads settings, shows
 * conflict and destination choices plus an optional plug-in panel, and checks its folders before
 * saving. Each constructor fills Body() with a layout, adds its bottom buttons through AddButton
 * and then calls FinishBuild; the drive placeholder step shows that the form's texts are
 * translated there. Controls tagged kTagNoTranslate hold values or texts already looked up.
 */
#include "ui/restore_dialogs.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "core/brand.h"
#include "core/format.h"
#include "core/log.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "core/settings.h"
#include "core/translate.h"
#include "core/user_track.h"
#include "mainwin/dialog_rules.h"
#include "selection/server_libraries.h"
#include "server/bw_server.h"
#include "ui/folder_browser.h"
#include "ui/qt_text.h"
#include "ui/qt_widgets.h"
#include "ui/translate_form.h"

namespace {

// A value of the question: wraps, as a long path must.
QLabel* Value(QWidget* parent, const char* name, const WideString& text) {
  // The label is plain text and untranslated, so a path or file name shows exactly as given.
  QLabel* label = ValueLabel(parent, name, ToQString(text));
  label->setWordWrap(true);
  return label;
}

// Only '/' separates parts: "/E/docs/a.txt" gives "a.txt", and a path without a slash is returned
// whole.
WideString NameOf(const WideString& path) {
  const auto slash = path.find_last_of(u'/');
  return slash == WideString::npos ? path : path.substr(slash + 1);
}

// "/E/docs/a.txt" gives "/E/docs", "/a.txt" gives "/", and "a.txt" gives an empty folder.
WideString FolderOf(const WideString& path) {
  const auto slash = path.find_last_of(u'/');
  if (slash == WideString::npos) return WideString();
  return slash == 0 ? WideString(u"/") : path.substr(0, slash);
}

// How the missing place is named to the user: a root of one letter is a drive of a Windows
// computer the files came from ("/E" is drive E:), anything else the folder it is.
QString PlaceName(const WideString& root) {
  // "/e" is shown as "E:" in quotes; "/Data" or "/E/docs" are shown quoted as they are.
  const QString path = ToQString(root);
  if (path.size() == 2 && path[0] == QLatin1Char('/') && path[1].isLetter())
    return QStringLiteral("\"%1:\"").arg(path[1].toUpper());
  return QLatin1Char('"') + path + QLatin1Char('"');
}

// A failed usage count is logged and swallowed, so confirming the options is never stopped by it.
void Count(const char* page, const std::string& action) {
  try {
    UserTrack().CountEvent(page, action, false);
  } catch (...) {
    LogCaught("usage count");
  }
}

}  // namespace

// ---- TFormRestoreAsk -------------------------------------------------------------------------

TFormRestoreAsk::TFormRestoreAsk(QWidget* owner, const TRestoreConflict& question)
    : TFormDialog(owner, "FormRestoreAsk", Translated("RestoreFile", u"Restore File"), QSize(472, 509)) {
  setWindowTitle(Translated("RestoreFile", u"Restore File"));
  auto* layout = new QVBoxLayout(Body());
  layout->setContentsMargins(40, 10, 40, 10);
  layout->setSpacing(6);
  layout->addWidget(FlowLabel(Body(), "LabelExists", QStringLiteral("There is already a file with the same name in this location.")));
  layout->addWidget(FlowLabel(Body(), "LabelChoose", QStringLiteral("Choose one of the following options:")));

  // Each area holds a bold heading coloured by SetTextColour and an explanation below it. It is
  // added to the body, and its inner layout is returned so the caller can append the file's
  // details.
  auto makeArea = [&](const char* name, const char* headName, const QString& head, const char* textName,
                      const QString& text) {
    auto* area = new TChoiceArea(Body(), name);
    auto* inner = new QVBoxLayout(area);
    inner->setContentsMargins(10, 6, 10, 6);
    inner->setSpacing(2);
    QLabel* heading = FlowLabel(area, headName, head, true);
    SetTextColour(heading, QColor(0, 51, 153));
    inner->addWidget(heading);
    inner->addWidget(FlowLabel(area, textName, text));
    layout->addWidget(area);
    return std::make_pair(area, inner);
  };
  // Adds four wrapped value rows whose object names join the prefix and the part, for example
  // "LabelRestoredName". The size and date rows start with their looked-up captions.
  auto addFile = [](TChoiceArea* area, QVBoxLayout* inner, const char* prefix, const WideString& path,
                    int64_t size, TDateTime date) {
    const std::string p(prefix);
    inner->addWidget(Value(area, (p + "Name").c_str(), NameOf(path)));
    inner->addWidget(Value(area, (p + "Folder").c_str(), FolderOf(path)));
    inner->addWidget(Value(area, (p + "Size").c_str(), Translate("RestoreAskSize", u"Size:") + u" " + FormatSize(size)));
    inner->addWidget(Value(area, (p + "Date").c_str(),
                           Translate("RestoreAskDate", u"Date modified:") + u" " + FormatLocalStamp(date)));
  };

  auto [replace, replaceInner] =
      makeArea("PanelReplace", "LabelReplace", QStringLiteral("Restore and replace"), "LabelReplaceText",
               QStringLiteral("Replace the file in the destination folder with the file you are restoring:"));
  addFile(replace, replaceInner, "LabelRestored", question.RestoredPath, question.RestoredSize, question.RestoredDate);
  auto [skip, skipInner] =
      makeArea("PanelSkip", "LabelSkip", QStringLiteral("Don't restore"), "LabelSkipText",
               QStringLiteral("No file will be replaced. Leave this file in the destination folder: "));
  addFile(skip, skipInner, "LabelExisting", question.ExistingPath, question.ExistingSize, question.ExistingDate);
  auto [keep, keepInner] = makeArea("PanelKeep", "LabelKeep", QStringLiteral("Restore, but keep the actual file"),
                                    "LabelKeepText", QStringLiteral("The restored file will be renamed:"));
  keepInner->addWidget(Value(keep, "LabelNewName", question.NewName));
  // The stretch keeps the three areas together at the top when the dialog is taller than they
  // need.
  layout->addStretch(1);
  replace_ = replace;
  skip_ = skip;
  keep_ = keep;

  for_all_ = new QCheckBox(QStringLiteral("Repeat this action for all conflicts"));
  for_all_->setObjectName(QStringLiteral("CheckForAll"));
  AddPanelWidget(for_all_);
  // Cancel ends the dialog with kModalCancel; its text is already looked up, so the tag stops a
  // second translation.
  cancel_ = AddButton("ButtonCancel", Translated("Cancel", u"Cancel"), kModalCancel, true);
  SetTag(cancel_, kTagNoTranslate);

  // The check box is read at the moment of the click, so ticking it after opening still applies
  // the choice to every later conflict.
  replace_->OnClick = [this] { done(ConflictAnswer(TConflictChoice::Replace, for_all_->isChecked())); };
  skip_->OnClick = [this] { done(ConflictAnswer(TConflictChoice::Skip, for_all_->isChecked())); };
  keep_->OnClick = [this] { done(ConflictAnswer(TConflictChoice::KeepBoth, for_all_->isChecked())); };
  // The highlighter gets the three areas in the order replace, skip, keep.
  highlighter_ = new TChoiceHighlighter(this, {replace_, skip_, keep_});
  FinishBuild();
  // Set again after FinishBuild, so the dialog ends with the looked-up RestoreFile text whatever
  // the build step did to the title.
  setWindowTitle(Translated("RestoreFile", u"Restore File"));
}

// ---- TRemovableDeviceDlg ---------------------------------------------------------------------

TRemovableDeviceDlg::TRemovableDeviceDlg(QWidget* owner, const WideString& drive,
                                         const std::vector<WideString>& files, int64_t totalSize)
    : TFormDialog(owner, "RemovableDeviceDlg", Translated("Warning", u"Warning!"), QSize(kWidth, kHeight)) {
  // The title was looked up when the dialog was constructed, so the form translation must leave it
  // alone.
  SetTag(LabelTitle(), kTagNoTranslate);
  auto* layout = new QVBoxLayout(Body());
  layout->setContentsMargins(40, 8, 40, 8);
  layout->setSpacing(4);
  // The %DRIVE% placeholder stays in the text until after FinishBuild.
  QString text = QStringLiteral(
      "The original location of some files, %DRIVE%, is not on this computer, so they cannot be restored there.");
  auto* message = FlowLabel(Body(), "LabelMessage", text);
  layout->addWidget(message);

  auto* figures = new QGridLayout();
  figures->setHorizontalSpacing(12);
  figures->addWidget(FlowLabel(Body(), "LabelCount", QStringLiteral("Number of files:")), 0, 0);
  // The count is the number of paths passed in; an empty list shows "0".
  figures->addWidget(Value(Body(), "LabelCountValue", platform::Utf8ToWide(std::to_string(files.size()))), 0, 1);
  figures->addWidget(FlowLabel(Body(), "LabelSize", QStringLiteral("Files size:")), 1, 0);
  figures->addWidget(Value(Body(), "LabelSizeValue", FormatSize(totalSize)), 1, 1);
  figures->setColumnStretch(1, 1);
  layout->addLayout(figures);

  QLabel* select = FlowLabel(Body(), "LabelSelect", QStringLiteral("Please select a different location."));
  layout->addWidget(select);
  auto* row = new QHBoxLayout();
  // The edit starts with the missing root itself, so OK stays off until the text passes
  // ReplacementFolderAcceptable.
  edit_ = new QLineEdit(ToQString(drive), Body());
  edit_->setObjectName(QStringLiteral("EditPath"));
  select->setBuddy(edit_);
  SetTag(edit_, kTagNoTranslate);
  browse_ = new QPushButton(QStringLiteral("Browse..."), Body());
  browse_->setObjectName(QStringLiteral("ButtonBrowse"));
  browse_->setAutoDefault(false);
  row->addWidget(edit_, 1);
  row->addWidget(browse_);
  layout->addLayout(row);

  // The list holds one path per line without wrapping and stays hidden until ToggleList shows it.
  list_ = new QPlainTextEdit(Body());
  list_->setObjectName(QStringLiteral("MemoFiles"));
  list_->setAccessibleName(Translated("FileListFiles", u"Files"));
  list_->setReadOnly(true);
  list_->setLineWrapMode(QPlainTextEdit::NoWrap);
  list_->setFixedHeight(80);
  QStringList lines;
  for (const WideString& file : files) lines << ToQString(file);
  list_->setPlainText(lines.join(QLatin1Char('\n')));
  SetTag(list_, kTagNoTranslate);
  list_->hide();
  layout->addWidget(list_);
  layout->addStretch(1);

  view_list_ = new QPushButton(Translated("ViewListOfFiles", u"View list of files"));
  view_list_->setObjectName(QStringLiteral("ButtonViewList"));
  view_list_->setAutoDefault(false);
  SetTag(view_list_, kTagNoTranslate);
  AddPanelWidget(view_list_);
  ok_ = AddButton("ButtonOK", Translated("OK", u"OK"), kModalOk, true);
  // Skip ends the dialog with kModalCancel, the same result as closing it.
  skip_ = AddButton("ButtonSkip", QStringLiteral("Skip"), kModalCancel);
  SetTag(ok_, kTagNoTranslate);

  connect(view_list_, &QPushButton::clicked, this, [this] { ToggleList(); });
  connect(edit_, &QLineEdit::textChanged, this, [this] { UpdateOk(); });
  connect(browse_, &QPushButton::clicked, this, [this] {
    WideString path = ToWide(edit_->text());
    if (BrowseForFolder(Translate("SelectRestoreDestFolder", u"Select destination folder for restoration."), path, this))
      edit_->setText(ToQString(path));
  });
  FinishBuild();
  // The drive goes in after translation, so a translated text keeps its placeholder.
  message->setText(message->text().replace(QStringLiteral("%DRIVE%"), PlaceName(drive)));
  // Plain text is set after the substitution, so a folder name with markup characters shows
  // literally.
  message->setTextFormat(Qt::PlainText);
  // Sets OK's first state; later edits update it through textChanged.
  UpdateOk();
}

// The typed text goes through ReplacementFolderAnswer rather than being returned raw.
WideString TRemovableDeviceDlg::ChosenPath() const { return ReplacementFolderAnswer(ToWide(edit_->text())); }

// isVisibleTo(this) reports the list's own shown state even while the dialog itself is hidden,
// before its first show.
bool TRemovableDeviceDlg::ListShown() const { return list_->isVisibleTo(this); }

void TRemovableDeviceDlg::ToggleList() {
  const bool show = !ListShown();
  list_->setVisible(show);
  view_list_->setText(show ? Translated("HideListOfFiles", u"Hide list of files") : Translated("ViewListOfFiles", u"View list of files"));
  // The design height switches with the list, so the dialog grows to make room for it and shrinks
  // again when it is hidden.
  SetDesignSize(QSize(kWidth, show ? kHeightWithList : kHeight));
}

void TRemovableDeviceDlg::UpdateOk() { ok_->setEnabled(ReplacementFolderAcceptable(ToWide(edit_->text()))); }

void TRemovableDeviceDlg::showEvent(QShowEvent* event) {
  TFormDialog::showEvent(event);
  // The beep sounds only on the first show; a dialog hidden and shown again stays silent.
  if (!beeped_) {
    beeped_ = true;
    QApplication::beep();
  }
}

// ---- TFormRestoreDialog ----------------------------------------------------------------------

TFormRestoreDialog::TFormRestoreDialog(QWidget* owner, bool pluginLoaded)
    : TFormDialog(owner, "FormRestoreDialog", QStringLiteral("Restoration options"),
                  QSize(572, pluginLoaded ? kHeight : kHeightWithoutPlugin)),
      plugin_(pluginLoaded) {
  // Settings are loaded fresh; the old conflict and destination values are kept both as fallbacks
  // in Confirm and to count changes.
  LoadSettings();
  const TBWSettings& settings = Settings();
  old_conflict_ = settings.RestoreConflict;
  old_dest_ = settings.RestoreDest;

  auto* layout = new QVBoxLayout(Body());
  layout->setContentsMargins(40, 10, 40, 10);
  layout->setSpacing(4);

  layout->addWidget(FlowLabel(Body(), "LabelConflict", QStringLiteral("When a file already exists:"), true));
  conflict_ = new QButtonGroup(this);
  const char* conflictNames[] = {"RadioOverwrite", "RadioRename", "RadioSkip", "RadioAsk"};
  const QString conflictTexts[] = {QStringLiteral("Overwrite existing file"),
                                   QStringLiteral("Rename file if it already exists"),
                                   QStringLiteral("Skip file and do not restore"),
                                   QStringLiteral("Ask me what to do")};
  // Each button id is the value stored in RestoreConflict (0 to 3); the destination ids below are
  // the RestoreDest values (0 to 2).
  for (int i = 0; i < 4; ++i) {
    auto* radio = new QRadioButton(conflictTexts[i], Body());
    radio->setObjectName(QLatin1String(conflictNames[i]));
    conflict_->addButton(radio, i);
    layout->addWidget(radio);
  }
  layout->addSpacing(10);
  layout->addWidget(FlowLabel(Body(), "LabelDestination", QStringLiteral("Where to restore:"), true));
  dest_ = new QButtonGroup(this);
  const char* destNames[] = {"RadioOriginal", "RadioSelectedKeep", "RadioSelectedFlat"};
  const QString destTexts[] = {
      QStringLiteral("Restore files to the original destination folders (restore these folders if needed)"),
      QStringLiteral("Restore files to the selected folder and keep the original folder structure"),
      QStringLiteral("Restore only files to the selected folder and do not keep the original folder structure")};
  for (int i = 0; i < 3; ++i) {
    auto* radio = new QRadioButton(destTexts[i], Body());
    radio->setObjectName(QLatin1String(destNames[i]));
    dest_->addButton(radio, i);
    layout->addWidget(radio);
  }
  auto* row = new QHBoxLayout();
  dest_label_ = FlowLabel(Body(), "LabelFolder", QStringLiteral("Folder:"));
  dest_label_->setWordWrap(false);
  dest_edit_ = new QLineEdit(ToQString(settings.RestoreDestPath), Body());
  dest_edit_->setObjectName(QStringLiteral("EditDestFolder"));
  dest_label_->setBuddy(dest_edit_);
  SetTag(dest_edit_, kTagNoTranslate);
  dest_browse_ = new QPushButton(QStringLiteral("Browse..."), Body());
  dest_browse_->setObjectName(QStringLiteral("ButtonBrowse"));
  dest_browse_->setAutoDefault(false);
  row->addSpacing(20);
  row->addWidget(dest_label_);
  row->addWidget(dest_edit_, 1);
  row->addWidget(dest_browse_);
  layout->addLayout(row);
  where_label_ = ValueLabel(Body(), "LabelWhere");
  where_label_->setWordWrap(true);
  where_label_->setContentsMargins(20, 2, 0, 0);
  layout->addWidget(where_label_);
  // Without server libraries, example_path_ stays empty and RestoreDestinationText gets no
  // example.
  if (TServerLibraries* restoreSide = ServerLibrariesOf(BWServer())) {
    example_path_ = FirstSelectedRestorePath(*restoreSide);
  }

  plugin_panel_ = new QWidget(Body());
  plugin_panel_->setObjectName(QStringLiteral("PanelPlugin"));
  auto* pluginLayout = new QVBoxLayout(plugin_panel_);
  pluginLayout->setContentsMargins(0, 10, 0, 0);
  pluginLayout->setSpacing(4);
  pluginLayout->addWidget(FlowLabel(plugin_panel_, "LabelPlugin", QStringLiteral("Facebook photos:"), true));
  plugin_account_ = new QRadioButton(QStringLiteral("Restore data to my Facebook account"), plugin_panel_);
  plugin_account_->setObjectName(QStringLiteral("RadioFBAccount"));
  plugin_folder_ = new QRadioButton(QStringLiteral("Save data to local folder:"), plugin_panel_);
  plugin_folder_->setObjectName(QStringLiteral("RadioFBFolder"));
  auto* pluginGroup = new QButtonGroup(this);
  pluginGroup->addButton(plugin_account_);
  pluginGroup->addButton(plugin_folder_);
  pluginLayout->addWidget(plugin_account_);
  pluginLayout->addWidget(plugin_folder_);
  auto* pluginRow = new QHBoxLayout();
  plugin_edit_ = new QLineEdit(plugin_panel_);
  plugin_edit_->setObjectName(QStringLiteral("EditFBFolder"));
  SetTag(plugin_edit_, kTagNoTranslate);
  plugin_browse_ = new QPushButton(QStringLiteral("Browse..."), plugin_panel_);
  plugin_browse_->setObjectName(QStringLiteral("ButtonFBBrowse"));
  plugin_browse_->setAutoDefault(false);
  pluginRow->addSpacing(20);
  pluginRow->addWidget(plugin_edit_, 1);
  pluginRow->addWidget(plugin_browse_);
  pluginLayout->addLayout(pluginRow);
  layout->addWidget(plugin_panel_);
  // The panel is built even without the plug-in, so UpdateEnabled and Confirm can read its
  // controls; it is only hidden.
  plugin_panel_->setVisible(plugin_);
  layout->addStretch(1);

  if (plugin_) {
    std::string folder;
    uint32_t toAccount = 1;
    ReadText(THive::CurrentUser, regname::kPluginFcbKey, regname::kRestoreDestDir, folder);
    // Missing (zeroed by ReadNumber): the account, the plug-in's own default.
    if (!ReadNumber(THive::CurrentUser, regname::kPluginFcbKey, regname::kRestoreToFbAccount, toAccount))
      toAccount = 1;
    plugin_edit_->setText(Utf8ToQString(folder));
    (toAccount != 0 ? plugin_account_ : plugin_folder_)->setChecked(true);
  }
  // A stored value outside the range falls back: conflict 7 selects Ask me (3), and destination 5
  // selects the original folders (0).
  if (QAbstractButton* b = conflict_->button(old_conflict_ < 4 ? old_conflict_ : 3)) b->setChecked(true);
  if (QAbstractButton* b = dest_->button(old_dest_ < 3 ? old_dest_ : 0)) b->setChecked(true);

  // OK does not end the dialog itself; Confirm, wired below, calls done(kModalOk) only after the
  // folders pass.
  ok_ = AddButton("ButtonOK", Translated("OK", u"OK"), 0, true);
  QPushButton* cancel = AddButton("ButtonCancel", Translated("Cancel", u"Cancel"), kModalCancel);
  SetTag(ok_, kTagNoTranslate);
  SetTag(cancel, kTagNoTranslate);

  // Every change that can affect the folder rows or the words about where files go refreshes both.
  connect(dest_, &QButtonGroup::idToggled, this, [this] { UpdateEnabled(); });
  connect(dest_edit_, &QLineEdit::textChanged, this, [this] { UpdateEnabled(); });
  connect(plugin_folder_, &QRadioButton::toggled, this, [this] { UpdateEnabled(); });
  connect(dest_browse_, &QPushButton::clicked, this, [this] {
    WideString path = ToWide(dest_edit_->text());
    if (BrowseForFolder(Translate("SelectRestoreDestFolder", u"Select destination folder for restoration."), path, this))
      dest_edit_->setText(ToQString(path));
  });
  connect(plugin_browse_, &QPushButton::clicked, this, [this] {
    WideString path = ToWide(plugin_edit_->text());
    if (BrowseForFolder(Translate("SelectFBRestoreDestFolder", u"Select destination folder for Facebook restoration."),
                        path, this))
      plugin_edit_->setText(ToQString(path));
  });
  connect(ok_, &QPushButton::clicked, this, [this] { Confirm(); });
  // Run once before FinishBuild, so the rows start enabled or disabled to match the selected
  // choices.
  UpdateEnabled();
  FinishBuild();
  // The photos' folder has no label of its own: it is named as the choice it belongs to.
  plugin_edit_->setAccessibleName(plugin_folder_->text().remove(QLatin1Char(':')));
}

QRadioButton* TFormRestoreDialog::ConflictButton(int value) const {
  // The cast holds because only QRadioButtons are added to the group; an id that was not added
  // gives null.
  return static_cast<QRadioButton*>(conflict_->button(value));
}

QRadioButton* TFormRestoreDialog::DestinationButton(int value) const {
  return static_cast<QRadioButton*>(dest_->button(value));
}

void TFormRestoreDialog::UpdateEnabled() {
  // checkedId is -1 when no destination is selected; DestinationFolderEnabled decides what that
  // means.
  const bool destOn = DestinationFolderEnabled(dest_->checkedId());
  dest_label_->setEnabled(destOn);
  dest_edit_->setEnabled(destOn);
  dest_browse_->setEnabled(destOn);
  where_label_->setText(
      ToQString(RestoreDestinationText(dest_->checkedId(), ToWide(dest_edit_->text()), example_path_)));
  const bool pluginOn = plugin_folder_->isChecked();
  plugin_edit_->setEnabled(pluginOn);
  plugin_browse_->setEnabled(pluginOn);
  FitToContents();  // the words about where the files go may take another line
}

// Ends the dialog only when CheckRestoreFolders finds no fault. On a fault, it shows one message
// for either folder, moves focus to the edit at fault, and keeps the dialog open.
void TFormRestoreDialog::Confirm() {
  TRestoreFolderCheck check;
  check.DestinationEnabled = DestinationFolderEnabled(dest_->checkedId());
  check.Destination = ToWide(dest_edit_->text());
  // The plug-in folder is checked only when the plug-in is loaded and its local-folder choice is
  // selected.
  check.PluginEnabled = plugin_ && plugin_folder_->isChecked();
  check.PluginFolder = ToWide(plugin_edit_->text());
  const TRestoreFolderFault fault = CheckRestoreFolders(check);
  if (fault != TRestoreFolderFault::None) {
    QMessageBox::critical(this, ToQString(kBrandName),
                          Translated("ErrorDestFolderDoesNotExist",
                            u"The selected folder does not exist. Please select an existing destination folder!"));
    (fault == TRestoreFolderFault::PluginFolder ? plugin_edit_ : dest_edit_)->setFocus();
    return;
  }
  TBWSettings& settings = Settings();
  // With no button selected the old value is saved unchanged, so a missing selection never writes
  // -1 into a uint8_t.
  const int conflict = conflict_->checkedId() < 0 ? old_conflict_ : conflict_->checkedId();
  const int dest = dest_->checkedId() < 0 ? old_dest_ : dest_->checkedId();
  settings.RestoreConflict = static_cast<uint8_t>(conflict);
  settings.RestoreDest = static_cast<uint8_t>(dest);
  // The folder text is saved even when the chosen destination does not use it, so it is there the
  // next time a folder choice is made.
  settings.RestoreDestPath = ToWide(dest_edit_->text());
  // Registry values are written only when the plug-in is loaded, so its settings are untouched
  // otherwise.
  if (plugin_) {
    WriteNumber(THive::CurrentUser, regname::kPluginFcbKey, regname::kRestoreToFbAccount,
                plugin_account_->isChecked() ? 1 : 0);
    WriteText(THive::CurrentUser, regname::kPluginFcbKey, regname::kRestoreDestDir,
              platform::WideToUtf8(ToWide(plugin_edit_->text())));
  }
  // Usage actions come from comparing the old and new choices, counted before the settings are
  // saved and the dialog closes.
  for (const std::string& action : RestoreOptionsUsageActions(old_conflict_, conflict, old_dest_, dest))
    Count(kUsageRestoreOptions, action);
  SaveSettings();
  done(kModalOk);
}
