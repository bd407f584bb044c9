/*
 * Builds two fixed-size windows painted with the same background picture. TInitBackupDlg is a
 * notice listing the data the first backup will take; TSignUpNewDlg is a three-page dialog for
 * signing up, logging in and a thank-you page. The sign-up dialog moves between pages through
 * ShowPage, which also records a usage visit, sets the default button and the focus, and may queue
 * the service-address question. Start and Log In both lead into RunAccount, which runs the account
 * step while pumping events. On success it marks the set-up done, waits for the main form's first
 * scan, and then hands over to FinishSignUpSetUp through a TFinishSteps object. Terminating is
 * checked after each long call, so a dialog that is closing leaves its widgets alone.
 */
#include "ui/signup_new_dlg.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFont>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>

#include "core/brand.h"
#include "core/log.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "core/settings.h"
#include "core/strings.h"
#include "core/translate.h"
#include "selection/libraries.h"
#include "server/bw_server.h"
#include "startup/service_address.h"
#include "startup/setup_flow.h"
#include "ui/form_login.h"
#include "ui/form_mainwin.h"
#include "ui/form_mainwin_desktop.h"
#include "ui/form_setup.h"
#include "ui/form_setup_wizard.h"
#include "ui/accessible.h"
#include "ui/qt_text.h"
#include "ui/qt_widgets.h"
#include "ui/translate_form.h"

namespace {

// The designed client area in unscaled pixels; ScaleDesign runs on each window after its children
// are placed at these coordinates.
constexpr int kClientWidth = 497;
constexpr int kClientHeight = 360;
// The poll interval, in milliseconds, for the wait on the first scan.
constexpr int kWaitStepMs = 100;
// 5653289 as a Windows colour value (blue, green, red from the high byte down).
const QColor kNoticeColour(0x29, 0x43, 0x56);

// Spans the width with a 20-pixel margin on each side: with 497 pixels, the label is 457 wide at x
// 20.
QLabel* MakeCentred(QWidget* parent, const char* name, const QString& text, int y, int h, int pixelSize, bool bold) {
  QLabel* label = PlacedLabel(parent, name, text, 20, y, kClientWidth - 40, h);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  QFont font = label->font();
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  label->setFont(font);
  return label;
}

// Rich text whose links can also be reached with the keyboard; callers connect linkActivated to
// LinkActivated.
QLabel* MakeRich(QWidget* parent, const char* name, const QString& html, int x, int y, int w, int h) {
  QLabel* label = PlacedLabel(parent, name, html, x, y, w, h);
  SetCodeMarkup(label);
  ReachLinksByKeyboard(label);
  label->setWordWrap(true);
  return label;
}

// A label that is one link ("Forgot Password").
QLabel* MakeLink(QWidget* parent, const char* name, const QString& target, const QString& text, int x, int y, int w,
                 Qt::Alignment alignment) {
  auto* link = new TLinkLabel(target, text, parent);
  link->setObjectName(QLatin1String(name));
  link->setGeometry(x, y, w, 18);
  link->setAlignment(alignment);
  // Tagged so that TranslateForm leaves the text alone: callers pass text that went through
  // Translated already.
  SetTag(link, kTagNoTranslate);
  return link;
}

// The middle of the light picture both windows are painted with.
QColor PictureColour(const QPixmap& picture) {
  const QImage image = picture.toImage();
  // Samples the centre pixel. A picture that failed to load gives white, so KeepLightPalette still
  // gets a light colour.
  return image.isNull() ? QColor(Qt::white) : image.pixelColor(image.width() / 2, image.height() / 2);
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, int x, int y, int w, int h) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setGeometry(x, y, w, h);
  // Auto-default is off, so focusing a button does not make it the Enter target. ShowPage sets the
  // default on the page's main button, and keyPressEvent routes Enter to that button.
  button->setAutoDefault(false);
  QFont font = button->font();
  font.setBold(true);
  button->setFont(font);
  return button;
}

QString TermsHtml(const char* key, const char16_t* button) {
  // The button's own label is spliced into the default sentence, so the sentence names the button
  // the page shows. The TERMS and PRIVACY targets reach LinkActivated, which passes them to
  // OpenAccountLink.
  return LineBreaksToHtml(Translated(
      key, WideString(u"By clicking \"") + button +
               u"\" you agree to the <a href=\"TERMS\">Terms of Use</a> and the <a href=\"PRIVACY\">Privacy Policy</a>."));
}

}  // namespace

