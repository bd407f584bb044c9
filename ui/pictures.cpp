#include "ui/pictures.h"

#include <QEnterEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QString>
#include <QTileRules>  // qDrawBorderPixmap

#include <algorithm>

// The resources live in a static library: nothing would pull them into the program unless
// they are registered explicitly.
static void RegisterPictures() { Q_INIT_RESOURCE(pictures); }

QPixmap Picture(const char* name) {
  static const bool registered = (RegisterPictures(), true);
  (void)registered;
  return QPixmap(QStringLiteral(":/pictures/") + QLatin1String(name) + QStringLiteral(".png"));
}

namespace {

QPixmap Variant(const char* base, const char* suffix) {
  return Picture((std::string(base) + suffix).c_str());
}

// Draws `picture` over `target`, its corners and edges `edge` pixels wide kept as they are
// and only the rest stretched (so rounded corners stay round on any width).
void DrawStretched(QPainter& painter, const QRect& target, const QPixmap& picture, int edge) {
  if (picture.isNull()) return;
  const int horizontal = std::min(edge, std::min(picture.width(), target.width()) / 2);
  const int vertical = std::min(edge, std::min(picture.height(), target.height()) / 2);
  const QMargins margins(horizontal, vertical, horizontal, vertical);
  qDrawBorderPixmap(&painter, target, margins, picture);
}

}  // namespace

TPictureBox::TPictureBox(QWidget* parent, const char* picture) : QWidget(parent), picture_(Picture(picture)) {}

void TPictureBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawPixmap(rect(), picture_);
}

TPictureButton::TPictureButton(const QString& text, QWidget* parent, const char* base, const char* disabled,
                               const char* checked)
    : QPushButton(text, parent),
      idle_(Picture(base)),
      hot_(Variant(base, "_HOT")),
      down_(Variant(base, "_DOWN")) {
  if (disabled) disabled_ = Picture(disabled);
  if (checked) checked_ = Picture(checked);
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
  setFlat(true);
}

void TPictureButton::SetTextColors(const QColor& normal, const QColor& disabled) {
  text_ = normal;
  disabled_text_ = disabled;
  update();
}

const char* TPictureButton::FaceName() const {
  if (isChecked() && !checked_.isNull()) return "checked";
  if (!isEnabled()) return "disabled";
  if (isDown()) return "down";
  if (underMouse()) return "hot";
  return "idle";
}

const QPixmap& TPictureButton::Face() const {
  const std::string face = FaceName();
  if (face == "checked") return checked_;
  if (face == "disabled") return disabled_.isNull() ? idle_ : disabled_;
  if (face == "down" && !down_.isNull()) return down_;
  if (face == "hot" && !hot_.isNull()) return hot_;
  return idle_;
}

void TPictureButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const bool faded = !isEnabled() && disabled_.isNull() && !(isChecked() && !checked_.isNull());
  if (faded) painter.setOpacity(0.45);
  DrawStretched(painter, rect(), Face(), edge_);
  painter.setOpacity(1.0);
  const QColor caption = isEnabled() || (isChecked() && !checked_.isNull()) ? text_ : disabled_text_;
  if (!text().isEmpty()) {
    painter.setFont(font());
    painter.setPen(caption);
    // Pressed, the caption sinks by a pixel with its face.
    const QRect area = isDown() ? rect().translated(0, 1) : rect();
    painter.drawText(area, Qt::AlignCenter | Qt::TextShowMnemonic, text());
  }
  // The keyboard's place: a dotted frame inside the face, in the caption's colour, which is
  // the one that reads on the picture.
  if (hasFocus()) {
    QPen marker(caption, 1, Qt::DotLine);
    painter.setPen(marker);
    painter.setBrush(Qt::NoBrush);
    const int inset = std::max(2, std::min(edge_, 4));
    painter.drawRect(rect().adjusted(inset, inset, -inset - 1, -inset - 1));
  }
}

void TPictureButton::focusInEvent(QFocusEvent* event) {
  QPushButton::focusInEvent(event);
  update();
}

void TPictureButton::focusOutEvent(QFocusEvent* event) {
  QPushButton::focusOutEvent(event);
  update();
}

void TPictureButton::enterEvent(QEnterEvent* event) {
  QPushButton::enterEvent(event);
  update();
}

void TPictureButton::leaveEvent(QEvent* event) {
  QPushButton::leaveEvent(event);
  update();
}
