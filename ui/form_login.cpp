/*
 * Implements the login and sign-up form, the login reminder and credential prompt dialogs, the
 * service-address dialog with its status line, and the entry functions that open the login form.
 * TFormLogin builds two overlapping pages in the client panel. ShowPage switches between them,
 * relabelling and repositioning the main button and rebuilding the tab order each time.
 * MainButtonClicked checks sign-up input locally, then runs the account step against the session
 * while a pump keeps the window painted and holds user input back. Terminating ends that wait once
 * the form closes or the program stops. Service messages become limited HTML through
 * ServiceMessageHtml before they are shown.
 */
#include "ui/form_login.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <vector>

#include "core/dispatcher.h"
#include "core/log.h"
#include "core/message_box.h"
#include "core/settings.h"
#include "core/translate.h"
#include "server/login_threads.h"
#include "startup/service_address.h"
#include "ui/accessible.h"
#include "ui/qt_text.h"
#include "ui/qt_widgets.h"
#include "ui/translate_form.h"

namespace {

constexpr int kMainButtonLoginWidth = 86;
constexpr int kMainButtonSignUpWidth = 100;
const QColor kErrorColour(0xd0, 0x00, 0x00);

// The error colour as it reads on `widget`'s background (lightened on a dark page).
QString ErrorColourOn(const QWidget* widget) {
  // ReadableOn adjusts the fixed error colour for the widget's background, and the result is used
  // as a colour name in a style sheet.
  return ReadableOn(kErrorColour, widget->palette().color(widget->backgroundRole())).name();
}

QLabel* MakeHeading(QWidget* parent, const char* name, const QString& text, int x, int y, int w) {
  QLabel* label = PlacedLabel(parent, name, text, x, y, w, 20);
  QFont font = label->font();
  font.setBold(true);
  font.setPixelSize(13);
  label->setFont(font);
  return label;
}

QLabel* MakeLink(QWidget* parent, const char* name, const QString& target, const QString& text, int x, int y, int w) {
  auto* link = new TLinkLabel(target, text, parent);
  link->setObjectName(QLatin1String(name));
  link->setGeometry(x, y, w, 18);
  SetTag(link, kTagNoTranslate);
  return link;
}

// A field's label names it for assistive tools, and its mnemonic (if any) focuses it.
void NameField(QLabel* label, QWidget* field) {
  label->setBuddy(field);
  QString name = label->text();
  name.remove(QLatin1Char('&'));
  // Example: "&Password:" gives the accessible name "Password".
  if (name.endsWith(QLatin1Char(':'))) name.chop(1);
  field->setAccessibleName(name);
}

// A few lines set by code from a looked-up text, from the top left of their box.
QLabel* MakeNote(QWidget* parent, const char* name, const QString& text, int x, int y, int w, int h) {
  QLabel* label = PlacedLabel(parent, name, text, x, y, w, h);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The text is set by code, so the label is tagged to keep the form translation off it.
  SetTag(label, kTagNoTranslate);
  return label;
}

// Where a page says what is wrong: empty until then, in the error colour.
QLabel* MakeError(QWidget* parent, const char* name, int x, int y, int w, int h) {
  QLabel* label = MakeNote(parent, name, QString(), x, y, w, h);
  // The colour is worked out once, from the label's background at creation, and the style sheet
  // keeps that fixed value.
  label->setStyleSheet(QStringLiteral("color: %1").arg(ErrorColourOn(label)));
  return label;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, int x, int y, bool masked) {
  return PlacedEdit(parent, name, x, y, 230, 21, masked);
}

void Beep() { QApplication::beep(); }

}  // namespace

// Every character is escaped except recognised tags. The br variants become <br>, an <a> or <a
// ...> opens a link to FORGOT, and a matching </a> closes it; any other tag is dropped. Example:
// "Bad <b>password</b>, <a href=x>reset</a>" gives "Bad password, <a href="FORGOT">reset</a>" with
// hasLink set to true.
QString ServiceMessageHtml(const WideString& text, bool* hasLink) {
  QString out;
  bool link = false;
  bool open = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'<') {
      out += QString(QChar(text[i])).toHtmlEscaped();
      continue;
    }
    const size_t close = text.find(u'>', i);
    // A '<' with no later '>' is kept as the escaped text "&lt;" and scanning goes on.
    if (close == WideString::npos) {
      out += QStringLiteral("&lt;");
      continue;
    }
    const QString tag = ToQString(text.substr(i + 1, close - i - 1)).trimmed().toLower();
    if (tag == QLatin1String("br") || tag == QLatin1String("br/") || tag == QLatin1String("br /")) {
      out += QStringLiteral("<br>");
    } else if ((tag == QLatin1String("a") || tag.startsWith(QLatin1String("a "))) && !open) {
      // Whatever address the service named, the link leads only to our password page.
      out += QStringLiteral("<a href=\"FORGOT\">");
      open = link = true;
    } else if (tag == QLatin1String("/a") && open) {
      out += QStringLiteral("</a>");
      open = false;
    }
    // Jumps to the '>', and the loop's ++i then resumes just after it.
    i = close;
  }
  // Closes a link the message left open so the HTML stays balanced.
  if (open) out += QStringLiteral("</a>");
  if (hasLink) *hasLink = link;
  return out;
}

