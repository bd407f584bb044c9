/*
 * Builds labels and edits with object names and translation tags, and fits fixed-measure windows
 * to the desktop. DesignScale compares the application font's pixel size with the 12-pixel design
 * font. Scaled, DesignFont and ScaleDesign grow measures, fonts and whole widget trees by that
 * ratio. The palette helpers choose text colours that read on their background and record the
 * colour under a text in a property.
 */
#include "ui/qt_widgets.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>

#include <algorithm>
#include <cmath>

#include "core/brand.h"
#include "core/translate.h"
#include "ui/qt_text.h"
#include "ui/translate_form.h"

QString Translated(const std::string& key, const WideString& text) { return ToQString(Translate(key, text)); }

// The name is trimmed first. "Options " becomes "Options - " plus the product, and a name equal to
// the product gives the product alone rather than the product twice.
QString WindowTitle(const QString& name) {
  const QString product = ToQString(kBrandName);
  const QString plain = name.trimmed();
  if (plain.isEmpty() || plain == product) return product;
  return plain + QStringLiteral(" - ") + product;
}

// Any value other than Checked or Mixed shows as unchecked.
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

// Plain-text format makes markup characters in a value show as typed, and the tag keeps the form
// translation from replacing the value.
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
  // Only the shown text is escaped, so a name holding "<" shows literally inside the link.
  return QStringLiteral("<a href=\"%1\">%2</a>").arg(target, text.toHtmlEscaped());
}

// ---- following the desktop's font and palette -------------------------------------------------

namespace {

constexpr double kDesignFontPixels = 12.0;

}  // namespace

// The measured pixel size of the application font is used. A 16-pixel font gives 16 / 12 = 1.333;
// a 10-pixel font gives 0.833, which is raised to 1, so measures never shrink.
double DesignScale() {
  const int pixels = QFontInfo(QApplication::font()).pixelSize();
  return std::max(1.0, pixels / kDesignFontPixels);
}

// Rounded to nearest: 100 design pixels at 1.333 become 133.
int Scaled(int designPixels) { return static_cast<int>(std::lround(designPixels * DesignScale())); }

QRect Scaled(const QRect& designRect) {
  return QRect(Scaled(designRect.x()), Scaled(designRect.y()), Scaled(designRect.width()), Scaled(designRect.height()));
}

QFont DesignFont(QFont font, int designPixels, bool bold) {
  // Rounded down, unlike box measures: a 23-pixel heading at 1.333 gets 30 pixels, not 31.
  font.setPixelSize(static_cast<int>(std::floor(designPixels * DesignScale())));
  if (bold) font.setBold(true);
  return font;
}

