/*
 * Shows a small window with a welcome label and, every 200 ms, checks two named events that other
 * processes can set. A stop request hides the window and quits the application; a show request
 * restores it and brings it forward. Both events are cleared while the window is built, so only
 * requests raised after that take effect.
 */
#include "ui/plain_main_window.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>

#include "core/brand.h"
#include "core/ipc_names.h"
#include "core/named_objects.h"
#include "core/translate.h"
#include "ui/qt_text.h"
#include "ui/qt_widgets.h"
#include "ui/translate_form.h"

namespace {
constexpr int kPollMs = 200;
}

TFormPlainMain::TFormPlainMain(QWidget* parent)
    : QWidget(parent),
      show_main_(std::make_unique<TGlobalEvent>(kEventShowMain)),
      stop_main_(std::make_unique<TGlobalEvent>(kEventStopMain)) {
  setObjectName(QStringLiteral("FormMain"));
  setWindowTitle(ToQString(kBrandName));
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(this);
  label->setObjectName(QStringLiteral("LabelWelcome"));
  label->setText(Translated("PlainMainWelcome", u"%BRAND% is running."));
  SetTag(label, kTagNoTranslate);
  layout->addWidget(label);
  resize(420, 160);
  TranslateForm(this);
  // A request set before this window existed is stale.
  show_main_->Reset();
  stop_main_->Reset();
  connect(&timer_, &QTimer::timeout, this, &TFormPlainMain::PollEvents);
  timer_.start(kPollMs);
}

TFormPlainMain::~TFormPlainMain() = default;

void TFormPlainMain::BringToFront() {
  show();
  // Only the minimized bit is cleared, so a maximized window comes back maximized.
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  raise();
  activateWindow();
}

void TFormPlainMain::PollEvents() {
  // Stop is checked first and returns at once, so if a stop and a show arrive in the same round
  // the window is never raised.
  if (stop_main_->Wait(0)) {
    stop_main_->Reset();
    hide();
    QApplication::quit();
    return;
  }
  if (show_main_->Wait(0)) {
    show_main_->Reset();
    BringToFront();
  }
}
