/*
 * Builds the dialog frame that the selection dialogs share: a header with the title and a divider,
 * a stretching body that subclasses fill, and a bottom button panel, all stacked in one vertical
 * layout. Subclasses add their controls to Body() and their buttons through AddButton, then call
 * FinishBuild. FinishBuild translates the dialog and sizes it from the finished layout, and
 * showEvent centres it once, on first show. reject sends Escape and the close control into done
 * with kModalCancel. The file also provides the clickable choice frames, and a timer object that
 * polls the mouse to highlight the frame under it.
 */
#include "ui/form_dialog.h"

#include <QApplication>
#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

#include "core/brand.h"
#include "mainwin/dialog_rules.h"
#include "ui/qt_text.h"
#include "ui/qt_widgets.h"
#include "ui/translate_form.h"

namespace {

constexpr unsigned kTitleColor = 1904830;  // as a Windows colour value, as the message box
// A design measure in pixels, passed through Scaled before it becomes the panel's least height.
constexpr int kPanelHeight = 51;

}  // namespace

TFormDialog::TFormDialog(QWidget* owner, const char* objectName, const QString& title, QSize clientSize,
                         bool resizable, QSize minimum)
    : QDialog(owner), owner_(owner), resizable_(resizable), design_size_(clientSize) {
  setObjectName(QLatin1String(objectName));
  setWindowTitle(WindowTitle(title));
  // Only the buttons named here: without the customize hint a window manager adds its defaults,
  // a maximise button on a dialog of fixed size among them.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 (resizable ? Qt::WindowMaximizeButtonHint : Qt::WindowFlags()));
  PaintAsPage(this);
  // A fixed-size dialog only records clientSize here, and FitToContents sets its real size later.
  // A resizable one gets its starting size now and keeps minimum for FitToContents to use.
  if (resizable) {
    resize(Scaled(clientSize.width()), Scaled(clientSize.height()));
    if (minimum.isValid()) design_minimum_ = minimum;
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
  title_->setFont(DesignFont(title_->font(), 23));
  SetTextColour(title_, QColor::fromRgb(WindowsColorToRgb(kTitleColor)));
  headLayout->addWidget(title_);
  auto* line = new QFrame(head);
  line->setObjectName(QStringLiteral("ImageLine"));
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  headLayout->addWidget(line);
  outer->addWidget(head);

  body_ = new QWidget(this);
  body_->setObjectName(QStringLiteral("PanelBody"));
  // Only the body has stretch 1, so extra height in a resizable dialog goes to the body and not to
  // the header or the panel.
  outer->addWidget(body_, 1);

  // The button panel in the desktop's own window colour, its text colour with it.
  panel_ = new QFrame(this);
  panel_->setObjectName(QStringLiteral("PanelBottom"));
  panel_->setMinimumHeight(Scaled(kPanelHeight));
  // The panel takes the application palette instead of inheriting the dialog's page colours.
  panel_->setPalette(QApplication::palette());
  panel_->setAutoFillBackground(true);
  auto* panelLayout = new QHBoxLayout(panel_);
  panelLayout->setContentsMargins(16, 12, 16, 12);
  panelLayout->setSpacing(10);
  // This leading stretch pushes every button added later to the right. AddPanelWidget inserts at
  // index 0, before the stretch, so its widgets sit at the left.
  panelLayout->addStretch(1);
  outer->addWidget(panel_);
}

QPushButton* TFormDialog::AddButton(const char* name, const QString& text, int result, bool isDefault) {
  auto* button = new QPushButton(text, panel_);
  button->setObjectName(QLatin1String(name));
  button->setMinimumSize(Scaled(90), Scaled(25));
  button->setAutoDefault(isDefault);
  button->setDefault(isDefault);
  panel_->layout()->addWidget(button);
  // A result of 0 adds no connection, and the caller wires up the click itself.
  if (result != 0) connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
  return button;
}

void TFormDialog::AddPanelWidget(QWidget* widget) {
  widget->setParent(panel_);
  // The panel's layout is the QHBoxLayout created in the constructor, which is what this cast
  // relies on.
  static_cast<QHBoxLayout*>(panel_->layout())->insertWidget(0, widget);
}

void TFormDialog::FinishBuild() {
  TranslateForm(this);
  setWindowTitle(WindowTitle(title_->text()));  // named as its (translated) title
  FitToContents();
}

void TFormDialog::SetDesignSize(QSize size) {
  design_size_ = size;
  FitToContents();
}

void TFormDialog::FitToContents() {
  QLayout* content = layout();
  if (!content) return;
  // activate makes the layout work out its sizes now, even before the dialog is shown, so
  // totalMinimumSize reflects the current contents.
  content->activate();
  const QSize least = content->totalMinimumSize();
  if (resizable_) {
    // The user may make it larger or smaller, never too small for what it holds.
    QSize floor = least;
    // Example: if a design minimum of 400x300 scales to 500x375 and the contents need 450x400, the
    // floor becomes 500x400.
    if (design_minimum_.isValid()) floor = floor.expandedTo(QSize(Scaled(design_minimum_.width()), Scaled(design_minimum_.height())));
    setMinimumSize(floor);
    // This only grows the current size up to the floor. A larger size the user chose is kept.
    resize(size().expandedTo(floor));
    return;
  }
  // The designed size where the contents fit in it; wider where a text does not fit the width
  // (it does not wrap), taller where wrapped texts need more lines.
  const int width = std::max(Scaled(design_size_.width()), least.width());
  // With wrapping labels, the height is taken at the width just chosen. Example: a design size of
  // 600x285 with a 700-wide minimum gives width 700, and the height is then the largest of the
  // scaled 285, the least height, and the height needed at 700.
  const int needed = content->hasHeightForWidth() ? content->totalHeightForWidth(width) : content->totalSizeHint().height();
  const int height = std::max({Scaled(design_size_.height()), least.height(), needed});
  setFixedSize(width, height);
}

void TFormDialog::PlaceCentred() {
  QRect area;
  // The owner's frame is used only while it is visible and not minimised. Otherwise the owner's
  // screen is used, or the primary screen when there is no owner.
  if (owner_ && owner_->isVisible() && !owner_->isMinimized()) {
    area = owner_->frameGeometry();
  } else {
    QScreen* screen = owner_ && owner_->screen() ? owner_->screen() : QGuiApplication::primaryScreen();
    if (screen) area = screen->availableGeometry();
  }
  // With no area found (no owner and no screen) the window system decides the position.
  if (!area.isValid()) return;
  move(area.center() - QPoint(width() / 2, height() / 2));
}

void TFormDialog::showEvent(QShowEvent* event) {
  // placed_ limits centring to the first show, so a dialog shown again keeps wherever the user
  // moved it.
  if (!placed_) {
    placed_ = true;
    PlaceCentred();
  }
  QDialog::showEvent(event);
}

// Both Escape and the close button reach reject. Sending them to done gives any done override a
// single exit path to handle.
void TFormDialog::reject() { done(kModalCancel); }

// ---- choice areas ----------------------------------------------------------------------------

TChoiceArea::TChoiceArea(QWidget* parent, const char* name) : QFrame(parent) {
  setObjectName(QLatin1String(name));
  setFrameShape(QFrame::StyledPanel);
  setAutoFillBackground(true);
  setCursor(Qt::PointingHandCursor);
  // Applies the plain look right away, so the palette and shadow match the unhighlighted state
  // from the start.
  SetHighlighted(false);
}

void TChoiceArea::SetHighlighted(bool on) {
  highlighted_ = on;
  // The hot-item look of a list: a tint of the highlight colour over the page.
  QPalette colours = parentWidget() ? parentWidget()->palette() : palette();
  const QColor page = colours.color(QPalette::Window);
  const QColor hot = colours.color(QPalette::Highlight);
  // A 40:215 weighting out of 255, leaning towards the page. Example: hot 0 and page 255 give
  // (0*40 + 255*215) / 255 = 215.
  const auto mix = [&](int a, int b) { return (a * 40 + b * 215) / 255; };
  colours.setColor(QPalette::Window, on ? QColor(mix(hot.red(), page.red()), mix(hot.green(), page.green()),
                                                 mix(hot.blue(), page.blue()))
                                        : page);
  setPalette(colours);
  setFrameShadow(on ? QFrame::Raised : QFrame::Plain);
  update();
}

void TChoiceArea::mouseReleaseEvent(QMouseEvent* event) {
  QFrame::mouseReleaseEvent(event);
  // OnClick fires only when the left button is released inside the area, so pressing and then
  // dragging out cancels the click. It is skipped when OnClick is empty.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && OnClick) OnClick();
}

TChoiceHighlighter::TChoiceHighlighter(QWidget* dialog, std::vector<TChoiceArea*> areas)
    : QObject(dialog), dialog_(dialog), areas_(std::move(areas)) {
  timer_.setInterval(100);
  // Each tick passes in the global cursor position and whether the dialog is the active window.
  connect(&timer_, &QTimer::timeout, this, [this] { Update(QCursor::pos(), dialog_->isActiveWindow()); });
  timer_.start();
}

void TChoiceHighlighter::Update(const QPoint& globalPos, bool active) {
  for (TChoiceArea* area : areas_) {
    // Areas in an inactive dialog, and hidden or disabled areas, are never highlighted.
    // SetHighlighted is called only when the state changes, so the frames are not repainted every
    // 100 ms.
    const bool under = active && area->isVisible() && area->isEnabled() &&
                       area->rect().contains(area->mapFromGlobal(globalPos));
    if (under != area->Highlighted()) area->SetHighlighted(under);
  }
}