// ---- TInitBackupDlg ------------------------------------------------------------------------

TInitBackupDlg::TInitBackupDlg(QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("InitBackupDlg"));
  setWindowTitle(WindowTitle(QStringLiteral("Initial backup")));
  setFixedSize(kClientWidth, kClientHeight);
  // Uses the same picture as the sign-up dialog, and the palette follows the picture's centre
  // colour.
  background_ = SetupPicture("INITBACKUP", kClientWidth, kClientHeight);
  KeepLightPalette(this, PictureColour(background_));
  // A copy of the palette with the dark notice colour. Only the title and the two small notes get
  // it.
  QPalette text = palette();
  text.setColor(QPalette::WindowText, kNoticeColour);
  QLabel* title = PlacedLabel(this, "LabelTitle", QStringLiteral("Initial Backup has been Started"), 32, 16, 312, 26);
  QFont big = title->font();
  // 20 pixels in the original face; this one is wider, and the logo sits at 349.
  big.setPixelSize(18);
  title->setFont(big);
  title->setPalette(text);
  QLabel* data = PlacedLabel(this, "LabelData", QStringLiteral("%1 will back up the following data:").arg(ToQString(kBrandName)), 32, 56, 300);
  QFont normal = data->font();
  normal.setPixelSize(13);
  data->setFont(normal);
  // The value column runs from x 300 to 462, the same right edge as the tree (37 + 425 = 462), so
  // the total lines up with the tree's size column.
  DataSizeLbl = PlacedLabel(this, "DataSizeLbl", QString(), 300, 56, 162);
  DataSizeLbl->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  QFont bold = normal;
  bold.setBold(true);
  DataSizeLbl->setFont(bold);
  // Not translated, because Bind fills it with SelectedTotalsText.
  SetTag(DataSizeLbl, kTagNoTranslate);

  LibraryTree = new QTreeWidget(this);
  LibraryTree->setObjectName(QStringLiteral("LibraryTree"));
  LibraryTree->setGeometry(37, 81, 425, 101);
  LibraryTree->setColumnCount(3);
  // Hidden, but what a screen reader names the columns by.
  LibraryTree->setHeaderLabels({Translated("FileListName", u"Name"), Translated("LibraryColumnFiles", u"Files"),
                                Translated("FileListSize", u"Size")});
  LibraryTree->header()->hide();
  LibraryTree->setAccessibleName(Translated("FormTabs_LabelBackupFilesHeader", u"Files to be backed up"));
  // The three columns take 245 + 80 + 80 = 405 of the tree's 425 pixels, so no horizontal scroll
  // bar is needed.
  LibraryTree->setColumnWidth(0, 245);
  LibraryTree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The tree is display-only: it takes no selection and no focus, so Tab moves straight to OK.
  LibraryTree->setSelectionMode(QAbstractItemView::NoSelection);
  LibraryTree->setFocusPolicy(Qt::NoFocus);
  LibraryTree->setColumnWidth(1, 80);
  LibraryTree->setColumnWidth(2, 80);
  LibraryTree->setRootIsDecorated(false);
  LibraryTree->setFrameShape(QFrame::NoFrame);
  // The window's picture shows through the tree.
  LibraryTree->setStyleSheet(QStringLiteral("QTreeWidget { background: transparent; } QTreeView::item { height: 20px; }"));
  LibraryTree->viewport()->setAutoFillBackground(false);
  SetTag(LibraryTree, kTagNoTranslate);
  // The binding fills the tree's rows from whatever set Bind later passes.
  binding_ = std::make_unique<TSetupLibraryTree>(*LibraryTree);

  auto* line = new QWidget(this);
  line->setObjectName(QStringLiteral("LineWhite"));
  line->setGeometry(37, 188, 425, 1);
  line->setStyleSheet(QStringLiteral("background: white"));
  QLabel* note = PlacedLabel(this, "LabelNote",
                           QStringLiteral("Remember - it's absolutely normal for your first backup to take some time - even few days. You can continue using your computer while backup is being performed in the background of your computer. "),
                           32, 196, 438, 36);
  QLabel* tray = PlacedLabel(this, "LabelTray",
                           QStringLiteral("To view the status of your backup, double click on the icon in your system tray."), 32, 238, 438);
  // On a desktop without a tray, the tray hint is replaced, and it is tagged so TranslateForm
  // keeps the translated replacement.
  if (!SystemTrayAvailable()) {
    // No icon will be there to double-click: the main window shows the backup instead.
    tray->setText(ToQString(Translate("InitBackupNoTray", u"The %BRAND% window opens in a moment and shows how the backup goes.")));
    SetTag(tray, kTagNoTranslate);
  }
  // Both notes share one small wrapped style, top-left aligned, in the notice colour.
  for (QLabel* small : {note, tray}) {
    QFont font = small->font();
    font.setPixelSize(10);
    small->setFont(font);
    small->setPalette(text);
    small->setWordWrap(true);
    small->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  }
  ButtonOK = new QPushButton(QStringLiteral("OK"), this);
  ButtonOK->setObjectName(QStringLiteral("ButtonOK"));
  ButtonOK->setGeometry(196, 256, 105, 38);
  ButtonOK->setDefault(true);
  ButtonOK->setStyleSheet(QStringLiteral(
      "QPushButton { border: 1px solid #c08000; border-radius: 6px; font-weight: bold;"
      " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffd84a, stop:1 #f0a810); }"
      "QPushButton:hover { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffe680, stop:1 #f5b830); }"
      "QPushButton:pressed { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #f0a810, stop:1 #ffd84a); }"));
  // OK only accepts: the notice changes nothing, and closing it any other way has the same effect.
  connect(ButtonOK, &QPushButton::clicked, this, &QDialog::accept);
  auto* logo = new QLabel(this);
  logo->setObjectName(QStringLiteral("ImageLogo"));
  logo->setGeometry(349, 16, 120, 36);
  logo->setPixmap(SetupPicture("LOGO_PNG", 120, 36));
  // TranslateForm runs after every text is set, skipping the tagged widgets. ScaleDesign comes
  // last, so it scales every placed child.
  TranslateForm(this);
  ScaleDesign(this);
}