// Returns true once done() holds, or false if stop() or application shutdown came first. done is
// checked before every wait, so a condition that already holds returns without pumping. stop may
// be empty.
bool PumpUntil(const std::function<bool()>& done, const std::function<bool()>& stop, int stepMs) {
  while (!done()) {
    if ((stop && stop()) || QCoreApplication::closingDown()) return false;
    PumpOrSleep(std::chrono::milliseconds(stepMs));
    // Paint and run timers (the main window's event poll sees "BWStopMain"); what the user
    // does meanwhile waits, so no handler of these windows runs inside the wait.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  return true;
}

// ---- TFormLogin --------------------------------------------------------------------------

TFormLogin::TFormLogin(QWidget* parent, TLoginWizardHost* wizard, bool bundle)
    : TFormSetup(parent, bundle), wizard_(wizard) {
  setObjectName(QStringLiteral("FormLogin"));
  setWindowTitle(WindowTitle(QStringLiteral("Log In")));
  Build();
  TranslateForm(this);
  if (!wizard_) {
    LabelHeader->setText(Translated("LoginHeader", u"%BRAND% - ultimate data protection"));
    LabelDesc->setText(Translated(
        "LoginDesc", u"%BRAND% will automatically back up all your data so that you never have to worry about losing an important piece of information or a priceless memory."));
  } else {
    LabelHeader->setText(Translated("LoginHeader", u"%BRAND% - ultimate data protection"));
    LabelDesc->setText(Translated(
        "LoginDesc", u"%BRAND% will automatically back up all your data so that you never have to worry about losing an important piece of information or a priceless memory."));
  }
  const TBWSettings& settings = Settings();
  // Without a wizard the form always opens on the login page. The settings pick the first page
  // only inside the wizard.
  int first = kPageLogin;
  // The page the set-up starts on: the sign-up page unless the login page was asked for.
  if (wizard_ && (settings.ShowSignup || !settings.ShowLogin)) first = kPageSignUp;
  ShowPage(first);
  FinishBuild();
}

// Marks the form as closed, so anything polling Terminating sees it has ended.
TFormLogin::~TFormLogin() { closed_ = true; }

void TFormLogin::Build() {
  PageLogin = BuildLoginPage();
  PageSignUp = BuildSignUpPage();
  // Both pages fill the same client panel, and ShowPage keeps exactly one of them visible.
  PageSignUp->hide();
  ServiceLine = new TServiceLine(PanelBar);
  ButtonCancel->setText(Translated("Cancel", u"Cancel"));
  connect(ButtonNext, &QPushButton::clicked, this, [this] { MainButtonClicked(); });
  connect(ButtonCancel, &QPushButton::clicked, this, [this] {
    // In the wizard, Cancel goes to the host. Otherwise it rejects this dialog, which leads to
    // done.
    if (wizard_) {
      wizard_->CancelWizard();
    } else {
      reject();
    }
  });
}

QWidget* TFormLogin::BuildLoginPage() {
  auto* page = new QWidget(PanelClient);
  page->setObjectName(QStringLiteral("PanelLogin"));
  page->setGeometry(0, 0, PanelClient->width(), PanelClient->height());
  MakeHeading(page, "LabelLogInTitle", QStringLiteral("Log In"), 20, 8, 240);
  PlacedLabel(page, "LabelLogInDesc", QStringLiteral("Enter your account information."), 20, 30, 250);
  QLabel* login = PlacedLabel(page, "LabelLogin", Translated("FormLogin_LabelLogin", u"Your %BRAND% Login:"), 20, 54, 250);
  EditLogin = MakeEdit(page, "EditLogin", 20, 72, false);
  QLabel* password = PlacedLabel(page, "LabelPassword", QStringLiteral("Your Password:"), 20, 98, 250);
  EditPassword = MakeEdit(page, "EditPassword", 20, 116, true);
  NameField(login, EditLogin);
  NameField(password, EditPassword);
  // Height 44 leaves room for a few wrapped lines. The FORGOT link that ServiceMessageHtml may put
  // in an error goes to LinkActivated.
  LabelLoginError = MakeError(page, "LabelLoginError", 20, 141, 250, 44);
  connect(LabelLoginError, &QLabel::linkActivated, this, [this](const QString& t) { LinkActivated(t); });
  LabelForgot = MakeLink(page, "LabelForgot", QStringLiteral("FORGOT"),
                         Translated("FormLogin_LabelForgot", u"Forgot Password..."), 20, 188, 200);
  LabelTerms = MakeLink(page, "LabelTerms", QStringLiteral("TERMS"),
                        Translated("FormLogin_LabelTerms", u"Terms of Use"), 20, 214, 90);
  LabelPrivacy = MakeLink(page, "LabelPrivacy", QStringLiteral("PRIVACY"),
                          Translated("FormLogin_LabelPrivacy", u"Privacy Policy"), 112, 214, 110);
  for (QLabel* link : {LabelForgot, LabelTerms, LabelPrivacy}) {
    connect(link, &QLabel::linkActivated, this, [this](const QString& t) { LinkActivated(t); });
  }

  auto* line = new QFrame(page);
  line->setObjectName(QStringLiteral("BevelLogin"));
  line->setFrameShape(QFrame::VLine);
  line->setFrameShadow(QFrame::Sunken);
  line->setGeometry(282, 10, 2, 220);
  MakeHeading(page, "LabelSignUpTitle", QStringLiteral("Sign Up"), 300, 8, 200);
  MakeNote(page, "LabelSignUpDesc", Translated("FormLogin_LabelSignUpDesc",
                                               u"If you do not have a %BRAND% account yet, create one here:"), 300, 30, 205, 36);
  ButtonCreateAccount = new QPushButton(QStringLiteral("Create Account"), page);
  ButtonCreateAccount->setObjectName(QStringLiteral("ButtonCreateAccount"));
  ButtonCreateAccount->setGeometry(300, 72, 120, 25);
  connect(ButtonCreateAccount, &QPushButton::clicked, this, [this] {
    CountUsageEvent(PageCode(), loginusage::kCreateAccount);
    // The typed login is carried over as the email. Switching the page then clears errors and
    // counts a visit.
    EditEmail->setText(EditLogin->text());
    ShowPage(kPageSignUp);
  });
  // On the login page the main button is enabled only when both fields have text; see
  // UpdateMainButton.
  connect(EditLogin, &QLineEdit::textChanged, this, [this] { UpdateMainButton(); });
  connect(EditPassword, &QLineEdit::textChanged, this, [this] { UpdateMainButton(); });
  return page;
}

QWidget* TFormLogin::BuildSignUpPage() {
  auto* page = new QWidget(PanelClient);
  page->setObjectName(QStringLiteral("PanelSignUp"));
  page->setGeometry(0, 0, PanelClient->width(), PanelClient->height());
  MakeHeading(page, "LabelSignUpPageTitle", QStringLiteral("Sign Up - Get a FREE Account"), 20, 4, 260);
  LabelEmail = PlacedLabel(page, "LabelEmail", QStringLiteral("Your Email Address:"), 20, 26, 250);
  EditEmail = MakeEdit(page, "EditEmail", 20, 42, false);
  LabelNewPassword = PlacedLabel(page, "LabelNewPassword", QStringLiteral("Password:"), 20, 66, 250);
  EditNewPassword = MakeEdit(page, "EditNewPassword", 20, 82, true);
  LabelConfirm = PlacedLabel(page, "LabelConfirm", QStringLiteral("Confirm Password:"), 20, 106, 250);
  EditConfirm = MakeEdit(page, "EditConfirm", 20, 122, true);
  NameField(LabelEmail, EditEmail);
  NameField(LabelNewPassword, EditNewPassword);
  NameField(LabelConfirm, EditConfirm);
  CheckNewsletter = new QCheckBox(QStringLiteral("Email notifications and newsletters"), page);
  CheckNewsletter->setObjectName(QStringLiteral("CheckNewsletter"));
  CheckNewsletter->setGeometry(20, 147, 260, 18);
  CheckNewsletter->setChecked(true);

  PanelAgree = new QFrame(page);
  PanelAgree->setObjectName(QStringLiteral("PanelAgree"));
  PanelAgree->setGeometry(18, 166, 266, 48);
  PanelAgree->setFrameShape(QFrame::Box);
  // A transparent 1-pixel border keeps the frame the same size when MarkError colours the border.
  PanelAgree->setStyleSheet(QStringLiteral("QFrame#PanelAgree { border: 1px solid transparent; }"));
  CheckAgree = new QCheckBox(PanelAgree);
  CheckAgree->setObjectName(QStringLiteral("CheckAgree"));
  CheckAgree->setGeometry(4, 4, 18, 18);
  LabelAgree = PlacedLabel(PanelAgree, "LabelAgree",
                         LineBreaksToHtml(Translated(
                             "SignUpAgreement",
                             u"By clicking \"Register Now\" I agree to the <a href=\"TERMS\">Terms of Use</a> and the <a href=\"PRIVACY\">Privacy Policy</a>.")),
                         24, 2, 238, 44);
  SetCodeMarkup(LabelAgree);
  ReachLinksByKeyboard(LabelAgree);
  // The box has no text of its own: its name is the sentence beside it.
  CheckAgree->setAccessibleName(QString(LabelAgree->text()).remove(QRegularExpression(QStringLiteral("<[^>]*>"))));
  LabelAgree->setWordWrap(true);
  LabelAgree->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  connect(LabelAgree, &QLabel::linkActivated, this, [this](const QString& t) { LinkActivated(t); });

  LabelSignUpError = MakeError(page, "LabelSignUpError", 20, 216, 264, 30);
  connect(LabelSignUpError, &QLabel::linkActivated, this, [this](const QString& t) { LinkActivated(t); });

  auto* line = new QFrame(page);
  line->setObjectName(QStringLiteral("BevelSignUp"));
  line->setFrameShape(QFrame::VLine);
  line->setFrameShadow(QFrame::Sunken);
  line->setGeometry(290, 10, 2, 220);
  MakeHeading(page, "LabelLogInSide", QStringLiteral("Log In"), 306, 4, 200);
  MakeNote(page, "LabelMember", Translated("FormLogin_LabelMember",
                                           u"Are you already a %BRAND% member?"), 306, 26, 200, 36);
  ButtonLogIn = new QPushButton(QStringLiteral("Log In"), page);
  ButtonLogIn->setObjectName(QStringLiteral("ButtonLogIn"));
  ButtonLogIn->setGeometry(306, 66, 100, 25);
  connect(ButtonLogIn, &QPushButton::clicked, this, [this] {
    CountUsageEvent(PageCode(), loginusage::kLogIn);
    EditLogin->setText(EditEmail->text());
    ShowPage(kPageLogin);
  });
  for (QLineEdit* edit : {EditEmail, EditNewPassword, EditConfirm}) {
    // Editing any sign-up field, or toggling the agreement, clears the shown error and marks.
    // textEdited ignores setText, so the email copied in from the login page does not trigger it.
    connect(edit, &QLineEdit::textEdited, this, [this] {
      LabelSignUpError->clear();
      ClearSignUpMarks();
    });
  }
  connect(CheckAgree, &QCheckBox::toggled, this, [this] {
    LabelSignUpError->clear();
    ClearSignUpMarks();
  });
  return page;
}

const char* TFormLogin::PageCode() const { return LoginPageCode(wizard_ != nullptr, page_ == kPageSignUp); }

// True once the form is closed or destroyed, when the optional terminating_ callback says so, when
// the wizard host is ending, or while the application shuts down. The account step's wait polls
// this.
bool TFormLogin::Terminating() const {
  return closed_ || (terminating_ && terminating_()) || (wizard_ && wizard_->Terminating()) ||
         QCoreApplication::closingDown();
}

void TFormLogin::ShowPage(int page) {
  // Any other value is ignored and the current page stays.
  if (page != kPageLogin && page != kPageSignUp) return;
  page_ = page;
  PageLogin->setVisible(page == kPageLogin);
  PageSignUp->setVisible(page == kPageSignUp);
  ClearErrors();
  CountUsageVisit(PageCode());
  // The button keeps its right edge while its width changes. Example: with the right edge at 500,
  // switching to the sign-up width moves x to 500 minus that new width.
  const int right = ButtonNext->x() + ButtonNext->width();
  if (page == kPageLogin) {
    ButtonNext->setText(wizard_ ? Translated("SetupWizardNext", u"Next >")
                                : Translated("LogIn", u"Log In"));
    ButtonNext->setFixedWidth(Design(kMainButtonLoginWidth));
  } else {
    ButtonNext->setText(Translated("RegisterNow", u"Register Now"));
    ButtonNext->setFixedWidth(Design(kMainButtonSignUpWidth));
  }
  ButtonNext->move(right - ButtonNext->width(), ButtonNext->y());
  PlaceButtons();
  PlaceServiceLine();
  UpdateMainButton();
  // Tab order and focus are rebuilt on every switch because each page shows different fields.
  ApplyTabOrder();
  FocusFirstField();
}

void TFormLogin::ApplyTabOrder() {
  // Tab goes through the page's fields, its main button, its links and other buttons, the
  // service line, then "Cancel".
  const std::vector<QWidget*> order =
      page_ == kPageLogin
          ? std::vector<QWidget*>{EditLogin, EditPassword, ButtonNext, LabelLoginError, LabelForgot, LabelTerms,
                                  LabelPrivacy, ButtonCreateAccount, ServiceLine, ButtonCancel}
          : std::vector<QWidget*>{EditEmail, EditNewPassword, EditConfirm, CheckNewsletter, CheckAgree, LabelAgree,
                                  LabelSignUpError, ButtonNext, ButtonLogIn, ServiceLine, ButtonCancel};
  // setTabOrder is applied to each neighbouring pair, giving the chain a→b, b→c and so on.
  for (size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

// On the login page focus goes to the password when a login is already filled in, for example by
// SetCredentials.
void TFormLogin::FocusFirstField() {
  (page_ == kPageLogin ? (EditLogin->text().isEmpty() ? EditLogin : EditPassword) : EditEmail)->setFocus();
}

void TFormLogin::PlaceServiceLine() {
  // Between the bar's buttons, whichever side "Cancel" is on.
  const int gap = Design(12);
  const QRect cancel = ButtonCancel->geometry();
  const QRect next = ButtonNext->geometry();
  // If Cancel lies left of the main button, the line starts right of Cancel plus the gap;
  // otherwise it starts at a fixed inset. std::max keeps the width at 0 when the buttons leave no
  // room.
  const int left = cancel.right() < next.left() ? cancel.right() + 1 + gap : Design(16);
  const int right = next.left() - gap;
  ServiceLine->setGeometry(left, Design(4), std::max(0, right - left), PanelBar->height() - Design(8));
}

void TFormLogin::SetCredentials(const WideString& login, const WideString& password) {
  EditLogin->setText(ToQString(login));
  EditPassword->setText(ToQString(password));
  UpdateMainButton();
}

void TFormLogin::ShowError(const WideString& text) {
  bool link = false;
  const QString html = ServiceMessageHtml(text, &link);
  // The error goes to whichever page is showing.
  QLabel* label = page_ == kPageSignUp ? LabelSignUpError : LabelLoginError;
  // A plain label unless the message offers the password page.
  label->setTextFormat(link ? Qt::RichText : Qt::PlainText);
  label->setText(link ? html : ToQString(PlainMessageText(text)));
}

WideString TFormLogin::ErrorShown() const {
  const QLabel* label = page_ == kPageSignUp ? LabelSignUpError : LabelLoginError;
  // Rich text is stripped of its tags so callers compare plain wording.
  return ToWide(label->textFormat() == Qt::RichText ? QString(label->text()).remove(QRegularExpression(QStringLiteral("<[^>]*>"))) : label->text());
}

void TFormLogin::UpdateMainButton() {
  // The button stays disabled while a request runs. SetInputsEnabled calls this again once the
  // request ends.
  if (running_) return;
  // On the sign-up page the button is always enabled, because the checks there run on click
  // through ValidateSignUp.
  ButtonNext->setEnabled(page_ != kPageLogin || (!EditLogin->text().isEmpty() && !EditPassword->text().isEmpty()));
}

void TFormLogin::ClearErrors() {
  LabelLoginError->clear();
  LabelSignUpError->clear();
  ClearSignUpMarks();
}

void TFormLogin::ClearSignUpMarks() {
  for (QLabel* label : {LabelEmail, LabelNewPassword, LabelConfirm}) label->setStyleSheet(QString());
  PanelAgree->setStyleSheet(QStringLiteral("QFrame#PanelAgree { border: 1px solid transparent; }"));
}

void TFormLogin::MarkError(QWidget* field) {
  if (field == PanelAgree) {
    PanelAgree->setStyleSheet(QStringLiteral("QFrame#PanelAgree { border: 1px solid %1; }").arg(ErrorColourOn(PanelAgree)));
  } else {
    field->setStyleSheet(QStringLiteral("color: %1").arg(ErrorColourOn(field)));
  }
}

void TFormLogin::SetInputsEnabled(bool enabled) {
  for (QWidget* w : std::initializer_list<QWidget*>{EditLogin, EditPassword, ButtonCreateAccount, EditEmail,
                                                     EditNewPassword, EditConfirm, CheckNewsletter, CheckAgree,
                                                     ButtonLogIn, ButtonNext}) {
    w->setEnabled(enabled);
  }
  // Enabling defers to UpdateMainButton, so an empty login field still leaves the main button off.
  if (enabled) UpdateMainButton();
}

void TFormLogin::LinkActivated(const QString& target) { OpenAccountLink(target); }

void TFormLogin::MainButtonClicked() {
  // Ignores a second click or an Enter press while a request runs or while the button is disabled.
  if (running_ || !ButtonNext->isEnabled()) return;
  CountUsageEvent(PageCode(), loginusage::kNext);
  const bool signUp = page_ == kPageSignUp;
  if (signUp) {
    ClearSignUpMarks();
    const TSignUpCheck check = ValidateSignUp(ToWide(EditEmail->text()), ToWide(EditNewPassword->text()),
                                              ToWide(EditConfirm->text()), CheckAgree->isChecked());
    // ValidateSignUp reports the first field that fails. Any field other than the three text
    // fields marks the agreement frame. The message is shown as plain text and no request is sent.
    if (check.Field != TSignUpField::None) {
      switch (check.Field) {
        case TSignUpField::Email: MarkError(LabelEmail); break;
        case TSignUpField::Password: MarkError(LabelNewPassword); break;
        case TSignUpField::Confirm: MarkError(LabelConfirm); break;
        default: MarkError(PanelAgree); break;
      }
      LabelSignUpError->setTextFormat(Qt::PlainText);
      LabelSignUpError->setText(ToQString(check.Message));
      Beep();
      return;
    }
  }
  TLoginRequest request;
  request.Login = ToWide(signUp ? EditEmail->text() : EditLogin->text());
  // Only the password is trimmed, and the login is sent as typed.
  request.Password = TrimBlanks(ToWide(signUp ? EditNewPassword->text() : EditPassword->text()));
  request.Remember = true;
  request.LowPriority = true;
  request.Newsletter = signUp && CheckNewsletter->isChecked();
  request.SignUp = signUp;

  running_ = true;
  SetInputsEnabled(false);
  // Uses the form's own session when one is set, otherwise the global one.
  TBWServer& session = session_ ? *session_ : BWServer();
  auto stop = [this] { return Terminating(); };
  // The pump paints the window and runs timers but holds back user input, so no click reaches this
  // form while RunAccountStep waits.
  auto pump = [] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); };
  const TAccountOutcome outcome = RunAccountStep(session, request, wizard_ != nullptr, pump, stop);
  if (outcome.Step == TAccountStep::Stopped || Terminating()) return;  // touch nothing more
  // running_ must be cleared before inputs are enabled again, because UpdateMainButton does
  // nothing while it is set.
  running_ = false;
  SetInputsEnabled(true);
  if (!outcome.ErrorText.empty()) {
    ShowError(outcome.ErrorText);
    Beep();
  }
  // Only Ready and SetHoldsFiles finish the page. Any other step leaves the form open for another
  // try.
  if (outcome.Step != TAccountStep::Ready && outcome.Step != TAccountStep::SetHoldsFiles) return;
  // Outside the wizard both outcomes accept the dialog; inside the wizard, the host is told which
  // of the two it was.
  if (!wizard_) {
    accept();
  } else if (outcome.Step == TAccountStep::Ready) {
    wizard_->LoginDone();
  } else {
    wizard_->SetAlreadyHoldsFiles();
  }
}

void TFormLogin::done(int result) {
  // An Accepted result counts as closed-OK, and anything else counts as closed-cancel.
  CountUsageEvent(PageCode(), result == QDialog::Accepted ? loginusage::kClosedOK : loginusage::kClosedCancel);
  // A scheduled run's user may ask not to be asked again for a while.
  if (!wizard_ && result != QDialog::Accepted && RunSwitch() == "/SCHEDULED_BACKUP") {
    // The reminder dialog runs modally inside done, before the login form closes, so the reminder
    // choice is stored first.
    TFormLoginIgnore ignore(this);
    ignore.exec();
  }
  closed_ = true;  // a running login's wait ends
  TFormSetup::done(result);
}

// ---- TFormLoginIgnore ----------------------------------------------------------------------

TFormLoginIgnore::TFormLoginIgnore(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FormLoginIgnore"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setWindowTitle(WindowTitle(QStringLiteral("Login reminder")));
  setFixedSize(300, 200);
  QLabel* question = PlacedLabel(this, "LabelQuestion", QStringLiteral("When do you want to show this Login dialog again?"),
                               12, 10, 276, 34);
  question->setWordWrap(true);
  ListChoices = new QListWidget(this);
  ListChoices->setObjectName(QStringLiteral("ListChoices"));
  ListChoices->setGeometry(12, 48, 276, 104);
  // The row numbers are the values passed to StoreLoginReminderChoice: row 0 is "Computer restart"
  // and row 4 is "never".
  for (const char16_t* text : {u"Computer restart", u"1 hour", u"1 day", u"1 week", u"never"}) {
    ListChoices->addItem(ToQString(text));
  }
  ListChoices->setCurrentRow(0);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("ButtonOK"));
  ok->setGeometry(132, 162, 75, 25);
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("ButtonCancel"));
  cancel->setGeometry(213, 162, 75, 25);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  TranslateForm(this);
  // Set after translation so the list's name follows the translated question.
  ListChoices->setAccessibleName(question->text());
  ScaleDesign(this);
}

