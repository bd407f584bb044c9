#include "ui/form_setup.h"

#include <QFont>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include "core/brand.h"
#include "core/settings.h"
#include "core/translate.h"
#include "server/web_address.h"
#include "ui/pictures.h"
#include "ui/qt_text.h"
#include "ui/qt_widgets.h"

namespace {

// A function-local static, so the opener exists on first use; while it is empty, pages go to the
// browser.
std::function<void(const std::string&)>& PageOpener() {
  static std::function<void(const std::string&)> opener;
  return opener;
}

// The outline runs from the top centre to the right shoulder at 18% of the height, curves to the
// bottom point, and comes back the same way on the left. A white tick a tenth of the width thick
// is drawn over it.
void PaintShield(QPainter& p, const QRectF& r, const QColor& colour) {
  QPainterPath path;
  path.moveTo(r.center().x(), r.top());
  path.lineTo(r.right(), r.top() + r.height() * 0.18);
  path.quadTo(r.right(), r.top() + r.height() * 0.75, r.center().x(), r.bottom());
  path.quadTo(r.left(), r.top() + r.height() * 0.75, r.left(), r.top() + r.height() * 0.18);
  path.closeSubpath();
  p.fillPath(path, colour);
  QPen tick(Qt::white, r.width() / 10.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(tick);
  p.drawPolyline(QPolygonF({QPointF(r.left() + r.width() * 0.3, r.top() + r.height() * 0.5),
                            QPointF(r.left() + r.width() * 0.45, r.top() + r.height() * 0.65),
                            QPointF(r.left() + r.width() * 0.72, r.top() + r.height() * 0.35)}));
}

}  // namespace

TFormSetup::TFormSetup(QWidget* parent, bool bundle) : QDialog(parent), bundle_(bundle) {
  setObjectName(QStringLiteral("FormSetup"));
  setWindowTitle(WindowTitle(QString()));  // each page names its window
  setFixedSize(kClientWidth, kClientHeight);

  MainPanel = new QWidget(this);
  MainPanel->setObjectName(QStringLiteral("MainPanel"));
  MainPanel->setGeometry(0, 0, kClientWidth, kClientHeight);

  PanelHeader = new QWidget(MainPanel);
  PanelHeader->setObjectName(QStringLiteral("PanelHeader"));
  PanelHeader->setGeometry(0, 0, kClientWidth, kHeaderHeight);
  PaintAsPage(PanelHeader);
  LabelHeader = new QLabel(PanelHeader);
  LabelHeader->setObjectName(QStringLiteral("LabelHeader"));
  QFont bold = LabelHeader->font();
  bold.setBold(true);
  LabelHeader->setFont(bold);
  LabelHeader->setGeometry(25, 13, 430, 18);
  LabelDesc = new QLabel(PanelHeader);
  LabelDesc->setObjectName(QStringLiteral("LabelDesc"));
  LabelDesc->setGeometry(41, 31, 420, 30);
  LabelDesc->setWordWrap(true);
  QFont small = LabelDesc->font();
  small.setPixelSize(11);
  LabelDesc->setFont(small);
  LabelDesc->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  ImageLogo = new QLabel(PanelHeader);
  ImageLogo->setObjectName(QStringLiteral("ImageLogo"));
  ImageLogo->setGeometry(465, 3, 55, 55);
  ImageLogo->setPixmap(SetupPicture("LOGO_SETUP", 55, 55));

  PanelClient = new QWidget(MainPanel);
  PanelClient->setObjectName(QStringLiteral("PanelClient"));
  PanelClient->setGeometry(0, kHeaderHeight, kClientWidth, kClientHeight - kHeaderHeight - kBarHeight);

  PanelBar = new QWidget(MainPanel);
  PanelBar->setObjectName(QStringLiteral("PanelBar"));
  PanelBar->setGeometry(0, kClientHeight - kBarHeight, kClientWidth, kBarHeight);
  ButtonCancel = new QPushButton(QStringLiteral("Cancel"), PanelBar);
  ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
  ButtonCancel->setGeometry(16, 16, 75, 25);
  // Enter never presses "Cancel", even when it has the focus: it may end the program.
  ButtonCancel->setAutoDefault(false);
  ButtonNext = new QPushButton(QStringLiteral("Next"), PanelBar);
  ButtonNext->setObjectName(QStringLiteral("ButtonNext"));
  ButtonNext->setGeometry(435, 16, 75, 25);
  ButtonNext->setDefault(true);
  // PlaceButtons runs here before scaling, so Design returns plain pixels. In a bundled run Cancel
  // goes to 523 − 15 − 75 = 433 and Next to 433 − 12 − 75 = 346.
  PlaceButtons();
}

void TFormSetup::HideHeader() {
  PanelHeader->hide();
  // The client panel takes the full height above the bar: 360 − 52 = 308 at design size.
  PanelClient->setGeometry(0, 0, MainPanel->width(), MainPanel->height() - PanelBar->height());
}

void TFormSetup::PlaceButtons() {
  // Outside bundled runs the buttons stay where the constructor put them: Cancel at 16 and Next at
  // 435.
  if (!bundle_) return;
  // Bundled installers put the dismissing button on the right, next to the main one.
  ButtonCancel->move(PanelBar->width() - Design(15) - ButtonCancel->width(), ButtonCancel->y());
  ButtonNext->move(ButtonCancel->x() - Design(12) - ButtonNext->width(), ButtonNext->y());
}

void TFormSetup::FinishBuild() {
  ScaleDesign(this);
  // This is set only after ScaleDesign, so Design scales only the measures given afterwards and
  // never scales one twice.
  scaled_ = true;
}

int TFormSetup::Design(int pixels) const { return scaled_ ? Scaled(pixels) : pixels; }

QPixmap SetupPicture(const char* name, int width, int height) {
  QPixmap own = Picture(name);
  if (!own.isNull()) return own;
  const QString id = QString::fromLatin1(name);
  QPixmap art(width, height);
  art.fill(Qt::transparent);
  QPainter p(&art);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor blue(0x1f, 0x5f, 0xa8);
  // LOGO_PNG that is square or taller gets only the shield; a wider one also gets the name. At 55
  // × 55 the shield's box starts at (6.6, 3.3) and measures 41.8 × 48.4.
  if (id == QLatin1String("LOGO_SETUP") || (id == QLatin1String("LOGO_PNG") && width <= height)) {
    PaintShield(p, QRectF(width * 0.12, height * 0.06, width * 0.76, height * 0.88), blue);
  } else if (id == QLatin1String("LOGO_PNG")) {
    // The shield and the product name beside it.
    PaintShield(p, QRectF(1, 1, height - 2, height - 2), blue);
    QFont font = p.font();
    font.setBold(true);
    // The name is 2/5 of the height, for example 16 pixels at a height of 40. It starts 4 pixels
    // to the right of the square shield area.
    font.setPixelSize(height * 2 / 5);
    p.setFont(font);
    p.setPen(blue);
    p.drawText(QRect(height + 4, 0, width - height - 4, height), Qt::AlignLeft | Qt::AlignVCenter,
               QString::fromStdU16String(kBrandName));
  } else if (id == QLatin1String("FINISH_LEFT")) {
    QLinearGradient g(0, 0, 0, height);
    g.setColorAt(0, QColor(0x2b, 0x7b, 0xd0));
    g.setColorAt(1, QColor(0x0d, 0x3b, 0x73));
    p.fillRect(art.rect(), g);
    PaintShield(p, QRectF(width * 0.25, height * 0.3, width * 0.5, height * 0.4), QColor(255, 255, 255, 70));
  } else if (id == QLatin1String("FINISH_TRAY")) {
    p.fillRect(art.rect(), QColor(0x24, 0x4d, 0x8a));
    p.fillRect(QRect(0, 0, width, 2), QColor(0x6f, 0x9a, 0xd6));
    // The icon is half the height. The shield sits 3.2 icon widths from the right edge, and the
    // clock text fills the last two icon widths.
    const int icon = height / 2;
    // The tray's own icon, the program's shield.
    p.drawPixmap(QRectF(width - 3.2 * icon, (height - icon) / 2.0, icon, icon).toRect(), Picture("LOGO"));
    p.setPen(Qt::white);
    p.drawText(QRect(width - 2 * icon, 0, 2 * icon - 4, height), Qt::AlignCenter, QStringLiteral("12:00"));
  } else if (id == QLatin1String("INITBACKUP")) {
    QLinearGradient g(0, 0, 0, height);
    g.setColorAt(0, QColor(0xf4, 0xf8, 0xfd));
    g.setColorAt(1, QColor(0xd5, 0xe4, 0xf5));
    p.fillRect(art.rect(), g);
  } else if (id.startsWith(QLatin1String("YELLOWBTN"))) {
    // The _HOT variant lightens the top colour by 10%, and _DOWN swaps the colours so the gradient
    // runs the other way. Any other name starting with YELLOWBTN gets the plain button.
    QColor top(0xff, 0xd8, 0x4a), bottom(0xf0, 0xa8, 0x10);
    if (id.endsWith(QLatin1String("_HOT"))) top = top.lighter(110);
    if (id.endsWith(QLatin1String("_DOWN"))) std::swap(top, bottom);
    QLinearGradient g(0, 0, 0, height);
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    QPainterPath path;
    path.addRoundedRect(QRectF(0.5, 0.5, width - 1, height - 1), 6, 6);
    p.fillPath(path, g);
    p.setPen(QColor(0xc0, 0x80, 0x00));
    p.drawPath(path);
  }
  // A name without art returns a transparent pixmap of the asked size.
  return art;
}

void OpenSetupPage(const std::string& configuredAddress) {
  if (PageOpener()) {
    PageOpener()(configuredAddress);
  } else {
    OpenWebAddress(configuredAddress);
  }
}

bool OpenAccountLink(const QString& target) {
  const TBWSettings& settings = Settings();
  // Targets must match exactly. True means the page went to the opener or the browser.
  if (target == QLatin1String("FORGOT")) {
    OpenSetupPage(settings.ForgotUrl);
  } else if (target == QLatin1String("TERMS")) {
    OpenSetupPage(settings.TermsUrl);
  } else if (target == QLatin1String("PRIVACY")) {
    OpenSetupPage(settings.PrivacyUrl);
  } else {
    return false;
  }
  return true;
}

// Passing an empty function sends pages to the browser again.
void SetSetupPageOpener(std::function<void(const std::string&)> opener) { PageOpener() = std::move(opener); }