TInitBackupDlg::~TInitBackupDlg() = default;

// Sets the display flags on the caller's set itself, and they stay set after the notice closes.
// The rows show the selected items, without check boxes and outside wizard mode.
void TInitBackupDlg::Bind(TLibraries& libraries) {
  libraries.Checkable = false;
  libraries.Wizard = false;
  libraries.ShowSelected = true;
  binding_->Bind(libraries);
  DataSizeLbl->setText(ToQString(SelectedTotalsText(libraries)));
}

void TInitBackupDlg::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  // The picture is stretched over the whole client area before the children paint.
  p.drawPixmap(rect(), background_);
  QDialog::paintEvent(event);
}

void TInitBackupDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // In front once, without taking the focus again afterwards.
  raise();
}

// ---- TSignUpNewDlg -------------------------------------------------------------------------

class TSignUpNewDlg::TFinishSteps : public TSignUpFinishSteps {
 public:
  // Holds a reference to the dialog; RunAccount creates it on its stack for the span of the
  // FinishSignUpSetUp call.
  explicit TFinishSteps(TSignUpNewDlg& dialog) : d_(dialog) {}
  void HideDialog() override { d_.hide(); }
  void ShowInitialBackupNotice() override {
    // Nothing is shown without a main form or while the dialog is terminating. Otherwise the
    // notice runs modally over the main form's libraries, and ReleaseMainSelection follows only
    // after the notice closes.
    if (!d_.main_ || d_.Terminating()) return;
    TInitBackupDlg notice;
    notice.Bind(d_.main_->Libraries());
    notice.exec();
    ReleaseMainSelection(*d_.main_);
  }
  // Accepting ends the dialog's modal exec with success.
  void CloseDialog() override { d_.accept(); }

 private:
  TSignUpNewDlg& d_;
};

