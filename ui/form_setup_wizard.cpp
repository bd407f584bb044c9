#include "ui/form_setup_wizard.h"

#include <QCoreApplication>
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>
#include <QTreeWidget>

#include "core/brand.h"
#include "core/format.h"
#include "core/log.h"
#include "core/named_objects.h"
#include "core/translate.h"
#include "mainwin/main_rules.h"
#include "selection/libraries.h"
#include "selection/selection_model.h"
#include "server/bw_server.h"
#include "startup/login_rules.h"
#include "startup/service_address.h"
#include "startup/setup_flow.h"
#include "ui/form_mainwin.h"
#include "ui/form_mainwin_desktop.h"
#include "ui/form_tabs.h"
#include "ui/qt_text.h"
#include "ui/qt_widgets.h"
#include "ui/translate_form.h"

namespace {

constexpr int kWaitStepMs = 100;
constexpr int kWatchMs = 200;

}  // namespace

// ---- The library tree of the set-up windows -------------------------------------------------

TSetupLibraryTree::TSetupLibraryTree(QTreeWidget& tree) : tree_(tree) {
  QObject::connect(&tree_, &QTreeWidget::itemChanged, &tree_, [this](QTreeWidgetItem* item, int) { ItemChanged(item); });
}

void TSetupLibraryTree::Bind(TLibraries& libraries) {
  set_ = &libraries;
  Fill();
  // The first chosen library is in sight, so its figures stand beside the totals above.
  for (int i = 0; i < tree_.topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = tree_.topLevelItem(i);
    if ((item->flags() & Qt::ItemIsUserCheckable) && item->checkState(0) != Qt::Unchecked) {
      tree_.scrollToItem(item, QAbstractItemView::PositionAtTop);
      break;
    }
  }
}

void TSetupLibraryTree::Fill() {
  filling_ = true;
  // Drawn again after a check: the rows stay where the user had them.
  const int scrolled = tree_.verticalScrollBar()->value();
  tree_.clear();
  if (set_) {
    for (const TLibraryRow& row : LibraryTreeRows(*set_)) {
      if (row.IsRoot) continue;  // the set-up trees list the libraries only
      auto* item = new QTreeWidgetItem();
      for (int c = 0; c < 3; ++c) item->setText(c, ToQString(row.Texts[c]));
      item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
      item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
      item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(row.Library)));
      if (row.HasCheckBox) {
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, QtCheckState(row.Check));
      }
      tree_.addTopLevelItem(item);
    }
  }
  tree_.verticalScrollBar()->setValue(scrolled);
  filling_ = false;
}

void TSetupLibraryTree::ItemChanged(QTreeWidgetItem* item) {
  if (filling_ || !set_ || !item) return;
  auto* library = static_cast<TLibrary*>(item->data(0, Qt::UserRole).value<void*>());
  if (!library) return;
  const int state = item->checkState(0) == Qt::Checked ? 2 : item->checkState(0) == Qt::PartiallyChecked ? 1 : 0;
  set_->LibraryChecked(library, state, tree_.currentItem() == item);
  // The texts follow the set's new counts once this change has been handled.
  QMetaObject::invokeMethod(&tree_, [this] { Fill(); }, Qt::QueuedConnection);
}

WideString SelectedTotalsText(TLibraries& libraries) {
  return FormatFileCount(libraries.SelectedCount()) + u" (" +
         FormatSize(static_cast<int64_t>(libraries.SelectedSize())) + u")";
}

void ReleaseMainSelection(TFormMain& main) {
  TLibraries& set = main.Libraries();
  try {
    set.LoadSelection();
    set.RecountAll();
  } catch (...) {
    LogCaught("selection read back");
  }
  set.Wizard = false;
  set.ShowSelected = false;
  set.Checkable = true;
  set.OnWizardChanged = nullptr;
  main.Tabs().BindLibraryTree(set);
  main.RedrawSelectedTotals();
}

// ---- Pages ---------------------------------------------------------------------------------

