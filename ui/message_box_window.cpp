/*
 * Builds the message box's widgets once in the constructor, fills them from a request in Setup,
 * and sizes the window in Relayout from the height of the wrapped text. OK ends the box with 1;
 * Cancel, Escape and the close control end it with 2; a numeric link ends it with its own number.
 * The presenter creates, runs and reads the box inside one RunOnMainThread call. It copies the
 * result and the tick box into the answer before the box is destroyed.
 */
#include "ui/message_box_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

#include "core/brand.h"
#include "core/dispatcher.h"
#include "core/translate.h"
#include "server/web_address.h"
#include "ui/qt_text.h"
#include "ui/qt_widgets.h"
#include "ui/translate_form.h"

namespace {

// Kept in the Windows colour form and converted by WindowsColorToRgb where it is used.
constexpr unsigned kCaptionColor = 1904830;  // as a Windows colour value
constexpr int kMargin = 16;
constexpr int kTextTop = 54;
constexpr int kListTop = 96;
constexpr int kListHeight = 80;
// Added to the text's height to make room for the caption above the text and the bottom panel
// below it.
constexpr int kHeightAroundText = 120;
constexpr int kButtonPadding = 40;
// The width a button gets when its caption measures zero, as with an empty caption.
constexpr int kUnmeasurableButton = 50;
constexpr int kButtonGap = 10;

QLabel* NamedLabel(QWidget* parent, const char* name) {
  auto* label = new QLabel(parent);
  label->setObjectName(QLatin1String(name));
  return label;
}

}  // namespace

// check_, ok_ and cancel_ take panel_ as their parent; that works because panel_ is declared, and
// so built, before them.
TFormMessageBox::TFormMessageBox(QWidget* parent)
    : QDialog(parent),
      caption_(NamedLabel(this, "LabelCaption")),
      text_(NamedLabel(this, "LabelText")),
      lines_(new QPlainTextEdit(this)),
      panel_(new QWidget(this)),
      check_(new QCheckBox(panel_)),
      ok_(new QPushButton(panel_)),
      cancel_(new QPushButton(panel_)),
      web_opener_([](const std::string& url) { OpenWebAddress(url); }) {
  setObjectName(QStringLiteral("FormMessageBox"));
  SetTag(this, kTagNoTranslate);
  setWindowTitle(ToQString(kBrandName));
  // CustomizeWindowHint limits the frame to the title and the close control.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint | Qt::WindowTitleHint);
  PaintAsPage(this);

  caption_->setFont(DesignFont(font(), 23));
  SetTextColour(caption_, QColor::fromRgb(WindowsColorToRgb(kCaptionColor)));
  caption_->move(Scaled(kMargin), Scaled(15));

  text_->setTextFormat(Qt::RichText);
  text_->setWordWrap(true);
  // Selectable, so an address or an error can be copied from it.
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  // Links go to LinkActivated instead of a browser, so a numeric target can end the box.
  text_->setOpenExternalLinks(false);
  // A placeholder height; Relayout replaces it once the text is known.
  text_->setGeometry(Scaled(kMargin), Scaled(kTextTop), Scaled(kTextWidth), Scaled(20));
  connect(text_, &QLabel::linkActivated, this, &TFormMessageBox::LinkActivated);

  lines_->setObjectName(QStringLiteral("MemoLines"));
  lines_->setAccessibleName(Translated("MessageBoxLines", u"Details"));
  lines_->setReadOnly(true);
  lines_->setLineWrapMode(QPlainTextEdit::NoWrap);
  // Scroll bars only for a list that does not fit.
  lines_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  lines_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  lines_->hide();

  panel_->setObjectName(QStringLiteral("PanelBottom"));
  check_->setObjectName(QStringLiteral("CheckDoNotShowAgain"));
  check_->setText(Translated("CheckDoNotShowAgain", u"Do not show this message again"));
  check_->move(Scaled(kMargin), Scaled(18));
  ok_->setObjectName(QStringLiteral("ButtonOK"));
  ok_->setDefault(true);
  ok_->setAutoDefault(true);
  cancel_->setObjectName(QStringLiteral("ButtonCancel"));
  cancel_->setAutoDefault(false);
  // The same codes as reject, so Cancel and Escape give the caller the same answer.
  connect(ok_, &QPushButton::clicked, this, [this] { done(1); });
  connect(cancel_, &QPushButton::clicked, this, [this] { done(2); });
}

void TFormMessageBox::Setup(const TMessageBoxRequest& request) {
  caption_->setText(ToQString(request.heading));
  caption_->adjustSize();
  setWindowTitle(WindowTitle(caption_->text()));
  // The text is simple HTML by contract; its line breaks (CR LF from "|") become <br>.
  text_->setText(LineBreaksToHtml(ToQString(request.text)));

  ok_->setText(ToQString(request.okCaption));
  cancel_->setText(ToQString(request.cancelCaption));
  ok_->setVisible(!request.okCaption.empty());
  cancel_->setVisible(!request.cancelCaption.empty());

  // Without a do-not-show-again name the tick box is out of sight.
  check_->setVisible(request.offerDoNotShowAgain);
  // Moved far to the left as well as hidden, so it cannot overlap the panel's buttons.
  if (!request.offerDoNotShowAgain) check_->move(-1000, Scaled(18));

  if (request.showLines) {
    QStringList lines;
    for (const WideString& line : request.lines) lines << ToQString(line);
    lines_->setPlainText(lines.join(QLatin1Char('\n')));
    lines_->show();
  }
  // Last, because Relayout measures the text just set and reads whether the list and the tick box
  // are visible.
  Relayout();
}