TSignUpNewDlg::TSignUpNewDlg(TMutex& instanceLock, const TCommandLine& line, TFormMain* main, bool thankYouPage,
                             QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      lock_(instanceLock),
      line_(line),
      main_(main) {
  setObjectName(QStringLiteral("SignUpNewDlg"));
  setWindowTitle(WindowTitle(QStringLiteral("Sign Up")));
  setFixedSize(kClientWidth, kClientHeight);
  background_ = SetupPicture("INITBACKUP", kClientWidth, kClientHeight);
  KeepLightPalette(this, PictureColour(background_));
  pages_ = new QStackedWidget(this);
  pages_->setObjectName(QStringLiteral("Pages"));
  pages_->setGeometry(0, 0, kClientWidth, kClientHeight);
  // The pages are added in the order of kPageSignUp, kPageLogin and kPageThankYou, because
  // ShowPage uses the page value as the stack index.
  pages_->addWidget(BuildSignUpPage());
  pages_->addWidget(BuildLoginPage());
  pages_->addWidget(BuildThankYouPage());
  // Created after the pages, so it stacks above them at y 330 on every page; ShowPage hides it on
  // the thank-you page.
  ServiceLine = new TServiceLine(this);
  ServiceLine->setGeometry(20, 330, kClientWidth - 40, 22);
  ServiceLine->setAlignment(Qt::AlignCenter);
  TranslateForm(this);
  ScaleDesign(this);
  // The thank-you page opens only when asked for; otherwise the dialog starts on the sign-up page.
  ShowPage(thankYouPage ? kPageThankYou : kPageSignUp);
}

TSignUpNewDlg::~TSignUpNewDlg() { closing_ = true; }

QWidget* TSignUpNewDlg::BuildSignUpPage() {
  auto* page = new QWidget();
  page->setObjectName(QStringLiteral("PageSignUp"));
  MakeCentred(page, "LabelSecure", QStringLiteral("Secure Data Backup - Your Data Matters"), 50, 30, 20, true);
  QLabel* label = PlacedLabel(page, "LabelSignUpEmail", QStringLiteral("Your Email Address:"), 0, 150, 200, 22);
  EditSignUpEmail = new QLineEdit(page);
  EditSignUpEmail->setObjectName(QStringLiteral("EditSignUpEmail"));
  label->setBuddy(EditSignUpEmail);
  EditSignUpEmail->setAccessibleName(Translated("SignUpNewDlg_EmailName", u"Your e-mail address"));
  // The label and the edit centred as a pair, 14 pixels apart.
  label->adjustSize();
  // Worked example: with a label 130 pixels wide, left = (497 - (130 + 14 + 220)) / 2 = 66, and
  // the edit starts at 66 + 130 + 14 = 210.
  const int editWidth = 220;
  const int left = (kClientWidth - (label->width() + 14 + editWidth)) / 2;
  label->move(left, 152);
  EditSignUpEmail->setGeometry(left + label->width() + 14, 149, editWidth, 23);
  // Centred: (497 - 180) / 2 = 158.
  ButtonStart = MakeButton(page, "ButtonStart", QStringLiteral("Start Backup Now"), (kClientWidth - 180) / 2, 200, 180, 38);
  connect(ButtonStart, &QPushButton::clicked, this, [this] { StartBackupClicked(); });
  QLabel* terms = MakeRich(page, "LabelSignUpTerms", TermsHtml("SignUpNewAgreement", u"Start Backup Now"), 60, 260, kClientWidth - 120, 36);
  terms->setAlignment(Qt::AlignCenter);
  connect(terms, &QLabel::linkActivated, this, [this](const QString& t) { LinkActivated(t); });
  return page;
}

QWidget* TSignUpNewDlg::BuildLoginPage() {
  auto* page = new QWidget();
  page->setObjectName(QStringLiteral("PageLogin"));
  MakeCentred(page, "LabelLoginInfo", Translated("SignUpNewDlg_LabelLoginInfo", u"Enter your %BRAND% login information:"),
              40, 30, 17, true)->setProperty(kTagProperty, kTagNoTranslate);
  QLabel* email = PlacedLabel(page, "LabelLoginEmail", QStringLiteral("Your Email Address:"), 100, 92, 297);
  EditLoginEmail = PlacedEdit(page, "EditLoginEmail", 100, 110, 297, 23, false);
  QLabel* password = PlacedLabel(page, "LabelLoginPassword", QStringLiteral("Password:"), 100, 142, 297);
  EditLoginPassword = PlacedEdit(page, "EditLoginPassword", 100, 160, 297, 23, true);
  email->setBuddy(EditLoginEmail);
  password->setBuddy(EditLoginPassword);
  EditLoginEmail->setAccessibleName(Translated("SignUpNewDlg_EmailName", u"Your e-mail address"));
  EditLoginPassword->setAccessibleName(Translated("SignUpNewDlg_PasswordName", u"Password"));
  // Right-aligned under the password edit.
  QLabel* forgot = MakeLink(page, "LabelForgot", QStringLiteral("FORGOT"),
                            Translated("SignUpNewDlg_LabelForgot", u"Forgot Password"), 100, 186, 297,
                            Qt::AlignRight | Qt::AlignVCenter);
  connect(forgot, &QLabel::linkActivated, this, [this](const QString& t) { LinkActivated(t); });
  ButtonLogIn = MakeButton(page, "ButtonLogIn", QStringLiteral("Log In"), (kClientWidth - 140) / 2, 216, 140, 36);
  connect(ButtonLogIn, &QPushButton::clicked, this, [this] { LogInClicked(); });
  QLabel* back = MakeLink(page, "LabelBack", QStringLiteral("BACK"), Translated("SignUpNewDlg_LabelBack", u"Back to Sign Up"),
                          100, 262, 297, Qt::AlignCenter);
  connect(back, &QLabel::linkActivated, this, [this](const QString& t) { LinkActivated(t); });
  QLabel* terms = MakeRich(page, "LabelLoginTerms",
                           LinkHtml(QStringLiteral("TERMS"), Translated("SignUpNewDlg_LabelTerms", u"Terms of Use")) +
                               QStringLiteral(" | ") +
                               LinkHtml(QStringLiteral("PRIVACY"), Translated("SignUpNewDlg_LabelPrivacy", u"Privacy Policy")),
                           100, 300, 297, 18);
  terms->setAlignment(Qt::AlignCenter);
  connect(terms, &QLabel::linkActivated, this, [this](const QString& t) { LinkActivated(t); });
  return page;
}

QWidget* TSignUpNewDlg::BuildThankYouPage() {
  auto* page = new QWidget();
  page->setObjectName(QStringLiteral("PageThankYou"));
  MakeCentred(page, "LabelOneMoreStep", QStringLiteral("JUST ONE MORE STEP TO SECURE YOUR PHOTOS AND DOCUMENTS"), 36, 48, 17, true);
  MakeCentred(page, "LabelThankYou", Translated("SignUpNewDlg_LabelThankYou", u"Thank you for installing %BRAND%."), 110, 22, 14, false)
      ->setProperty(kTagProperty, kTagNoTranslate);
  MakeCentred(page, "LabelInitiate", QStringLiteral("To initiate backup of your important data,"), 140, 22, 14, false);
  MakeCentred(page, "LabelPressContinue", QStringLiteral("please press the \"Continue\" button below."), 162, 22, 14, false);
  ButtonContinue = MakeButton(page, "ButtonContinue", QStringLiteral("Continue"), (kClientWidth - 160) / 2, 210, 160, 38);
  // Continue records its usage event and moves on to the sign-up page.
  connect(ButtonContinue, &QPushButton::clicked, this, [this] {
    CountUsageEvent(PageCode(), loginusage::kNext);
    ShowPage(kPageSignUp);
  });
  CheckDontShow = new QCheckBox(QStringLiteral("Don't show again"), page);
  CheckDontShow->setObjectName(QStringLiteral("CheckDontShow"));
  CheckDontShow->setGeometry(20, 326, 200, 20);
  // Each toggle writes "1" or "0" for the current user at once, so unticking the box undoes it.
  connect(CheckDontShow, &QCheckBox::toggled, this, [this](bool on) {
    CountUsageEvent(PageCode(), loginusage::kDontShowAgain);
    WriteText(THive::CurrentUser, kAppKey, regname::kSkipThankYou, on ? "1" : "0");
  });
  return page;
}

// The default branch covers the sign-up page and any other value.
const char* TSignUpNewDlg::PageCode() const {
  switch (page_) {
    case kPageLogin: return loginusage::kNewLogin;
    case kPageThankYou: return loginusage::kNewThankYou;
    default: return loginusage::kNewSignUp;
  }
}

bool TSignUpNewDlg::Terminating() const {
  // Any one of three things counts: this dialog is closing or destroyed, the main form is
  // terminating, or the application is shutting down.
  return closing_ || (main_ && main_->Terminating()) || QCoreApplication::closingDown();
}

void TSignUpNewDlg::ShowPage(int page) {
  // An out-of-range page is ignored, and the current page stays as it was.
  if (page < kPageSignUp || page > kPageThankYou) return;
  page_ = page;
  pages_->setCurrentIndex(page);
  CountUsageVisit(PageCode());
  QPushButton* main = MainButton();
  main->setDefault(true);  // drawn as the button Enter presses
  // On the login page, the email edit gets the focus when it is empty, and the password edit
  // otherwise. After the duplicate-email path fills in the address, for example, the focus lands
  // on the password.
  QWidget* focus = page == kPageSignUp  ? static_cast<QWidget*>(EditSignUpEmail)
                   : page == kPageLogin ? static_cast<QWidget*>(EditLoginEmail->text().isEmpty() ? EditLoginEmail : EditLoginPassword)
                                        : static_cast<QWidget*>(ButtonContinue);
  focus->setFocus();
  // The service is asked for on the pages that reach it, not on the thank-you page.
  ServiceLine->setVisible(page != kPageThankYou);
  // Only once the dialog is shown; before that, showEvent asks instead.
  if (isVisible()) AskServiceFirstOnce();
}

QPushButton* TSignUpNewDlg::MainButton() const {
  return page_ == kPageSignUp ? ButtonStart : page_ == kPageLogin ? ButtonLogIn : ButtonContinue;
}

void TSignUpNewDlg::AskServiceFirstOnce() {
  // Runs at most once per dialog. The thank-you page does not use up the question, so moving on
  // from it to the sign-up page still asks.
  if (service_asked_ || page_ == kPageThankYou || !ServiceAddressAskedFirst()) return;
  service_asked_ = true;
  // From the event loop: the page is drawn first, then the question comes over it.
  QMetaObject::invokeMethod(this, [this] {
    // Checked again, because the dialog may be hidden or closing by the time the queued call runs.
    if (isVisible() && !Terminating()) ServiceLine->AskAddress();
  }, Qt::QueuedConnection);
}

void TSignUpNewDlg::Warn(const WideString& text) {
  // When a warn_ hook is set, it replaces the message box.
  if (warn_) {
    warn_(text);
    return;
  }
  QMessageBox::warning(this, ToQString(kBrandName), ToQString(text));
}

void TSignUpNewDlg::LinkActivated(const QString& target) {
  // Any target that OpenAccountLink handles ends here. BACK is the only one handled locally;
  // anything else is ignored.
  if (OpenAccountLink(target)) return;
  if (target == QLatin1String("BACK")) {
    CountUsageEvent(PageCode(), loginusage::kBack);
    ShowPage(kPageSignUp);
  }
}

void TSignUpNewDlg::keyPressEvent(QKeyEvent* event) {
  // Enter clicks the page's main button only while that button is enabled, so Enter does nothing
  // while a call has Start or Log In disabled. The key is not passed on to QDialog.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    QPushButton* button = MainButton();
    if (button->isEnabled()) button->click();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TSignUpNewDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Brought to the front and activated on each show, and then the service question is offered.
  raise();
  activateWindow();
  AskServiceFirstOnce();
}

void TSignUpNewDlg::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.drawPixmap(rect(), background_);
  QDialog::paintEvent(event);
}