TFormSetupBackup::TFormSetupBackup(QWidget* parent, bool bundle) : TFormSetup(parent, bundle) {
  setObjectName(QStringLiteral("FormSetupBackup"));
  setWindowTitle(WindowTitle(QStringLiteral("Initial backup")));
  LabelHeader->setText(QStringLiteral("Login and set-up successfully completed"));
  LabelDesc->setText(QStringLiteral("Continue to complete initial backup to save your important files"));
  QLabel* title = PlacedLabel(PanelClient, "LabelSummary", QStringLiteral("Summary for initial backup"), 16, 16, 300, 20);
  QFont bold = title->font();
  bold.setBold(true);
  bold.setPixelSize(13);
  title->setFont(bold);
  PlacedLabel(PanelClient, "LabelBackingUp", QStringLiteral("Backing Up:"), 31, 45, 150);
  LabelFiles = PlacedLabel(PanelClient, "LabelFiles", QString(), 183, 45, 150);
  SetTag(LabelFiles, kTagNoTranslate);
  ButtonChange = new QPushButton(QStringLiteral("Change Backup Files"), PanelClient);
  ButtonChange->setObjectName(QStringLiteral("ButtonChange"));
  ButtonChange->setGeometry(339, 38, 150, 24);
  LibraryTree = new QTreeWidget(PanelClient);
  LibraryTree->setObjectName(QStringLiteral("LibraryTree"));
  LibraryTree->setGeometry(31, 64, 458, 117);
  LibraryTree->setColumnCount(3);
  // Hidden, but what a screen reader names the columns by.
  LibraryTree->setHeaderLabels({Translated("FileListName", u"Name"), Translated("LibraryColumnFiles", u"Files"),
                                Translated("FileListSize", u"Size")});
  LibraryTree->header()->hide();
  LibraryTree->setAccessibleName(Translated("FormTabs_LabelBackupFilesHeader", u"Files to be backed up"));
  LibraryTree->setColumnWidth(0, 300);
  LibraryTree->setColumnWidth(1, 60);
  LibraryTree->setColumnWidth(2, 80);
  LibraryTree->setRootIsDecorated(false);
  LibraryTree->setUniformRowHeights(true);
  LibraryTree->setStyleSheet(QStringLiteral("QTreeView::item { height: 25px; }"));
  SetTag(LibraryTree, kTagNoTranslate);
  Binding = std::make_unique<TSetupLibraryTree>(*LibraryTree);
  LabelImportant = PlacedLabel(PanelClient, "LabelImportant",
                               QStringLiteral("Important: Your initial backup might take a while. You can continue to work on your computer as you normally do while backup is in progress. Future backups will take less time."),
                               31, 187, 458, 53);
  // In the note's place while nothing is chosen: what to do instead of starting.
  LabelNothing = PlacedLabel(PanelClient, "LabelNothing",
                             QStringLiteral("Nothing is chosen to back up yet. Choose your files with \"Change Backup Files\", or skip the initial backup for now."),
                             31, 187, 458, 53);
  for (QLabel* note : {LabelImportant, LabelNothing}) {
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  }
  QFont emphasis = LabelNothing->font();
  emphasis.setBold(true);
  LabelNothing->setFont(emphasis);
  LabelNothing->hide();
  ButtonCancel->setText(QStringLiteral("Skip Now"));
  ButtonCancel->setFixedWidth(100);
  ButtonNext->setText(QStringLiteral("Start Backup >"));
  ButtonNext->setGeometry(400, ButtonNext->y(), 105, ButtonNext->height());
  TranslateForm(this);
  PlaceButtons();
  FinishBuild();
}

