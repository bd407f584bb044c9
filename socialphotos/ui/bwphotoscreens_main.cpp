// bwphotoscreens DIR [--look ...] [--only NAME]...: renders the photo plug-in's windows to DIR/<name>.png beside the
// pictures of bwscreens (scripts/screens runs both): the restore-destination question in both
// states, the permission question and the login window. The login window shows a stand-in login
// page served from memory at a loopback address, since the real one belongs to the service.

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QRadioButton>
#include <QWebEngineView>

#include <cstdio>
#include <memory>
#include <string>

#include "core/settings.h"
#include "core/translate.h"
#include "socialphotos/fb_plugin.h"
#include "socialphotos/ui/form_fb_dialog.h"
#include "socialphotos/ui/login_form.h"
#include "ui/bw_application.h"
#include "ui/qt_text.h"
#include "ui/screens.h"

namespace {

const char kLoginPage[] = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Log in</title>
<style>
 body { margin: 0; font-family: sans-serif; background: #e9ebee; color: #1d2129; }
 .bar { background: #3b5998; color: #fff; font-size: 20px; font-weight: bold; padding: 10px 18px; }
 .box { width: 380px; margin: 36px auto; background: #fff; border: 1px solid #dddfe2;
        border-radius: 4px; padding: 18px 22px; }
 h1 { font-size: 16px; margin: 0 0 14px; }
 input { display: block; width: 100%; box-sizing: border-box; margin: 0 0 10px; padding: 8px;
         font-size: 14px; border: 1px solid #ccd0d5; border-radius: 3px; }
 button { background: #4267b2; color: #fff; border: 0; border-radius: 3px; padding: 8px 18px;
          font-size: 14px; font-weight: bold; }
 .cancel { background: #f5f6f7; color: #4b4f56; border: 1px solid #ccd0d5; margin-left: 6px; }
 p { font-size: 12px; color: #606770; }
</style></head>
<body><div class="bar">Photos</div>
<div class="box"><h1>Log in to let Brimstow back up your photos</h1>
<input type="email" placeholder="Email or phone number" value="anna@example.com">
<input type="password" placeholder="Password" value="password">
<button>Log In</button><button class="cancel">Cancel</button>
<p>Brimstow will receive: your photos and albums, photos you are tagged in.</p></div>
</body></html>)";

// Runs the events until `condition` holds or the time is up (pages load and paint on their own
// threads).
template <class F>
void WaitFor(F condition, int milliseconds) {
  QElapsedTimer clock;
  clock.start();
  while (!condition() && clock.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

std::unique_ptr<QWidget> LoginScreen() {
  auto form = std::make_unique<TLoginForm>(nullptr, "http://127.0.0.1/connect/login_success.html");
  bool loaded = false;
  QObject::connect(form->View(), &QWebEngineView::loadFinished, form.get(), [&loaded](bool) { loaded = true; });
  form->View()->setHtml(QString::fromUtf8(kLoginPage), QUrl(QStringLiteral("http://127.0.0.1/dialog/oauth")));
  form->show();
  WaitFor([&] { return loaded; }, 20000);
  // The page paints after it has loaded; give the compositor its frames.
  QElapsedTimer settle;
  settle.start();
  WaitFor([&] { return settle.elapsed() > 1500; }, 2000);
  return form;
}

std::unique_ptr<QWidget> RestoreQuestion(bool toAccount) {
  return std::make_unique<TFormFBDialog>(nullptr, toAccount, QStringLiteral("/home/anna/Pictures/Facebook_Pictures"));
}

std::unique_ptr<QWidget> PermissionQuestion() {
  auto box = std::make_unique<QMessageBox>(
      QMessageBox::Question, ToQString(Translate(kKeyFcbPermissionTitle, kTextFcbPermissionTitle)),
      ToQString(Translate(kKeyFcbPermissionText, kTextFcbPermission)),
      QMessageBox::Yes | QMessageBox::No);
  return box;
}

}  // namespace

int main(int argc, char** argv) {
  TScreenOptions options;
  if (!ParseScreenOptions(argc, argv, "bwphotoscreens", options)) return 2;
  TBWApplication app(argc, argv);
  ApplyReferenceLook(app, options.Look);
  LoadSettings();
  ApplyLanguage();

  TScreenList screens;
  screens.Add("TFormFBDialog-to-account", [] { return RestoreQuestion(true); });
  screens.Add("TFormFBDialog-to-folder", [] { return RestoreQuestion(false); });
  screens.Add("TFcbObj-permission-question", [] { return PermissionQuestion(); });
  screens.Add("TLoginForm", [] { return LoginScreen(); });
  return RenderScreens(screens, options) == 0 ? 0 : 1;
}
