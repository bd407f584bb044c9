/*
 * Walks a window and its named controls, builds a lookup key for each non-empty text from the
 * window's and control's object names, and replaces the text with what Translate returns for that
 * key. TranslateForm handles the window's own title and tool tip first. It then takes a snapshot
 * of all descendants, filters them, and hands each remaining one to TranslateObject.
 * TranslateObject checks caption, hint, underCaption, text, items and lines in turn. A list-valued
 * text is joined with CR LF for a single lookup and split back into lines afterwards.
 */
#include "ui/translate_form.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStringList>
#include <QTextDocument>
#include <QTextEdit>
#include <QWidget>

#include "core/translate.h"
#include "ui/qt_text.h"

namespace {

QString Lookup(const QString& key, const QString& text) {
  // An empty text is returned unchanged without calling Translate, so a text that code fills in
  // later is left alone.
  if (text.isEmpty()) return text;
  return ToQString(Translate(key.toStdString(), ToWide(text)));
}

// A looked-up text has CR LF line breaks; lists want their lines apart.
QStringList SplitLines(const QString& text) {
  QString unified = text;
  // CR LF is replaced before a lone CR, so "a\r\nb" becomes "a\nb" rather than "a\n\nb".
  unified.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  unified.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return unified.split(QLatin1Char('\n'));
}

QString LookupLines(const QString& key, const QStringList& lines) {
  if (lines.isEmpty()) return QString();
  // The whole list is one key, e.g. items "Red" and "Green" are looked up as "Red\r\nGreen".
  const QString joined = lines.join(QLatin1String("\r\n"));
  return Lookup(key, joined);
}

// True when `object` sits in `form` itself, not in a window nested inside it.
bool BelongsTo(const QObject* object, const QWidget* form) {
  // Climbs from the object's parent towards `form`; meeting any widget that is a window on the way
  // means the object belongs to that nested window.
  for (const QObject* up = object->parent(); up && up != form; up = up->parent()) {
    const auto* widget = qobject_cast<const QWidget*>(up);
    if (widget && widget->isWindow()) return false;
  }
  return true;
}

void TranslateLabel(QLabel* label, const QString& key) {
  const QString text = label->text();
  if (text.isEmpty()) return;
  // AutoText counts as rich only when Qt::mightBeRichText judges it so; rich labels get the
  // translation's line breaks converted for HTML display.
  const bool rich = label->textFormat() == Qt::RichText ||
                    (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
  const QString translated = Lookup(key, text);
  label->setText(rich ? LineBreaksToHtml(translated) : translated);
}

void TranslateObject(QObject* object, const QString& prefix) {
  // E.g. form "FormMessageBox" and control "ButtonOK" give base "FormMessageBox_ButtonOK", and
  // keyOf("Hint") gives "FormMessageBox_ButtonOK_Hint".
  const QString base = prefix + QLatin1Char('_') + object->objectName();
  auto keyOf = [&](const char* property) { return base + QLatin1Char('_') + QLatin1String(property); };

  // Caption
  if (auto* button = qobject_cast<QAbstractButton*>(object)) {
    button->setText(Lookup(base, button->text()));
  } else if (auto* label = qobject_cast<QLabel*>(object)) {
    TranslateLabel(label, base);
  } else if (auto* group = qobject_cast<QGroupBox*>(object)) {
    group->setTitle(Lookup(base, group->title()));
  } else if (auto* action = qobject_cast<QAction*>(object)) {
    action->setText(Lookup(base, action->text()));
  } else if (auto* menu = qobject_cast<QMenu*>(object)) {
    menu->setTitle(Lookup(base, menu->title()));
  }

  // Hint
  if (auto* widget = qobject_cast<QWidget*>(object)) {
    widget->setToolTip(Lookup(keyOf("Hint"), widget->toolTip()));
  } else if (auto* action = qobject_cast<QAction*>(object)) {
    // An action's tool tip falls back to its text; only a tool tip of its own is translated.
    const QString tip = action->toolTip();
    if (tip != action->text()) action->setToolTip(Lookup(keyOf("Hint"), tip));
  }

  // UnderCaption: widgets of our own that show a second line under their caption.
  const QVariant under = object->property("underCaption");
  if (under.isValid() && under.canConvert<QString>()) {
    object->setProperty("underCaption", Lookup(keyOf("UnderCaption"), under.toString()));
  }

  // Text
  if (auto* edit = qobject_cast<QLineEdit*>(object)) {
    edit->setText(Lookup(keyOf("Text"), edit->text()));
  } else if (auto* combo = qobject_cast<QComboBox*>(object); combo && combo->isEditable()) {
    combo->setEditText(Lookup(keyOf("Text"), combo->currentText()));
  }

  // Items
  if (auto* combo = qobject_cast<QComboBox*>(object)) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    const QString translated = LookupLines(keyOf("Items"), items);
    // Lines are applied by position up to the shorter of the two counts; items beyond the
    // translation's lines keep their old text.
    if (!translated.isEmpty()) {
      const QStringList lines = SplitLines(translated);
      for (int i = 0; i < combo->count() && i < lines.size(); ++i) combo->setItemText(i, lines[i]);
    }
  } else if (auto* list = qobject_cast<QListWidget*>(object)) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
    const QString translated = LookupLines(keyOf("Items"), items);
    if (!translated.isEmpty()) {
      const QStringList lines = SplitLines(translated);
      for (int i = 0; i < list->count() && i < lines.size(); ++i) list->item(i)->setText(lines[i]);
    }
  }

  // Lines
  if (auto* plain = qobject_cast<QPlainTextEdit*>(object)) {
    const QString text = plain->toPlainText();
    // The result is set as plain text, so a text edit's formatting is not kept.
    if (!text.isEmpty()) plain->setPlainText(SplitLines(Lookup(keyOf("Lines"), text)).join('\n'));
  } else if (auto* rich = qobject_cast<QTextEdit*>(object)) {
    const QString text = rich->toPlainText();
    if (!text.isEmpty()) rich->setPlainText(SplitLines(Lookup(keyOf("Lines"), text)).join('\n'));
  }
}

}  // namespace

void SetTag(QObject* object, int tag) { object->setProperty(kTagProperty, tag); }

int TagOf(const QObject* object) {
  const QVariant tag = object->property(kTagProperty);
  // An object with no tag property reads as 0.
  return tag.isValid() ? tag.toInt() : 0;
}

void TranslateForm(QWidget* form) {
  if (!form) return;
  const QString name = form->objectName();
  // A window tagged kTagNoTranslate keeps its title and tool tip, but its controls are still
  // checked one by one.
  if (TagOf(form) != kTagNoTranslate) {
    form->setWindowTitle(Lookup(name + QLatin1String("_FormCaption"), form->windowTitle()));
    form->setToolTip(Lookup(name + QLatin1String("_FormHint"), form->toolTip()));
  }
  // Setting a text may replace a control's inner parts, so each one is looked at only while
  // it still exists.
  QList<QPointer<QObject>> children;
  // QPointer entries become null if a control is deleted while an earlier one is being translated;
  // the null check below then skips it.
  for (QObject* child : form->findChildren<QObject*>()) children.append(child);
  for (const QPointer<QObject>& child : children) {
    if (!child) continue;
    const QString childName = child->objectName();
    // Unnamed controls and Qt's own inner parts ("qt_...") have no key.
    if (childName.isEmpty() || childName.startsWith(QLatin1String("qt_"))) continue;
    if (TagOf(child) == kTagNoTranslate || !BelongsTo(child, form)) continue;
    TranslateObject(child, name);
  }
}
