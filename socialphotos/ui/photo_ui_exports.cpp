// The exports of socialphotos_ui.so (socialphotos/photo_ui_bridge.h): each call makes its window
// on the GUI thread of the host's Qt application and waits for the window's outcome on the
// calling thread, without ever blocking the GUI thread.

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QUrl>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/folders.h"
#include "core/translate.h"
#include "socialphotos/photo_ui_bridge.h"
#include "socialphotos/ui/form_fb_dialog.h"
#include "socialphotos/ui/login_form.h"

// extern "C" keeps the export names unmangled, and default visibility keeps them exported when the
// rest of the library is built hidden.
#define BW_PHOTOUI_API extern "C" __attribute__((visibility("default")))

namespace {

// One window's call, shared by the calling thread and the GUI thread.
struct TWindowCall {
  std::mutex Lock;
  std::condition_variable Changed;
  bool Done = false;
  // Result stays CLOSED unless a call finishes with another result.
  int32_t Result = BW_PHOTOUI_CLOSED;
  std::string Text;
  bool CloseAsked = false;      // the caller gave up (cancel): the window is to close
  QPointer<QWidget> Window;     // GUI thread only

  // Only the first finish counts. Later ones are ignored, such as a destroyed signal arriving
  // after finished. The notify happens after the lock is released.
  void Finish(int32_t result, std::string text) {
    {
      std::lock_guard<std::mutex> hold(Lock);
      if (Done) return;
      Done = true;
      Result = result;
      Text = std::move(text);
    }
    Changed.notify_all();
  }
  bool IsDone() {
    std::lock_guard<std::mutex> hold(Lock);
    return Done;
  }
};

// Makes the window of a call on the GUI thread; it must call Finish exactly once, also when it
// is closed or destroyed, and may return null after finishing at once.
using TOpenWindow = std::function<QWidget*(const std::shared_ptr<TWindowCall>& call)>;

// Another thread sets the flag and the waiting loops poll it. A null pointer means the call cannot
// be cancelled.
bool Cancelled(const volatile int32_t* cancel) { return cancel && *cancel != 0; }

// The language of the host's texts: this library keeps its own table, filled on first use.
void LoadTextsOnce() {
  // OpenOnGuiThread is the only caller, so this runs on the GUI thread only. The flag is set
  // before the attempt, so a language file that fails to load is not tried again.
  static bool loaded = false;
  if (loaded) return;
  loaded = true;
  try {
    LoadLanguage(GetLanguageSetting(false), TranslationFile());
  } catch (...) {
    // Without a language file the windows keep their English texts.
  }
}

void OpenOnGuiThread(const TOpenWindow& open, const std::shared_ptr<TWindowCall>& call) {
  {
    std::lock_guard<std::mutex> hold(call->Lock);
    // A cancel can arrive before the queued open runs. In that case the call ends without a
    // window. Done is set inline because Finish would lock the mutex that is already held.
    if (call->CloseAsked) {
      call->Done = true;
      call->Result = BW_PHOTOUI_CLOSED;
      call->Changed.notify_all();
      return;
    }
  }
  LoadTextsOnce();
  try {
    // Window is a QPointer, so it becomes null once the widget is deleted. Null also stands for
    // "finished without a window".
    call->Window = open(call);
  } catch (...) {
    call->Finish(BW_PHOTOUI_UNAVAILABLE, std::string());
  }
}

void CloseOnGuiThread(const std::shared_ptr<TWindowCall>& call) {
  // Closing the window runs the window's own handlers, and they call Finish. With no window, this
  // finishes the call itself, so a waiting caller is never left waiting.
  if (call->Window) {
    call->Window->close();
  } else {
    call->Finish(BW_PHOTOUI_CLOSED, std::string());
  }
}

int32_t RunWindow(const TOpenWindow& open, const volatile int32_t* cancel, BWPhotoUiSink sink,
                  void* context) {
  QCoreApplication* app = QCoreApplication::instance();
  // Windows need a QApplication that is not shutting down. A QCoreApplication alone, or no
  // application at all, gives UNAVAILABLE.
  if (!app || !qobject_cast<QApplication*>(app) || QCoreApplication::closingDown())
    return BW_PHOTOUI_UNAVAILABLE;
  auto call = std::make_shared<TWindowCall>();
  // On the GUI thread, blocking would freeze the window. So a nested event loop runs, and a 20 ms
  // timer checks for completion and for cancellation.
  if (QThread::currentThread() == app->thread()) {
    OpenOnGuiThread(open, call);
    QEventLoop loop;
    QTimer poll;
    bool closeSent = false;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      if (call->IsDone()) {
        loop.quit();
      } else if (Cancelled(cancel) && !closeSent) {
        closeSent = true;
        CloseOnGuiThread(call);
      }
    });
    poll.start(20);
    // Open may already have finished the call (for example when it threw), and then the loop is
    // skipped.
    if (!call->IsDone()) loop.exec();
  } else {
    // From any other thread, the window is opened on the GUI thread. This thread sleeps on the
    // condition variable and wakes every 50 ms to look at the cancel flag.
    QMetaObject::invokeMethod(app, [open, call] { OpenOnGuiThread(open, call); }, Qt::QueuedConnection);
    std::unique_lock<std::mutex> hold(call->Lock);
    bool closeSent = false;
    while (!call->Done) {
      call->Changed.wait_for(hold, std::chrono::milliseconds(50));
      if (!call->Done && Cancelled(cancel) && !closeSent) {
        closeSent = true;
        // Setting CloseAsked under the lock means that an open which has not run yet sees the flag
        // and skips the window. The flag is not in use when the close is queued.
        call->CloseAsked = true;
        QMetaObject::invokeMethod(app, [call] { CloseOnGuiThread(call); }, Qt::QueuedConnection);
      }
    }
  }
  std::string text;
  int32_t result;
  {
    std::lock_guard<std::mutex> hold(call->Lock);
    result = call->Result;
    // The text is swapped out rather than copied, under the lock.
    text.swap(call->Text);
  }
  // Only a completed window hands text to the sink. An empty answer is still handed on, with size
  // 0.
  if (result == BW_PHOTOUI_DONE && sink) sink(context, text.data(), text.size());
  return result;
}

