/*
 * The update progress dialog: a fixed-size window whose labels and bar show the state of an
 * update's downloads and install. The download and install calls first update the progress state.
 * All but Progress then repaint through OnWindowThread, so the widgets are only touched on the
 * main thread. Progress only stores bytes, which the 100 ms timer paints while the window is
 * shown. Cancel and the close button hide the window and set cancelled_, which StartDownloads and
 * NextItem clear again.
 */
#include "ui/form_update.h"

#include <QCloseEvent>
#include <QShowEvent>
#include <QWindow>

#include <algorithm>
#include <climits>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "core/brand.h"
#include "core/dispatcher.h"
#include "core/translate.h"
#include "ui/pictures.h"
#include "ui/qt_text.h"
#include "ui/qt_widgets.h"
#include "ui/screens.h"
#include "ui/translate_form.h"

namespace {

// Progress does not repaint, so this timer bounds how stale the shown byte count can be.
constexpr std::chrono::milliseconds kRepaintInterval(100);

// The window is drawn to the measures of the design, grown as a whole with the font.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int x, int y, int width = -1) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  // With a width the label gets a fixed box 18 design units high; without one it is sized to its
  // text.
  if (width > 0) {
    label->setGeometry(Scaled(QRect(x, y, width, 18)));
  } else {
    label->move(Scaled(x), Scaled(y));
    label->adjustSize();
  }
  return label;
}

}  // namespace

TFormUpdate::TFormUpdate(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FormUpdate"));
  // Started by the tray in the background, the window would come up behind the user's work:
  // it is kept on top until it has been shown, then it is an ordinary window. Of fixed size, it
  // offers no maximise button.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::WindowStaysOnTopHint);
  setWindowTitle(Translated("UpdateCaption", u"%BRAND% Update Progress"));
  setFixedSize(Scaled(464), Scaled(215));
  PaintAsPage(this);

  caption_ = MakeLabel(this, "LabelCaption", QStringLiteral("Update"), 16, 15);
  caption_->setFont(DesignFont(caption_->font(), 23));
  // Sized again because the label was first sized to its text in the old font.
  caption_->adjustSize();
  auto* line = new TPictureBox(this, "LINE");
  line->setObjectName(QStringLiteral("ImageLine"));
  // Only the line's position and length are scaled, so it stays 2 pixels thick at any font size.
  line->setGeometry(Scaled(16), Scaled(49), Scaled(426), 2);

  stateText_ = MakeLabel(this, "TntLabelUpdate", QString(), 16, 62, 361);
  // Paint sets this label at run time, so it is marked to be left alone by TranslateForm.
  SetTag(stateText_, kTagNoTranslate);
  index_ = MakeLabel(this, "LabelIndex", QStringLiteral("0/0"), 316, 62, 110);
  index_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  SetTag(index_, kTagNoTranslate);
  bar_ = new QProgressBar(this);
  bar_->setObjectName(QStringLiteral("ProgressBar"));
  bar_->setGeometry(Scaled(QRect(16, 87, 427, 17)));
  bar_->setTextVisible(false);
  MakeLabel(this, "LabelEstCaption", QStringLiteral("Estimated time left:"), 16, 117);
  estimate_ = MakeLabel(this, "LabelEst", QStringLiteral("-"), 168, 117, 280);
  SetTag(estimate_, kTagNoTranslate);
  MakeLabel(this, "LabelSpeedCaption", QStringLiteral("Transfer rate:"), 16, 142);
  speed_ = MakeLabel(this, "LabelSpeed", QStringLiteral("-"), 168, 142, 280);
  SetTag(speed_, kTagNoTranslate);

  auto* bottom = new QFrame(this);
  bottom->setObjectName(QStringLiteral("PanelBottom"));
  bottom->setFrameShape(QFrame::StyledPanel);
  // The panel takes the last 47 design units of the window's 215.
  bottom->setGeometry(0, Scaled(215 - 47), Scaled(464), Scaled(47));
  cancel_ = new QPushButton(QStringLiteral("Cancel"), bottom);
  cancel_->setObjectName(QStringLiteral("ButtonCancel"));
  cancel_->setGeometry(Scaled(QRect(353, 12, 90, 25)));
  cancel_->setDefault(true);
  connect(cancel_, &QPushButton::clicked, this, &TFormUpdate::reject);

  TranslateForm(this);
  repaintTimer_.setInterval(kRepaintInterval);
  connect(&repaintTimer_, &QTimer::timeout, this, &TFormUpdate::Repaint);
  // Painted once so the labels show the current state before the first Show.
  Repaint();
}

TFormUpdate::~TFormUpdate() {
  SetUpdateWindow(nullptr);
}

// A steady clock, so elapsed times and rates are not thrown off by changes to the wall clock.
int64_t TFormUpdate::NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void TFormUpdate::OnWindowThread(const std::function<void()>& call) { RunOnMainThread(call); }