void TFormMessageBox::Relayout() {
  // The design's measures, grown with the font.
  const int margin = Scaled(kMargin);
  const int textTop = Scaled(kTextTop);
  const int textWidth = Scaled(kTextWidth);
  const int clientWidth = Scaled(kClientWidth);
  const int panelHeight = Scaled(kPanelHeight);
  // Uses the height for the wrapped text, falling back to the size hint when heightForWidth gives
  // 0 or less.
  const int textHeight = text_->heightForWidth(textWidth) > 0 ? text_->heightForWidth(textWidth)
                                                              : text_->sizeHint().height();
  text_->setGeometry(margin, textTop, textWidth, textHeight);
  // At scale 1, text 40 high gives a window 160 high, with the 51-high panel at the bottom.
  int height = textHeight + Scaled(kHeightAroundText);
  if (lines_->isVisibleTo(this)) {
    // The list sits under the text, however far the text reaches.
    const int top = std::max(Scaled(kListTop), textTop + textHeight + Scaled(8));
    lines_->setGeometry(margin, top, textWidth, Scaled(kListHeight));
    // At scale 1, text 30 high ends at 84+8=92, so the list starts at 96. The height becomes
    // max(150, 96+80+51+8) = 235.
    height = std::max(height, top + Scaled(kListHeight) + panelHeight + Scaled(8));
  }
  // A fixed size, so the panel placed next stays glued to the bottom.
  setFixedSize(clientWidth, height);
  panel_->setGeometry(0, height - panelHeight, clientWidth, panelHeight);

  auto widthOf = [this](QPushButton* button) {
    const int text = QFontMetrics(button->font()).horizontalAdvance(button->text());
    return text > 0 ? text + Scaled(kButtonPadding) : Scaled(kUnmeasurableButton);
  };
  const int buttonHeight = std::max(Scaled(25), ok_->sizeHint().height());
  const int buttonTop = (panelHeight - buttonHeight) / 2;
  const int gap = Scaled(kButtonGap);
  const int cancelWidth = widthOf(cancel_);
  // Cancel is right-aligned one gap from the edge, and OK one gap to its left. At scale 1, a
  // Cancel text 40 wide gives width 80 at left 514-10-80=424; an OK text 20 wide gives width 60 at
  // 354.
  const int cancelLeft = clientWidth - gap - cancelWidth;
  cancel_->setGeometry(cancelLeft, buttonTop, cancelWidth, buttonHeight);
  const int okWidth = widthOf(ok_);
  ok_->setGeometry(cancelLeft - gap - okWidth, buttonTop, okWidth, buttonHeight);
  // isVisibleTo, because the box is usually not shown yet when it is laid out.
  if (check_->isVisibleTo(this)) {
    check_->adjustSize();
    // Centred in the panel, replacing the height Setup gave it.
    check_->move(margin, (panelHeight - check_->height()) / 2);
  }
}

bool TFormMessageBox::DoNotShowAgainTicked() const { return check_->isChecked(); }

void TFormMessageBox::reject() { done(2); }

void TFormMessageBox::LinkActivated(const QString& target) {
  bool number = false;
  // Surrounding spaces are ignored, so " 7 " closes with 7. Anything else goes to the opener, and
  // with no opener set nothing happens.
  const int result = target.trimmed().toInt(&number);
  if (number) {
    done(result);
    return;
  }
  if (web_opener_) web_opener_(target.toStdString());
}

TQtMessageBoxPresenter::TQtMessageBoxPresenter(std::function<QWidget*()> mainWindow, std::function<void()> bringUp)
    : main_window_(std::move(mainWindow)), bring_up_(std::move(bringUp)) {}

void TQtMessageBoxPresenter::BringMainWindowUp() {
  if (!bring_up_) return;
  RunOnMainThread([this] { bring_up_(); });
}

TMessageBoxAnswer TQtMessageBoxPresenter::Present(const TMessageBoxRequest& request) {
  TMessageBoxAnswer answer;
  RunOnMainThread([&] {
    QWidget* main = main_window_ ? main_window_() : nullptr;
    // The main window is the parent only when it is visible; otherwise the box stands alone.
    const bool onMain = main && main->isVisible();
    TFormMessageBox box(onMain ? main : nullptr);
    box.Setup(request);
    // Setup has already fixed the size, so width and height are final when the box is centred on
    // the primary screen.
    if (!onMain) {
      if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        box.move(area.center() - QPoint(box.width() / 2, box.height() / 2));
      }
    }
    QApplication::beep();
    answer.result = box.exec();
    // Read after exec returns and before the box is destroyed at the end of the call.
    answer.doNotShowAgain = box.DoNotShowAgainTicked();
  });
  return answer;
}
