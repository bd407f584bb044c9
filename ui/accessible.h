#pragma once
// What assistive technology (a screen reader over AT-SPI) is told about our controls. Qt names
// a button, check box or radio by its text and an edit by the label made its buddy; what it
// cannot know is said here: a label that is a link is a link, a picture button that works as a
// tab is a tab, and a control without a text of its own gets a name.

#include <QAccessible>
#include <QLabel>
#include <QString>

class QAbstractButton;
class QWidget;

// The role assistive technology reports for `widget` in place of Qt's own (a checkable picture
// button that is a tab: QAccessible::PageTab; a label that is one link: QAccessible::Link). The
// name stays the control's text (or its accessible name), and pressing it through assistive
// technology clicks the button or follows the link.
void SetAccessibleRole(QWidget* widget, QAccessible::Role role);

// A label that is a single link, e.g. "Forgot Password...": shown and reached by Tab as a link,
// reported as a link, followed by the mouse or Enter with linkActivated(target).
class TLinkLabel : public QLabel {
 public:
  TLinkLabel(const QString& target, const QString& text, QWidget* parent = nullptr);
  // Shows `text` (escaped) as the link to the target given at creation.
  void SetLinkText(const QString& text);
  QString Target() const { return target_; }
  // Follows the link as a click would.
  void Activate();

 private:
  QString target_;
};

// The name assistive technology reads for `widget`: its accessible name, else what Qt derives
// (a button's text, the buddy label of an edit).
QString AccessibleNameOf(QWidget* widget);
QAccessible::Role AccessibleRoleOf(QWidget* widget);