namespace {

int Grown(int pixels, double scale) { return static_cast<int>(std::lround(pixels * scale)); }
// A font grows a little less than its box (never rounded up), so a text that fits its box at
// the design font still fits when both have grown.
int GrownFont(int pixels, double scale) { return static_cast<int>(std::floor(pixels * scale)); }

void ScaleWidget(QWidget* widget, double scale, bool isRoot) {
  // Only fonts whose size was set on this widget itself, and only sizes in pixels, are grown.
  // Point sizes and inherited fonts follow the desktop on their own.
  if (widget->font().resolveMask() & QFont::SizeResolved) {
    QFont font = widget->font();
    if (font.pixelSize() > 0) {
      font.setPixelSize(GrownFont(font.pixelSize(), scale));
      widget->setFont(font);
    }
  }
  const QSize least = widget->minimumSize();
  const QSize most = widget->maximumSize();
  // A fixed size (minimum equal to maximum) stays fixed at the grown size; otherwise only a
  // non-zero minimum grows, and the maximum is left alone.
  if (least.width() > 0 && least.width() == most.width()) widget->setFixedWidth(Grown(least.width(), scale));
  else if (least.width() > 0) widget->setMinimumWidth(Grown(least.width(), scale));
  if (least.height() > 0 && least.height() == most.height()) widget->setFixedHeight(Grown(least.height(), scale));
  else if (least.height() > 0) widget->setMinimumHeight(Grown(least.height(), scale));
  const QWidget* parent = widget->parentWidget();
  // Widgets that a layout of their parent manages are left for the layout to place.
  const bool placedByLayout = !isRoot && parent && parent->layout() && parent->layout()->indexOf(widget) >= 0;
  // A window keeps its position and grows only if its size was set explicitly; otherwise its
  // layout sizes it.
  if (isRoot || widget->isWindow()) {
    if (widget->testAttribute(Qt::WA_Resized)) widget->resize(Grown(widget->width(), scale), Grown(widget->height(), scale));
  } else if (!placedByLayout) {
    const QRect at = widget->geometry();
    if (widget->testAttribute(Qt::WA_Resized)) {
      widget->setGeometry(Grown(at.x(), scale), Grown(at.y(), scale), Grown(at.width(), scale), Grown(at.height(), scale));
    } else {
      widget->move(Grown(at.x(), scale), Grown(at.y(), scale));  // sized from its text when shown
    }
  }
  // A picture fills its grown box.
  if (auto* label = qobject_cast<QLabel*>(widget); label && !label->pixmap().isNull()) label->setScaledContents(true);
  // The insides of lists, edits and buttons are their own business.
  if (qobject_cast<QAbstractScrollArea*>(widget) || qobject_cast<QAbstractButton*>(widget) ||
      qobject_cast<QComboBox*>(widget) || qobject_cast<QAbstractSpinBox*>(widget) || qobject_cast<QLineEdit*>(widget))
    return;
  // Child windows such as dialogs are skipped; they are scaled when they themselves are built.
  for (QObject* child : widget->children()) {
    if (auto* inner = qobject_cast<QWidget*>(child); inner && !inner->isWindow()) ScaleWidget(inner, scale, false);
  }
}

}  // namespace

void ScaleDesign(QWidget* window) {
  const double scale = DesignScale();
  // Each call multiplies the current measures again, so a second call would grow the window twice.
  if (scale <= 1.0) return;
  ScaleWidget(window, scale, true);
}

void PaintAsPage(QWidget* widget) {
  QPalette colours = widget->palette();
  // All three colour groups are set, so inactive and disabled states also draw page colours and
  // not the desktop's window colour.
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    colours.setColor(group, QPalette::Window, colours.color(group, QPalette::Base));
    colours.setColor(group, QPalette::WindowText, colours.color(group, QPalette::Text));
  }
  widget->setPalette(colours);
  // Without auto-fill the new Window colour is never painted behind the widget.
  widget->setAutoFillBackground(true);
}

void PaintSurface(QWidget* widget, const QColor& colour) {
  QPalette colours = widget->palette();
  colours.setColor(QPalette::Window, colour);
  // HSL lightness below 128 counts as dark and gets white text; 128 and above gets black.
  colours.setColor(QPalette::WindowText, colour.lightness() < 128 ? QColor(Qt::white) : QColor(Qt::black));
  widget->setPalette(colours);
  widget->setAutoFillBackground(true);
}

QColor ReadableOn(const QColor& design, const QColor& background) {
  // The dialog's blue (0, 51, 153) has lightness 76. On a dark background it becomes the same hue
  // at lightness 185, with its saturation of 255 capped at 200. On a light background it stays
  // unchanged, since only lightness above 170 is darkened to 90.
  const bool darkBackground = background.lightness() < 128;
  if (darkBackground && design.lightness() < 150)
    return QColor::fromHsl(design.hslHue(), std::min(design.hslSaturation(), 200), 185);
  if (!darkBackground && design.lightness() > 170)
    return QColor::fromHsl(design.hslHue(), design.hslSaturation(), 90);
  return design;
}

void SetTextColour(QWidget* widget, const QColor& design) {
  QPalette colours = widget->palette();
  // The colour comes from the widget's own background role, so a label on a painted surface is
  // measured against that surface.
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

void KeepLightPalette(QWidget* window, const QColor& under) {
  // The style's standard palette replaces the desktop palette, so text colours do not follow a
  // dark desktop over the light picture.
  window->setPalette(window->style()->standardPalette());
  window->setProperty(kBackgroundProperty, under);
}
