#include "socialphotos/ui/login_form.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <utility>

#include "core/translate.h"
#include "socialphotos/fb_http.h"
#include "socialphotos/fb_login.h"
#include "ui/qt_text.h"

namespace {

// The login's page: it goes only where the window may go, and keeps its console to itself (the
// service's pages may write anything there, the address with the token included).
class TLoginPage : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
    return !isMainFrame || TLoginForm::MayNavigate(url);
  }
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}
};

}  // namespace

TLoginForm::TLoginForm(QWidget* parent, std::string successPage)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint), successPage_(std::move(successPage)) {
  setObjectName(QStringLiteral("LoginForm"));
  setAttribute(Qt::WA_DeleteOnClose);
  if (parent) setWindowModality(Qt::WindowModal);
  setWindowTitle(ToQString(Translate("FacebookLoginDialog", u"Facebook Login")));

  // A profile without a storage name is off the record: nothing of the session goes to disk.
  profile_ = new QWebEngineProfile(this);
  view_ = new QWebEngineView(this);
  view_->setPage(new TLoginPage(profile_, view_));
  view_->setContextMenuPolicy(Qt::NoContextMenu);
  view_->setAccessibleName(windowTitle());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  resize(743, 469);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - rect().center());
  }
  connect(view_, &QWebEngineView::loadFinished, this, [this](bool) { PageLoaded(view_->url()); });
}

TLoginForm::~TLoginForm() {
  // The page must go before the profile it was made with.
  delete view_;
  view_ = nullptr;
  Finish(true, std::string());
}

bool TLoginForm::MayNavigate(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("about") || scheme == QLatin1String("data")) return true;
  return SecureOrLoopback(url.toEncoded().toStdString());
}

void TLoginForm::Navigate(const QString& url) { view_->load(QUrl(url)); }

void TLoginForm::PageLoaded(const QUrl& url) {
  if (finished_) return;
  const std::string outcome = LoginOutcomeOfUrl(url.toEncoded().toStdString(), successPage_);
  if (outcome.empty()) return;
  Finish(false, outcome);
  close();
}

void TLoginForm::closeEvent(QCloseEvent* event) {
  Finish(true, std::string());
  event->accept();
}

void TLoginForm::Finish(bool closed, const std::string& outcome) {
  if (finished_) return;
  finished_ = true;
  if (OnDone) OnDone(closed, outcome);
}