void TFormLoginIgnore::accept() {
  // With no current row, 0 is stored.
  StoreLoginReminderChoice(ListChoices->currentRow() < 0 ? 0 : ListChoices->currentRow());
  QDialog::accept();
}

// ---- TFormLoginPrompt ----------------------------------------------------------------------

TFormLoginPrompt::TFormLoginPrompt(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FormLoginPrompt"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFixedSize(394, 204);
  LabelText = PlacedLabel(this, "LabelText", QString(), 16, 12, 362, 44);
  LabelText->setWordWrap(true);
  LabelText->setTextFormat(Qt::PlainText);
  LabelText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The caller sets this text, so it stays plain and untranslated.
  SetTag(LabelText, kTagNoTranslate);
  QLabel* user = PlacedLabel(this, "LabelUser", QStringLiteral("User name:"), 16, 66, 110);
  EditUser = PlacedEdit(this, "EditUser", 130, 64, 248, 21, false);
  QLabel* password = PlacedLabel(this, "LabelPassword", QStringLiteral("Password:"), 16, 96, 110);
  EditPassword = PlacedEdit(this, "EditPassword", 130, 94, 248, 21, true);
  CheckRemember = new QCheckBox(QStringLiteral("Remember my password"), this);
  CheckRemember->setObjectName(QStringLiteral("CheckRemember"));
  CheckRemember->setGeometry(130, 124, 248, 18);
  CheckRemember->setChecked(true);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("ButtonOK"));
  ok->setGeometry(222, 164, 75, 25);
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("ButtonCancel"));
  cancel->setGeometry(303, 164, 75, 25);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  TranslateForm(this);
  NameField(user, EditUser);
  NameField(password, EditPassword);
  ScaleDesign(this);
}