TFormSetupFinish::TFormSetupFinish(QWidget* parent, bool bundle) : TFormSetup(parent, bundle) {
  setObjectName(QStringLiteral("FormSetupFinish"));
  setWindowTitle(WindowTitle(QStringLiteral("Initial backup")));
  HideHeader();
  PaintAsPage(PanelClient);
  auto* left = new QLabel(PanelClient);
  left->setObjectName(QStringLiteral("ImageLeft"));
  left->setGeometry(0, 0, 164, 246);
  left->setPixmap(SetupPicture("FINISH_LEFT", 164, 246));
  QLabel* heading = PlacedLabel(PanelClient, "LabelFinishTitle", QStringLiteral("Initial backup has started"), 200, 19, 300, 22);
  QFont bold = heading->font();
  bold.setBold(true);
  bold.setPixelSize(13);
  heading->setFont(bold);
  LabelText = PlacedLabel(PanelClient, "LabelFinishText",
                           ToQString(BrandSubstitute(u"%BRAND% is currently backing up your important files. You can continue using your computer while backup is being performed in the background of your computer.||If possible, leave your computer connected to the Internet until backup has been completed.||Remember - it's absolutely normal for your first backup to take some time.||To view the status of your backup, double-click on the icon in your system tray.")),
                           200, 48, 275, 168);
  LabelText->setWordWrap(true);
  QFont small = LabelText->font();
  small.setPixelSize(11);
  LabelText->setFont(small);
  LabelText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  ImageTray = new QLabel(PanelClient);
  ImageTray->setObjectName(QStringLiteral("ImageTray"));
  ImageTray->setGeometry(200, 222, 273, 47);
  ImageTray->setPixmap(SetupPicture("FINISH_TRAY", 273, 47));
  LabelTrayCaption = PlacedLabel(PanelClient, "LabelTrayCaption",
                                 Translated("SetupFinishTray", u"The %BRAND% icon in the system tray"), 200, 270, 273, 20);
  LabelTrayCaption->setAlignment(Qt::AlignCenter);
  SetTextColour(LabelTrayCaption, QColor(110, 110, 110));
  SetTag(LabelTrayCaption, kTagNoTranslate);
  ButtonNext->hide();
  ButtonCancel->setText(Translated("Close", u"Close"));
  ButtonCancel->move(435, ButtonCancel->y());
  TranslateForm(this);
  FinishBuild();
}

void TFormSetupFinish::ShowWithoutTray() {
  // No icon will be there to double-click: the main window shows the backup instead.
  LabelText->setText(ToQString(Translate(
      "SetupFinishNoTray",
      u"%BRAND% is currently backing up your important files. You can continue using your computer while backup is being performed in the background of your computer.||If possible, leave your computer connected to the Internet until backup has been completed.||Remember - it's absolutely normal for your first backup to take some time.||The %BRAND% window opens in a moment and shows the backup's progress; it tells you when the backup is done.")));
  ImageTray->hide();
  LabelTrayCaption->hide();
  LabelText->resize(LabelText->width(), PanelClient->height() - LabelText->y() - Design(8));  // the picture's room too
}

TSmallWaitForm::TSmallWaitForm(QWidget* owner) : QDialog(owner, Qt::Tool | Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("SmallWaitForm"));
  QLabel* title = PlacedLabel(this, "LabelWait", QStringLiteral("Please Wait..."), 48, 21, 230, 24);
  QFont big = title->font();
  big.setPixelSize(17);
  title->setFont(big);
  QLabel* text = PlacedLabel(this, "LabelProcessing", QStringLiteral("Data request is being processed."), 48, 51, 230, 18);
  QFont small = text->font();
  small.setPixelSize(13);
  text->setFont(small);
  TranslateForm(this);
  text->adjustSize();
  // As narrow as the text allows, with the same margin on the right as on the left.
  setFixedSize(std::min(290, text->x() + text->width() + text->x()), 91);
  // A frameless window: its own frame, on the page colour with the text colour that goes with it.
  setStyleSheet(QStringLiteral("QDialog#SmallWaitForm { border: 1px solid #7a7a7a; }"));
  PaintAsPage(this);
  ScaleDesign(this);
  if (owner) {
    const QRect frame = owner->geometry();
    move(frame.center() - QPoint(width() / 2, height() / 2));
  }
}

// ---- The wizard ----------------------------------------------------------------------------

