/*
 * Gives chosen controls an assistive-technology role in place of Qt's own. SetAccessibleRole
 * stores the role as a widget property and installs, once, a factory that builds a TRoleAccessible
 * for any widget carrying it. That interface names the control, adds checked and selected states,
 * and makes its press action click the button or follow the link; TLinkLabel uses it to report
 * itself as a link.
 */
#include "ui/accessible.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QTextDocumentFragment>
#include <QWidget>

namespace {

constexpr const char* kRoleProperty = "bwAccessibleRole";

// Rich text is reduced to what it shows, every '&' is dropped and runs of white space fold to one
// blank, so "&Save   file" reads as "Save file".
QString PlainText(const QString& text, bool rich) {
  QString plain = rich ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
  plain.remove(QLatin1Char('&'));  // a mnemonic's mark is not read out
  return plain.simplified();
}

// A control reported in the role it plays, named by its text.
class TRoleAccessible : public QAccessibleWidget {
 public:
  TRoleAccessible(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

  QString text(QAccessible::Text kind) const override {
    // Only the name is answered here: an explicit accessible name wins, then a button's text, then
    // a label's text read as rich text; any other widget gets an empty name.
    if (kind != QAccessible::Name) return QAccessibleWidget::text(kind);
    if (!widget()->accessibleName().isEmpty()) return widget()->accessibleName();
    if (auto* button = qobject_cast<QAbstractButton*>(widget())) return PlainText(button->text(), false);
    if (auto* label = qobject_cast<QLabel*>(widget())) return PlainText(label->text(), true);
    return QString();
  }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    if (auto* button = qobject_cast<QAbstractButton*>(widget()); button && button->isCheckable()) {
      state.checkable = true;
      state.checked = button->isChecked();
      // A checkable button playing a tab also reports its checked state as selected, so the reader
      // can say which tab is current.
      if (role() == QAccessible::PageTab) {
        state.selectable = true;
        state.selected = button->isChecked();
      }
    }
    if (role() == QAccessible::Link) state.linked = true;
    return state;
  }

  QStringList actionNames() const override {
    // The press action is listed first, ahead of the base class's actions.
    return QStringList{pressAction()} + QAccessibleWidget::actionNames();
  }

  void doAction(const QString& name) override {
    if (name != pressAction()) {
      QAccessibleWidget::doAction(name);
      return;
    }
    // A link label emits linkActivated with its target, a button is clicked, and any other widget
    // does nothing.
    if (auto* link = dynamic_cast<TLinkLabel*>(widget())) {
      link->Activate();
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget())) {
      button->click();
    }
  }
};

// Widgets without the role property get null here, so Qt builds its usual interface for them.
QAccessibleInterface* RoleFactory(const QString&, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (!widget) return nullptr;
  const QVariant role = widget->property(kRoleProperty);
  if (!role.isValid()) return nullptr;
  return new TRoleAccessible(widget, static_cast<QAccessible::Role>(role.toInt()));
}

}  // namespace

void SetAccessibleRole(QWidget* widget, QAccessible::Role role) {
  // The static's initializer installs the factory on the first call only, however many controls
  // get a role.
  static const bool installed = (QAccessible::installFactory(RoleFactory), true);
  (void)installed;
  widget->setProperty(kRoleProperty, static_cast<int>(role));
  // Qt may already have made (and kept) its own interface for the control while it was being
  // built; that one goes, so the next question reaches ours.
  if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget); made && made->role() != role)
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

TLinkLabel::TLinkLabel(const QString& target, const QString& text, QWidget* parent)
    : QLabel(parent), target_(target) {
  setTextFormat(Qt::RichText);
  setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  SetLinkText(text);
  SetAccessibleRole(this, QAccessible::Link);
}

void TLinkLabel::SetLinkText(const QString& text) {
  setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(target_.toHtmlEscaped(), text.toHtmlEscaped()));
}

void TLinkLabel::Activate() { emit linkActivated(target_); }

QString AccessibleNameOf(QWidget* widget) {
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
  return face ? face->text(QAccessible::Name) : QString();
}

QAccessible::Role AccessibleRoleOf(QWidget* widget) {
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
  return face ? face->role() : QAccessible::NoRole;
}