QWidget* ParentOf(BWPhotoUiWindow parent) {
  // The handle is a native window id. QWidget::find returns null when no widget of this
  // application owns it, and the window then has no owner.
  return parent ? QWidget::find(static_cast<WId>(reinterpret_cast<uintptr_t>(parent))) : nullptr;
}

}  // namespace

BW_PHOTOUI_API int32_t BWPhotoUiGetVersion(void) { return BW_PHOTOUI_VERSION; }

BW_PHOTOUI_API int32_t BWPhotoUiLogin(BWPhotoUiWindow parent, const char* loginUrl,
                                      const char* successPage, BWPhotoUiSink sink, void* context,
                                      const volatile int32_t* cancel) {
  // A missing or empty success page is rejected, since with one the outcome page could never be
  // recognised.
  if (!loginUrl || !successPage || !*successPage || !sink) return BW_PHOTOUI_UNAVAILABLE;
  try {
    const QString url = QString::fromUtf8(loginUrl);
    // A login page the window would not go to is not opened at all.
    if (!TLoginForm::MayNavigate(QUrl(url))) return BW_PHOTOUI_UNAVAILABLE;
    const std::string success = successPage;
    return RunWindow(
        [parent, url, success](const std::shared_ptr<TWindowCall>& call) -> QWidget* {
          // TLoginForm deletes itself on close. Its OnDone fires once, from PageLoaded, from
          // closeEvent or from the destructor.
          auto* form = new TLoginForm(ParentOf(parent), success);
          form->OnDone = [call](bool closed, const std::string& outcome) {
            call->Finish(closed ? BW_PHOTOUI_CLOSED : BW_PHOTOUI_DONE, outcome);
          };
          form->show();
          form->Navigate(url);
          return form;
        },
        cancel, sink, context);
  } catch (...) {
    return BW_PHOTOUI_UNAVAILABLE;
  }
}

