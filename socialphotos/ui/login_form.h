#pragma once
// The login window of the photo plug-in ("LoginForm"): a web view on the photo service's login
// dialog. After each page has loaded its address is looked at; the login-success page with a
// token, or with the refusal, ends the login and hands the outcome on. The browser profile is
// off the record: the address with the token never reaches a history, cache or cookie file.
// The address is never shown (fixed caption) nor logged.

#include <QUrl>
#include <QWidget>

#include <functional>
#include <string>

class QWebEngineView;
class QWebEngineProfile;

class TLoginForm : public QWidget {
 public:
  // `successPage` is the login-success page whose address carries the outcome. `parent` owns
  // the window and is blocked while it is open (it may be null).
  TLoginForm(QWidget* parent, std::string successPage);
  ~TLoginForm() override;

  void Navigate(const QString& url);

  // Called once: with the redirect address or "ERROR" when the login ended on the success page,
  // with an empty outcome and `closed` set when the window was closed first.
  std::function<void(bool closed, const std::string& outcome)> OnDone;

  QWebEngineView* View() const { return view_; }
  // Whether the window goes to `url`: HTTPS, plain HTTP only to a loopback host (the login page
  // takes a password and the redirect carries the token), and the browser's own "about:" and
  // "data:" pages; nothing else (local files, other schemes).
  static bool MayNavigate(const QUrl& url);

  // Looks at a loaded page's address (the load-finished handler; tests call it directly).
  void PageLoaded(const QUrl& url);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void Finish(bool closed, const std::string& outcome);

  std::string successPage_;
  QWebEngineProfile* profile_ = nullptr;
  QWebEngineView* view_ = nullptr;
  bool finished_ = false;
};
