#include "ui/form_dialog.h"

#include <QApplication>
#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "core/brand.h"
#include "mainwin/dialog_rules.h"
#include "ui/qt_text.h"
#include "ui/translate_form.h"

namespace {

constexpr unsigned kTitleColor = 1904830;  // as a Windows colour value, as the message box
constexpr int kPanelHeight = 51;

}  // namespace

TFormDialog::TFormDialog(QWidget* owner, const char* objectName, const QString& title, QSize clientSize,
                         bool resizable, QSize minimum)
    : QDialog(owner), owner_(owner) {
  setObjectName(QLatin1String(objectName));
  setWindowTitle(ToQString(kBrandName));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 (resizable ? Qt::WindowFlags() : Qt::MSWindowsFixedSizeDialogHint));
  setAutoFillBackground(true);
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  setPalette(white);
  if (resizable) {
    resize(clientSize);
    if (minimum.isValid()) setMinimumSize(minimum);
  } else {
    setFixedSize(clientSize);
  }

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  auto* head = new QWidget(this);
  auto* headLayout = new QVBoxLayout(head);
  headLayout->setContentsMargins(40, 23, 40, 0);
  headLayout->setSpacing(8);
  title_ = new QLabel(title, head);
  title_->setObjectName(QStringLiteral("LabelTitle"));
  QFont big = title_->font();
  big.setPixelSize(23);
  title_->setFont(big);
  QPalette colour = title_->palette();
  colour.setColor(QPalette::WindowText, QColor::fromRgb(WindowsColorToRgb(kTitleColor)));
  title_->setPalette(colour);
  headLayout->addWidget(title_);
  auto* line = new QFrame(head);
  line->setObjectName(QStringLiteral("ImageLine"));
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  headLayout->addWidget(line);
  outer->addWidget(head);

  body_ = new QWidget(this);
  body_->setObjectName(QStringLiteral("PanelBody"));
  outer->addWidget(body_, 1);

  panel_ = new QFrame(this);
  panel_->setObjectName(QStringLiteral("PanelBottom"));
  panel_->setFixedHeight(kPanelHeight);
  panel_->setAutoFillBackground(true);
  QPalette grey = panel_->palette();
  grey.setColor(QPalette::Window, QColor(240, 240, 240));
  panel_->setPalette(grey);
  auto* panelLayout = new QHBoxLayout(panel_);
  panelLayout->setContentsMargins(16, 12, 16, 12);
  panelLayout->setSpacing(10);
  panelLayout->addStretch(1);
  outer->addWidget(panel_);
}

QPushButton* TFormDialog::AddButton(const char* name, const QString& text, int result, bool isDefault) {
  auto* button = new QPushButton(text, panel_);
  button->setObjectName(QLatin1String(name));
  button->setMinimumSize(90, 25);
  button->setAutoDefault(isDefault);
  button->setDefault(isDefault);
  panel_->layout()->addWidget(button);
  if (result != 0) connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
  return button;
}

void TFormDialog::AddPanelWidget(QWidget* widget) {
  widget->setParent(panel_);
  static_cast<QHBoxLayout*>(panel_->layout())->insertWidget(0, widget);
}

void TFormDialog::FinishBuild() { TranslateForm(this); }

void TFormDialog::PlaceCentred() {
  QRect area;
  if (owner_ && owner_->isVisible() && !owner_->isMinimized()) {
    area = owner_->frameGeometry();
  } else {
    QScreen* screen = owner_ && owner_->screen() ? owner_->screen() : QGuiApplication::primaryScreen();
    if (screen) area = screen->availableGeometry();
  }
  if (!area.isValid()) return;
  move(area.center() - QPoint(width() / 2, height() / 2));
}

void TFormDialog::showEvent(QShowEvent* event) {
  if (!placed_) {
    placed_ = true;
    PlaceCentred();
  }
  QDialog::showEvent(event);
}

void TFormDialog::reject() { done(kModalCancel); }

// ---- choice areas ----------------------------------------------------------------------------

TChoiceArea::TChoiceArea(QWidget* parent, const char* name) : QFrame(parent) {
  setObjectName(QLatin1String(name));
  setFrameShape(QFrame::StyledPanel);
  setAutoFillBackground(true);
  setCursor(Qt::PointingHandCursor);
  SetHighlighted(false);
}

void TChoiceArea::SetHighlighted(bool on) {
  highlighted_ = on;
  QPalette colours = palette();
  // The hot-item look of a list: a pale tint of the highlight colour.
  const QColor hot = QApplication::palette().color(QPalette::Highlight);
  colours.setColor(QPalette::Window, on ? QColor(hot.red(), hot.green(), hot.blue(), 40) : QColor(Qt::white));
  setPalette(colours);
  setFrameShadow(on ? QFrame::Raised : QFrame::Plain);
  update();
}

void TChoiceArea::mouseReleaseEvent(QMouseEvent* event) {
  QFrame::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && OnClick) OnClick();
}

TChoiceHighlighter::TChoiceHighlighter(QWidget* dialog, std::vector<TChoiceArea*> areas)
    : QObject(dialog), dialog_(dialog), areas_(std::move(areas)) {
  timer_.setInterval(100);
  connect(&timer_, &QTimer::timeout, this, [this] { Update(QCursor::pos(), dialog_->isActiveWindow()); });
  timer_.start();
}

void TChoiceHighlighter::Update(const QPoint& globalPos, bool active) {
  for (TChoiceArea* area : areas_) {
    const bool under = active && area->isVisible() && area->isEnabled() &&
                       area->rect().contains(area->mapFromGlobal(globalPos));
    if (under != area->Highlighted()) area->SetHighlighted(under);
  }
}