bool TQtCredentialsPrompter::PromptCredentials(const WideString& caption, const WideString& text, WideString& user,
                                               WideString& password, bool& remember) {
  // Without a parent the prompt is centred on the screen, as it must be while the main
  // window is hidden.
  TFormLoginPrompt prompt;
  prompt.setWindowTitle(ToQString(caption));
  prompt.LabelText->setText(ToQString(text));
  prompt.EditUser->setText(ToQString(user));
  prompt.EditPassword->setText(ToQString(password));
  // On cancel the in/out arguments keep the caller's values. On OK all three are overwritten.
  if (prompt.exec() != QDialog::Accepted) return false;
  user = ToWide(prompt.EditUser->text());
  password = ToWide(prompt.EditPassword->text());
  remember = prompt.CheckRemember->isChecked();
  return true;
}

// ---- The service address ------------------------------------------------------------------

void ReachLinksByKeyboard(QLabel* label) {
  label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  // StrongFocus lets Tab reach the label, so its links can be followed from the keyboard.
  label->setFocusPolicy(Qt::StrongFocus);
}

TFormServiceAddress::TFormServiceAddress(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("FormServiceAddress"));
  setWindowTitle(Translated("FormServiceAddress", u"Backup service"));
  auto* layout = new QVBoxLayout(this);
  // The dialog takes its layout's size and cannot be resized by the user.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  QLabel* heading = FlowLabel(this, "LabelHeading", Translated("FormServiceAddress_LabelHeading", u"Backup service address"), true);
  QLabel* explain = FlowLabel(
      this, "LabelExplain",
      Translated("FormServiceAddress_LabelExplain",
                 u"%BRAND% backs up to the service at this address. For a service you run yourself, type the address its administrator gave you, for example http://backup.example.org:8410/."));
  // About 56 average characters wide, so the wrapped explanation sets a readable width for the
  // dialog.
  explain->setMinimumWidth(explain->fontMetrics().averageCharWidth() * 56);
  EditAddress = new QLineEdit(this);
  EditAddress->setObjectName(QStringLiteral("EditAddress"));
  EditAddress->setText(QString::fromStdString(CurrentServiceAddress()));
  EditAddress->setAccessibleName(heading->text());
  heading->setBuddy(EditAddress);
  // Bold in the palette's own text colour: readable on light and dark backgrounds alike.
  LabelProblem = FlowLabel(this, "LabelProblem", QString(), true);
  LabelProblem->setTextFormat(Qt::PlainText);
  LabelProblem->hide();
  ButtonOK = new QPushButton(Translated("OK", u"OK"), this);
  ButtonOK->setObjectName(QStringLiteral("ButtonOK"));
  ButtonOK->setDefault(true);
  ButtonCancel = new QPushButton(Translated("Cancel", u"Cancel"), this);
  ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
  ButtonCancel->setAutoDefault(false);
  connect(ButtonOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
  // Typing hides a problem that is being shown. textEdited fires only for user edits.
  connect(EditAddress, &QLineEdit::textEdited, LabelProblem, &QLabel::hide);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(ButtonOK);
  buttons->addWidget(ButtonCancel);
  layout->addWidget(heading);
  layout->addWidget(explain);
  layout->addWidget(EditAddress);
  layout->addWidget(LabelProblem);
  layout->addLayout(buttons);
  for (QWidget* text : std::initializer_list<QWidget*>{heading, explain, LabelProblem}) SetTag(text, kTagNoTranslate);
  EditAddress->setFocus();
  // Selecting all makes the first keystroke replace the current address.
  EditAddress->selectAll();
}