void TSignUpNewDlg::closeEvent(QCloseEvent* event) {
  if (busy_) {
    // A running call ends first; the close then goes through.
    closing_ = true;
  }
  // The close is counted against whichever page is showing.
  CountUsageEvent(PageCode(), loginusage::kClosed);
  QDialog::closeEvent(event);
}

void TSignUpNewDlg::StartBackupClicked() {
  // Ignored while an account call is running.
  if (busy_) return;
  CountUsageEvent(PageCode(), loginusage::kStart);
  // Disabled during the check and the call. Re-enabled only if the dialog is not terminating,
  // since it may be gone or closing by then.
  EditSignUpEmail->setEnabled(false);
  ButtonStart->setEnabled(false);
  const WideString email = TrimBlanks(ToWide(EditSignUpEmail->text()));
  if (!IsValidEmailAddress(email)) {
    Warn(Translate("SignUpInvalidLogin", u"Please fill in a valid email address."));
  } else {
    // Sign-up uses a generated password; an empty result means none could be made, and the general
    // error is shown.
    const WideString password = NewAccountPassword();
    if (password.empty()) {
      Warn(Translate("AuthCommon", u"An error occurred while logging in. Please try again later."));
    } else {
      RunAccount(true, email, password);
    }
  }
  // The widgets are not touched if the dialog closed during the call.
  if (Terminating()) return;
  EditSignUpEmail->setEnabled(true);
  ButtonStart->setEnabled(true);
}

