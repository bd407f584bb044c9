/*
 * Builds the reminder bubble from fixed design measures scaled as a whole: a picture band carrying
 * the header texts, two description labels, a bottom panel with the start button, and a close
 * button. The start button hands kSwitchBackup and kSwitchWait to the starter and accepts; the
 * close button rejects. Both paths go through done, which counts the result before closing.
 * ShowReminderBubble counts the visit, beeps, places the window and runs it modally.
 */
#include "ui/bubble_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include "core/brand.h"
#include "core/programs.h"
#include "core/translate.h"
#include "core/user_track.h"
#include "startup/command_line.h"
#include "ui/pictures.h"
#include "ui/qt_text.h"
#include "ui/qt_widgets.h"
#include "ui/translate_form.h"

namespace {

constexpr int kTopHeight = 81;
constexpr int kPanelHeight = 50;
constexpr unsigned kPanelColor = 3418136;  // as a Windows colour value
constexpr int kDragStripWidth = 50;

// The window is drawn to fixed measures, grown as a whole with the font.
QLabel* Label(QWidget* parent, const char* name, int pixels, bool bold, const QRect& at, bool wraps) {
  auto* label = new QLabel(parent);
  label->setObjectName(QLatin1String(name));
  label->setFont(DesignFont(label->font(), pixels, bold));
  label->setWordWrap(wraps);
  label->setGeometry(Scaled(at));
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

}  // namespace

TFormBubble::TFormBubble(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      starter_([](const std::vector<std::string>& args) { StartBW(args); }) {
  setObjectName(QStringLiteral("FormBubble"));
  SetTag(this, kTagNoTranslate);  // every text is set by code
  setWindowTitle(ToQString(kBrandName));
  const int width = Scaled(kWidth);
  const int height = Scaled(kHeight);
  setFixedSize(width, height);
  PaintAsPage(this);

  auto* top = new TPictureBox(this, "BUBBLE_YELLOW");
  top->setObjectName(QStringLiteral("PaintBoxTop"));
  top->setGeometry(0, 0, width, Scaled(kTopHeight));
  // Presses pass through the band to the dialog, so mousePressEvent can start a window move from
  // it.
  top->setAttribute(Qt::WA_TransparentForMouseEvents);

  auto* close = new TPictureButton(QString(), this, "CLOSE_YELLOW");
  close->setObjectName(QStringLiteral("ButtonCloseYellow"));
  close->setGeometry(Scaled(QRect(278, 5, 18, 18)));
  close->setAccessibleName(Translated("Close", u"Close"));
  close_ = close;
  // The window is hidden first, then done(Rejected) closes it and is counted as "X".
  connect(close_, &QAbstractButton::clicked, this, [this] {
    hide();
    done(QDialog::Rejected);
  });

  header_ = Label(this, "LabelHeader", 15, true, QRect(72, 20, 209, 18), false);
  header_info_ = Label(this, "LabelHeaderInfo", 14, false, QRect(72, 38, 209, 39), true);
  // These two lie on the yellow band, whatever the palette.
  const QImage band = top->Pixmap().toImage();
  // The band's colour is read from the centre pixel of its picture; with no picture, plain yellow
  // is used so the two labels still get a colour to contrast with.
  const QColor bandColour = band.isNull() ? QColor(Qt::yellow) : band.pixelColor(band.width() / 2, band.height() / 2);
  for (QLabel* onPicture : {header_, header_info_}) SetLiesOnPicture(onPicture, bandColour);
  desc_header_ = Label(this, "LabelDescHeader", 14, true, QRect(15, 93, 266, 35), true);
  desc_info_ = Label(this, "LabelDescInfo", 12, false, QRect(15, 131, 266, 72), true);

  auto* panel = new QWidget(this);
  panel->setObjectName(QStringLiteral("PanelBottom"));
  panel->setGeometry(0, height - Scaled(kPanelHeight), width, Scaled(kPanelHeight));
  PaintSurface(panel, QColor::fromRgb(WindowsColorToRgb(kPanelColor)));

  auto* button = new TPictureButton(QString(), panel, "BUTTON");
  button->setObjectName(QStringLiteral("ButtonBubble"));
  button->setGeometry(Scaled(QRect(48, 9, 209, 32)));
  button->setFont(DesignFont(button->font(), 18));
  button_ = button;
  connect(button_, &QAbstractButton::clicked, this, [this] {
    // The dialog is accepted even when no starter is set, so "OK" is counted either way.
    if (starter_) starter_({kSwitchBackup, kSwitchWait});
    done(QDialog::Accepted);
  });

  header_->setText(ToQString(kBrandName) + QLatin1Char(' ') + Translated("Caution", u"Alert!"));
  header_info_->setText(Translated("DataIsNotBackedUp", u"Your data is not backed up!"));
  desc_header_->setText(Translated("InitialBackupSkipped", u"Initial backup has been skipped."));
  desc_info_->setText(Translated(
      "InitialBackupInfo", u"To initiate backup of your important data, please click on the \"Start Backup Now\" button."));
  button_->setText(Translated("Bubble_StartBackupNow", u"Start Backup Now!"));
}

void TFormBubble::PlaceOnScreen() {
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect whole = screen->geometry();
    // The screen's whole geometry is used, not its available area, and its origin is ignored; for
    // a 1920×1080 screen and an unscaled 301×240 window the top-left lands at 1594, 790. Without a
    // primary screen the window stays put.
    move(whole.width() - width() - 25, whole.height() - height() - 50);
  }
}

void TFormBubble::done(int result) {
  // Every close of the dialog passes here, so each result is counted once under "BI": Accepted as
  // "OK", anything else as "X".
  UserTrack().CountEvent("BI", result == QDialog::Accepted ? "OK" : "X", false);
  QDialog::done(result);
}

void TFormBubble::mousePressEvent(QMouseEvent* event) {
  // The picture at the top and the strip along the left edge move the window, as a caption would.
  const QPoint at = event->position().toPoint();
  // Only left presses in the top band (y below the scaled 81) or the left strip (x below the
  // scaled 50) move the window, and only once it has a native window; other presses go to QDialog.
  if (event->button() == Qt::LeftButton && (at.y() < Scaled(kTopHeight) || at.x() < Scaled(kDragStripWidth)) &&
      windowHandle()) {
    windowHandle()->startSystemMove();
    return;
  }
  QDialog::mousePressEvent(event);
}

void ShowReminderBubble() {
  UserTrack().CountPageVisit("BI");
  TFormBubble bubble;
  QApplication::beep();
  bubble.PlaceOnScreen();
  bubble.exec();
}
