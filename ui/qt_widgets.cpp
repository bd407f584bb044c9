#include "ui/qt_widgets.h"

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>
#include <cmath>

#include "core/brand.h"
#include "core/translate.h"
#include "ui/qt_text.h"
#include "ui/translate_form.h"

QString Translated(const std::string& key, const WideString& text) { return ToQString(Translate(key, text)); }

QString WindowTitle(const QString& name) {
  const QString product = ToQString(kBrandName);
  const QString plain = name.trimmed();
  if (plain.isEmpty() || plain == product) return product;
  return plain + QStringLiteral(" - ") + product;
}

Qt::CheckState QtCheckState(TCheckState check) {
  switch (check) {
    case TCheckState::Checked: return Qt::Checked;
    case TCheckState::Mixed: return Qt::PartiallyChecked;
    default: return Qt::Unchecked;
  }
}

QLabel* FlowLabel(QWidget* parent, const char* name, const QString& text, bool bold) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QLatin1String(name));
  label->setWordWrap(true);
  if (bold) {
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
  }
  return label;
}

QLabel* ValueLabel(QWidget* parent, const char* name, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QLatin1String(name));
  label->setTextFormat(Qt::PlainText);
  SetTag(label, kTagNoTranslate);
  return label;
}

QLabel* PlacedLabel(QWidget* parent, const char* name, const QString& text, int x, int y, int w, int h) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QLatin1String(name));
  label->setGeometry(x, y, w, h);
  return label;
}

QLineEdit* PlacedEdit(QWidget* parent, const char* name, int x, int y, int w, int h, bool masked) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QLatin1String(name));
  edit->setGeometry(x, y, w, h);
  if (masked) edit->setEchoMode(QLineEdit::Password);
  return edit;
}

void SetCodeMarkup(QLabel* label) {
  label->setTextFormat(Qt::RichText);
  SetTag(label, kTagNoTranslate);
}

QString LinkHtml(const QString& target, const QString& text) {
  return QStringLiteral("<a href=\"%1\">%2</a>").arg(target, text.toHtmlEscaped());
}

// ---- following the desktop's font and palette -------------------------------------------------

namespace {

constexpr double kDesignFontPixels = 12.0;

}  // namespace

double DesignScale() {
  const int pixels = QFontInfo(QApplication::font()).pixelSize();
  return std::max(1.0, pixels / kDesignFontPixels);
}

int Scaled(int designPixels) { return static_cast<int>(std::lround(designPixels * DesignScale())); }

QRect Scaled(const QRect& designRect) {
  return QRect(Scaled(designRect.x()), Scaled(designRect.y()), Scaled(designRect.width()), Scaled(designRect.height()));
}

QFont DesignFont(QFont font, int designPixels, bool bold) {
  font.setPixelSize(Scaled(designPixels));
  if (bold) font.setBold(true);
  return font;
}

void PaintAsPage(QWidget* widget) {
  QPalette colours = widget->palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    colours.setColor(group, QPalette::Window, colours.color(group, QPalette::Base));
    colours.setColor(group, QPalette::WindowText, colours.color(group, QPalette::Text));
  }
  widget->setPalette(colours);
  widget->setAutoFillBackground(true);
}

void PaintSurface(QWidget* widget, const QColor& colour) {
  QPalette colours = widget->palette();
  colours.setColor(QPalette::Window, colour);
  colours.setColor(QPalette::WindowText, colour.lightness() < 128 ? QColor(Qt::white) : QColor(Qt::black));
  widget->setPalette(colours);
  widget->setAutoFillBackground(true);
}

QColor ReadableOn(const QColor& design, const QColor& background) {
  const bool darkBackground = background.lightness() < 128;
  if (darkBackground && design.lightness() < 150)
    return QColor::fromHsl(design.hslHue(), std::min(design.hslSaturation(), 200), 185);
  if (!darkBackground && design.lightness() > 170)
    return QColor::fromHsl(design.hslHue(), design.hslSaturation(), 90);
  return design;
}

void SetTextColour(QWidget* widget, const QColor& design) {
  QPalette colours = widget->palette();
  const QColor background = colours.color(widget->backgroundRole());
  colours.setColor(QPalette::WindowText, ReadableOn(design, background));
  colours.setColor(QPalette::Text, ReadableOn(design, background));
  widget->setPalette(colours);
}

void SetLiesOnPicture(QWidget* widget, const QColor& under) {
  QPalette colours = widget->palette();
  colours.setColor(QPalette::WindowText, under.lightness() < 128 ? QColor(Qt::white) : QColor(Qt::black));
  widget->setPalette(colours);
  widget->setProperty(kBackgroundProperty, under);
}