void TFormUpdate::Show() {
  OnWindowThread([this] {
    visible_ = true;
    show();
    raise();
    // The timer runs only while the window is shown; Hide and reject stop it.
    repaintTimer_.start();
  });
}

void TFormUpdate::Hide() {
  OnWindowThread([this] {
    visible_ = false;
    repaintTimer_.stop();
    hide();
  });
}

void TFormUpdate::StartDownloads(int count) {
  cancelled_ = false;
  state_.StartDownloads(count, NowMs());
  OnWindowThread([this] { Repaint(); });
}

void TFormUpdate::NextItem() {
  cancelled_ = false;
  state_.NextItem(NowMs());
  OnWindowThread([this] { Repaint(); });
}

// The byte count is only stored; the repaint timer picks it up.
void TFormUpdate::Progress(int64_t bytes, int64_t total) { state_.SetBytes(bytes, total); }

void TFormUpdate::DownloadSucceeded() {
  state_.DownloadSucceeded();
  OnWindowThread([this] { Repaint(); });
}

void TFormUpdate::StartInstalling() {
  state_.StartInstalling();
  OnWindowThread([this] { Repaint(); });
}

void TFormUpdate::Repaint() { Paint(state_.Redraw(NowMs())); }

void TFormUpdate::Paint(const TUpdateProgressView& view) {
  const QString text = ToQString(view.StateText);
  stateText_->setText(stateText_->fontMetrics().elidedText(text, Qt::ElideRight, stateText_->width()));
  index_->setText(QString::fromStdString(view.Counter));
  estimate_->setText(ToQString(view.TimeLeft));
  speed_->setText(QString::fromStdString(view.Rate));
  if (view.Marquee) {
    // A range of 0 to 0 makes the bar a busy indicator while no size is known.
    bar_->setRange(0, 0);
  } else {
    // The bar counts in KiB so a large file stays within its int range.
    const int max = static_cast<int>(std::min<int64_t>(view.BarMax / 1024 + (view.BarMax > 0 ? 1 : 0), INT32_MAX));
    bar_->setRange(0, max > 0 ? max : 1);
    bar_->setValue(static_cast<int>(std::min<int64_t>(view.BarPos / 1024, max)));
  }
}

void TFormUpdate::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Queued so that it runs after the show completes. The flag is cleared on the QWindow, since
  // setWindowFlags on a shown widget would hide it.
  QMetaObject::invokeMethod(this, [this] {
    if (QWindow* handle = windowHandle(); handle && (handle->flags() & Qt::WindowStaysOnTopHint)) {
      handle->setFlags(handle->flags() & ~Qt::WindowStaysOnTopHint);
    }
  }, Qt::QueuedConnection);
}

bool TFormUpdate::KeptOnTop() const {
  const QWindow* handle = windowHandle();
  // Before a native window exists, the widget's own flags give the answer.
  return handle ? (handle->flags() & Qt::WindowStaysOnTopHint) != 0 : (windowFlags() & Qt::WindowStaysOnTopHint) != 0;
}

void TFormUpdate::reject() {
  // The window is only hidden, not ended as a dialog, and the cancel flag stays set until the next
  // StartDownloads or NextItem.
  cancelled_ = true;
  visible_ = false;
  repaintTimer_.stop();
  hide();
}

void TFormUpdate::closeEvent(QCloseEvent* event) {
  // Ignoring the close keeps Qt from closing the window; the close button acts like Cancel
  // instead.
  event->ignore();
  reject();
}

// Each screen builds a window and paints it once at a fixed time, with no timer running, so it
// always looks the same.
void AddUpdateScreens(TScreenList& screens) {
  screens.Add("TFormUpdate-starting", [] {
    auto w = std::make_unique<TFormUpdate>();
    w->State().StartDownloads(2, 0);
    w->Paint(w->State().Redraw(0));
    return std::unique_ptr<QWidget>(std::move(w));
  });
  screens.Add("TFormUpdate-downloading", [] {
    auto w = std::make_unique<TFormUpdate>();
    w->State().StartDownloads(3, 0);
    w->State().NextItem(0);
    // 1.5 MiB of 4 MiB, which the bar shows as 1536 of 4097.
    w->State().SetBytes(1536 * 1024, 4 * 1024 * 1024);
    // As painted 12 seconds after the item started.
    w->Paint(w->State().Redraw(12000));
    return std::unique_ptr<QWidget>(std::move(w));
  });
  screens.Add("TFormUpdate-installing", [] {
    auto w = std::make_unique<TFormUpdate>();
    w->State().StartDownloads(3, 0);
    w->State().StartInstalling();
    w->Paint(w->State().Redraw(0));
    return std::unique_ptr<QWidget>(std::move(w));
  });
}