void TFormServiceAddress::accept() {
  // OK keeps the dialog open when the address fails the check or cannot be stored, and the problem
  // is shown under the field. Only a valid address that was stored closes the dialog with
  // Accepted.
  const TServiceAddressCheck check = CheckServiceAddress(ToWide(EditAddress->text()));
  WideString problem = ServiceAddressProblemText(check.Problem);
  // Storing is tried only when the check found no problem.
  if (check.Problem == TServiceAddressProblem::None && !StoreServiceAddress(check.Address)) {
    problem = Translate("ServiceAddressNotStored", u"The address could not be stored in your settings.");
  }
  if (!problem.empty()) {
    LabelProblem->setText(ToQString(problem));
    LabelProblem->show();
    EditAddress->setFocus();
    Beep();
    return;
  }
  QDialog::accept();
}

bool AskServiceAddress(QWidget* parent) {
  TFormServiceAddress dialog(parent);
  return dialog.exec() == QDialog::Accepted;
}

TServiceLine::TServiceLine(QWidget* parent) : QLabel(parent) {
  setObjectName(QStringLiteral("LabelService"));
  setTextFormat(Qt::RichText);
  setWordWrap(true);
  setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  SetTag(this, kTagNoTranslate);
  ReachLinksByKeyboard(this);
  // Any link in this label opens the address dialog, whatever its target.
  connect(this, &QLabel::linkActivated, this, [this] { AskAddress(); });
  Refresh();
}