BW_PHOTOUI_API int32_t BWPhotoUiRestoreDialog(BWPhotoUiWindow /*parent*/, int32_t* toAccount,
                                              const char* folder, BWPhotoUiSink sink,
                                              void* context, const volatile int32_t* cancel) {
  if (!toAccount || !sink) return BW_PHOTOUI_UNAVAILABLE;
  try {
    const bool account = *toAccount != 0;
    const QString start = QString::fromUtf8(folder ? folder : "");
    // The choice lives in shared storage, because the GUI-thread handler writes it after this
    // frame has started waiting. Finish's mutex orders that write before the read below.
    auto chosenAccount = std::make_shared<int32_t>(*toAccount);
    const int32_t result = RunWindow(
        [account, start, chosenAccount](const std::shared_ptr<TWindowCall>& call) -> QWidget* {
          // The question stands on its own (no owner window) and holds every window of the
          // application until it is answered.
          auto* dialog = new TFormFBDialog(nullptr, account, start);
          dialog->setAttribute(Qt::WA_DeleteOnClose);
          dialog->setWindowModality(Qt::ApplicationModal);
          // finished arrives before destroyed. The destroyed handler covers a dialog deleted
          // without finishing, and Finish ignores whichever arrives second.
          QObject::connect(dialog, &QDialog::finished, dialog, [dialog, call, chosenAccount](int code) {
            if (code == QDialog::Accepted) {
              *chosenAccount = dialog->ToAccount() ? 1 : 0;
              call->Finish(BW_PHOTOUI_DONE, dialog->Folder().toStdString());
            } else {
              call->Finish(BW_PHOTOUI_CLOSED, std::string());
            }
          });
          QObject::connect(dialog, &QObject::destroyed, [call] { call->Finish(BW_PHOTOUI_CLOSED, std::string()); });
          dialog->open();
          return dialog;
        },
        cancel, sink, context);
    // The caller's flag changes only when OK was accepted.
    if (result == BW_PHOTOUI_DONE) *toAccount = *chosenAccount;
    return result;
  } catch (...) {
    return BW_PHOTOUI_UNAVAILABLE;
  }
}

BW_PHOTOUI_API int32_t BWPhotoUiAskYesNo(BWPhotoUiWindow parent, const char* title,
                                          const char* text, const volatile int32_t* cancel) {
  if (!title || !text) return BW_PHOTOUI_UNAVAILABLE;
  try {
    const QString caption = QString::fromUtf8(title);
    const QString message = QString::fromUtf8(text);
    return RunWindow(
        [parent, caption, message](const std::shared_ptr<TWindowCall>& call) -> QWidget* {
          auto* box = new QMessageBox(QMessageBox::Question, caption, message,
                                      QMessageBox::Yes | QMessageBox::No, ParentOf(parent));
          box->setObjectName(QStringLiteral("PhotoQuestion"));
          box->setAttribute(Qt::WA_DeleteOnClose);
          box->setWindowModality(Qt::ApplicationModal);
          box->setDefaultButton(QMessageBox::Yes);
          QObject::connect(box, &QMessageBox::finished, box, [box, call](int) {
            // Any answer other than Yes counts as CLOSED: No, Escape, or closing the box.
            const bool yes = box->clickedButton() == box->button(QMessageBox::Yes);
            call->Finish(yes ? BW_PHOTOUI_DONE : BW_PHOTOUI_CLOSED, std::string());
          });
          QObject::connect(box, &QObject::destroyed, [call] { call->Finish(BW_PHOTOUI_CLOSED, std::string()); });
          box->open();
          return box;
        },
        cancel, nullptr, nullptr);
  } catch (...) {
    return BW_PHOTOUI_UNAVAILABLE;
  }
}

BW_PHOTOUI_API void BWPhotoUiPump(int32_t milliseconds) {
  QCoreApplication* app = QCoreApplication::instance();
  // Events are pumped only on the application's own thread. A negative time becomes 0, and the
  // plug-in's wait hook passes 20.
  if (!app || QThread::currentThread() != app->thread()) return;
  QCoreApplication::processEvents(QEventLoop::AllEvents, milliseconds > 0 ? milliseconds : 0);
}