class TFormSetupWizard::TFinishSteps : public TWizardFinishSteps {
 public:
  explicit TFinishSteps(TFormSetupWizard& wizard) : w_(wizard) {}
  void ShowFinishPage() override { w_.ShowOnly(kPageFinish); }
  void SaveSelection() override {
    try {
      w_.main_.Libraries().SaveSelection();
    } catch (...) {
      LogCaught("summary selection");
    }
  }
  void ReleaseSummary() override { w_.ReleaseSummary(); }
  void Pump() override { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

 private:
  TFormSetupWizard& w_;
};

TFormSetupWizard::TFormSetupWizard(TMutex& instanceLock, const TCommandLine& line, TFormMain& main, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      lock_(instanceLock),
      line_(line),
      main_(main) {
  setObjectName(QStringLiteral("FormSetupWizard"));
  setWindowTitle(WindowTitle(Translated("SetupWizardCaption", u"Set-up")));
  setFixedSize(Scaled(TFormSetup::kClientWidth), Scaled(TFormSetup::kClientHeight));
  setWindowIcon(QIcon(SetupPicture("LOGO_PNG", 32, 32)));
  login_ = std::make_unique<TFormLogin>(this, this, line_.Bundle);
  summary_ = std::make_unique<TFormSetupBackup>(this, line_.Bundle);
  finish_ = std::make_unique<TFormSetupFinish>(this, line_.Bundle);
  if (!SystemTrayAvailable()) finish_->ShowWithoutTray();
  for (TFormSetup* page : std::initializer_list<TFormSetup*>{login_.get(), summary_.get(), finish_.get()}) {
    page->MainPanel->setParent(this);
    page->MainPanel->move(0, 0);
  }
  login_->SetTerminating([this] { return Terminating(); });
  // A login kept from elsewhere (bwcmd login) is offered on the login page.
  try {
    const WideString kept = platform::Utf8ToWide(BWServer().Login());
    login_->SetCredentials(kept, BWServer().Password());
    login_->EditEmail->setText(ToQString(kept));  // the page switch copies it across
  } catch (...) {
    LogCaught("stored login");
  }
  connect(summary_->ButtonNext, &QPushButton::clicked, this, [this] { StartBackupClicked(); });
  connect(summary_->ButtonChange, &QPushButton::clicked, this, [this] { ChangeSelectionClicked(); });
  connect(summary_->ButtonCancel, &QPushButton::clicked, this, [this] { SkipNowClicked(); });
  connect(finish_->ButtonCancel, &QPushButton::clicked, this, [this] { accept(); });
  ShowOnly(kPageLogin);
  // The program may be told to end (BWStopMain) while the set-up is open: it closes too.
  watch_ = new QTimer(this);
  watch_->setInterval(kWatchMs);
  connect(watch_, &QTimer::timeout, this, [this] {
    if (Terminating() && isVisible()) reject();
  });
  watch_->start();
}

TFormSetupWizard::~TFormSetupWizard() {
  // The page forms go before the panels they gave away; those are children of the wizard.
  ReleaseSummary();
}

bool TFormSetupWizard::Terminating() { return main_.Terminating() || QCoreApplication::closingDown(); }

void TFormSetupWizard::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  raise();
  activateWindow();
  if (page_ == kPageLogin) login_->FocusFirstField();
  if (!service_asked_ && ServiceAddressAskedFirst()) {
    service_asked_ = true;
    // From the event loop: the wizard is drawn first, then the question comes over it.
    QMetaObject::invokeMethod(this, [this] {
      if (isVisible() && page_ == kPageLogin && !Terminating()) login_->ServiceLine->AskAddress();
    }, Qt::QueuedConnection);
  }
}

void TFormSetupWizard::ShowOnly(int page) {
  page_ = page;
  login_->MainPanel->setVisible(page == kPageLogin);
  summary_->MainPanel->setVisible(page == kPageSummary);
  finish_->MainPanel->setVisible(page == kPageFinish);
  // Enter presses the page's main button; on the finish page that is "Close", which ends
  // the set-up that is done anyway.
  QPushButton* main = page == kPageLogin     ? login_->ButtonNext
                      : page == kPageSummary ? summary_->ButtonNext
                                             : finish_->ButtonCancel;
  // A button that is already the default of its page form ignores a second setDefault(true),
  // so the wizard, its dialog now, would never learn of it and would make the first button
  // after the focus its default instead: it is set afresh.
  main->setDefault(false);
  main->setDefault(true);
  // The page's panel now belongs to the wizard: its first field takes the focus here.
  if (page == kPageLogin) login_->FocusFirstField();
  if (page == kPageSummary) summary_->ButtonNext->setFocus();
  if (page == kPageFinish) finish_->ButtonCancel->setFocus();
}

void TFormSetupWizard::BindSummary() {
  bound_ = true;
  TLibraries& set = main_.Libraries();
  set.Checkable = false;
  set.ShowSelected = false;
  set.Wizard = true;
  set.OnWizardChanged = [this] { RefreshSummary(); };
  summary_->Binding->Bind(set);
  RefreshSummary();
}

void TFormSetupWizard::ReleaseSummary() {
  if (!bound_) return;
  bound_ = false;
  summary_->Binding->Unbind();
  ReleaseMainSelection(main_);
}

void TFormSetupWizard::RefreshSummary() {
  main_.RefreshAccount();
  TLibraries& set = main_.Libraries();
  summary_->LabelFiles->setText(ToQString(SelectedTotalsText(set)));
  // An initial backup of nothing is not offered: the user chooses files first, or skips.
  const bool something = CanStartBackupWith(set.SelectedCount(), set.HasUnknownPluginLibrary());
  summary_->ButtonNext->setEnabled(something);
  summary_->LabelImportant->setVisible(something);
  summary_->LabelNothing->setVisible(!something);
}

void TFormSetupWizard::ChangeSelectionClicked() {
  if (page_ != kPageSummary) return;
  CountUsageEvent(loginusage::kSummary, loginusage::kChangeFiles);
  // The selection dialog works on the main window's set as the main window has it (every
  // confirmed change saved); the summary then shows what was chosen there.
  TLibraries& set = main_.Libraries();
  summary_->Binding->Unbind();
  set.Wizard = false;
  set.OnWizardChanged = nullptr;
  set.Checkable = true;
  main_.Dialogs().SelectBackupFiles(set);
  if (Terminating()) return;
  BindSummary();
}

void TFormSetupWizard::ShowSummaryPage() {
  MarkSetUpDone();
  BindSummary();
  CountUsageVisit(loginusage::kSummary);
  ShowOnly(kPageSummary);
  if (!main_.ScanDone()) {
    setEnabled(false);
    auto* wait = new TSmallWaitForm(this);
    wait_ = wait;
    wait->show();
    try {
      PumpUntil(
          [this, wait] {
            if (main_.ScanDone()) return true;
            // The wizard stays right behind the wait window, which keeps the focus.
            wait->raise();
            if (isActiveWindow()) wait->activateWindow();
            return false;
          },
          [this] { return Terminating(); }, kWaitStepMs);
    } catch (...) {
      LogCaught("scan wait");
    }
    if (main_.ScanDone()) BindSummary();  // now with the scan's counts
    setEnabled(true);
    activateWindow();
    wait_ = nullptr;
    delete wait;
  }
  try {
    main_.Libraries().SaveSelection();
  } catch (...) {
    LogCaught("summary selection");
  }
}

void TFormSetupWizard::StartBackupClicked() {
  if (page_ != kPageSummary || !summary_->ButtonNext->isEnabled()) return;
  CountUsageEvent(loginusage::kSummary, loginusage::kNext);
  TFinishSteps steps(*this);
  FinishWizardSetUp(lock_, line_, steps);
}

void TFormSetupWizard::SkipNowClicked() {
  CountUsageEvent(loginusage::kSummary, loginusage::kSkipNow);
  SkipSetUpHandOver(line_);
  reject();
}

void TFormSetupWizard::SetAlreadyHoldsFiles() {
  SkipSetUpHandOver(line_);
  reject();
}

void TFormSetupWizard::done(int result) {
  ReleaseSummary();
  if (result != QDialog::Accepted) {
    try {
      if (page_ == kPageLogin) {
        CountUsageEvent(LoginPageCode(true, login_->Page() == TFormLogin::kPageSignUp), loginusage::kClosed);
      } else if (page_ == kPageSummary) {
        CountUsageEvent(loginusage::kSummary, loginusage::kClosed);
      }
    } catch (...) {
    }
  }
  QDialog::done(result);
}