void TServiceLine::Refresh() {
  const QString address = QString::fromStdString(CurrentServiceAddress());
  // The address is HTML-escaped because the label is rich text.
  setText(Translated("ServiceLine", u"Service:") + QStringLiteral(" ") + address.toHtmlEscaped() +
          QStringLiteral(" &nbsp;") + LinkHtml(QStringLiteral("SERVICE"), Translated("ServiceLineChange", u"Change...")));
  setToolTip(address);
  setAccessibleName(Translated("ServiceLineName", u"Backup service: %ADDRESS%").replace(QStringLiteral("%ADDRESS%"), address));
}

bool TServiceLine::AskAddress() {
  // Returns whether the dialog was accepted, and refreshes the line either way.
  const bool changed = AskServiceAddress(window());
  Refresh();
  return changed;
}

// ---- Entries -------------------------------------------------------------------------------

bool RunLoginDialog(QWidget* parent) {
  // Any exception while building or running the form is logged and treated as not accepted.
  try {
    TBWServer& session = BWServer();
    TFormLogin form(parent);
    // The form opens with the session's stored login and password filled in.
    form.SetCredentials(platform::Utf8ToWide(session.Login()), session.Password());
    form.raise();
    form.activateWindow();
    return form.exec() == QDialog::Accepted;
  } catch (...) {
    LogCaught("login dialog");
    return false;
  }
}

bool ShowLoginFailurePrompt(TLoginThread& worker) {
  try {
    // Silent runs, and runs where the reminder choice suppresses the prompt, show nothing and
    // return false.
    if (IsSilentRun()) return false;
    if (LoginReminderSuppresses(RunSwitch())) return false;
    const WideString error = worker.ErrorText();
    if (!error.empty()) Beep();
    TBWServer& session = BWServer();
    TFormLogin form;
    // The worker's typed credentials are reused only when both are non-empty. Otherwise both come
    // from the session, never a mix of the two.
    const bool typed = !worker.LoginName().empty() && !worker.PasswordText().empty();
    form.SetCredentials(typed ? worker.LoginName() : platform::Utf8ToWide(session.Login()),
                        typed ? worker.PasswordText() : session.Password());
    form.ShowError(error);
    return form.exec() == QDialog::Accepted;
  } catch (...) {
    LogCaught("login failure prompt");
    return false;
  }
}