void TSignUpNewDlg::LogInClicked() {
  if (busy_) return;
  CountUsageEvent(PageCode(), loginusage::kLogIn);
  const WideString email = TrimBlanks(ToWide(EditLoginEmail->text()));
  if (!IsValidEmailAddress(email)) {
    Warn(Translate("SignUpInvalidLogin", u"Please fill in a valid email address."));
    return;
  }
  ButtonLogIn->setEnabled(false);
  // The password is trimmed like the email; an empty password is still sent.
  RunAccount(false, email, TrimBlanks(ToWide(EditLoginPassword->text())));
  if (Terminating()) return;
  ButtonLogIn->setEnabled(true);
}

void TSignUpNewDlg::RunAccount(bool signUp, const WideString& email, const WideString& password) {
  TLoginRequest request;
  request.Login = email;
  request.Password = password;
  request.Remember = true;
  request.LowPriority = true;
  request.Newsletter = true;
  request.SignUp = signUp;
  request.Wizard = true;
  busy_ = true;
  // Each wait step pumps pending events except user input, and the step stops once Terminating
  // reports true. busy_ stays true throughout, so a close during the call sets closing_.
  const TAccountOutcome outcome = RunAccountStep(
      BWServer(), request, true, [] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); },
      [this] { return Terminating(); });
  busy_ = false;
  // A stopped step or a closing dialog ends here, with no warning and no page change.
  if (outcome.Step == TAccountStep::Stopped || Terminating()) return;
  switch (outcome.Step) {
    case TAccountStep::LoginFailed:
      // A duplicate email moves to the login page with the address filled in and the password
      // cleared, so the user can log in to the existing account.
      if (EqualsNoCase(outcome.Login.Status, "DuplicateEmail")) {
        CountUsageEvent(PageCode(), loginusage::kDuplicateEmail);
        Warn(Translate("SignUpDuplicateEmailWiz", u"Account with specified email address already exists."));
        EditLoginEmail->setText(ToQString(email));
        EditLoginPassword->clear();
        ShowPage(kPageLogin);
      } else {
        Warn(PlainMessageText(outcome.ErrorText.empty()
                                  ? Translate("AuthCommon", u"An error occurred while logging in. Please try again later.")
                                  : outcome.ErrorText));
      }
      return;
    case TAccountStep::SetFailed:
    case TAccountStep::ContentsFailed:
      Warn(PlainMessageText(outcome.ErrorText));
      return;
    // The set already holds files: the set-up hand-over is skipped and the dialog closes as
    // accepted.
    case TAccountStep::SetHoldsFiles:
      SkipSetUpHandOver(line_);
      accept();
      return;
    case TAccountStep::Ready:
    case TAccountStep::Stopped:
      break;
  }
  // Only the Ready path gets here: the main form's account is refreshed before the set-up is
  // marked done and finished.
  if (main_) main_->RefreshAccount();
  PrepareInitialBackup();
  if (Terminating()) return;
  TFinishSteps steps(*this);
  FinishSignUpSetUp(lock_, line_, steps);
}

void TSignUpNewDlg::PrepareInitialBackup() {
  // Marked done before the wait, so the set-up counts as done even if the wait ends early.
  MarkSetUpDone();
  // Returns at once without a main form or when its scan has already finished.
  if (!main_ || main_->ScanDone()) return;
  // The dialog is disabled while the wait form shows, so its buttons cannot start another call.
  // The wait form is raised on each poll, and activated only while the dialog is the active
  // window, so it does not pull the focus from another application.
  setEnabled(false);
  TSmallWaitForm wait(this);
  wait.show();
  try {
    PumpUntil(
        [this, &wait] {
          if (main_->ScanDone()) return true;
          wait.raise();
          if (isActiveWindow()) wait.activateWindow();
          return false;
        },
        [this] { return Terminating(); }, kWaitStepMs);
  } catch (...) {
    LogCaught("scan wait");
  }
  setEnabled(true);
  activateWindow();
}
