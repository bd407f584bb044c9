#pragma once
// The small builders every window shares, so that a looked-up text, a label and an edit of one
// kind come out the same in each window. Each control gets its object name: the form
// translation and the window tests find controls by it.

#include <QString>
#include <string>

#include "core/check_state.h"
#include "platform/text.h"

class QLabel;
class QLineEdit;
class QWidget;

// The text under `key` in the translation, or `text` where it has none, for a Qt control.
QString Translated(const std::string& key, const WideString& text);

// A tree's check state as a Qt check box shows it.
Qt::CheckState QtCheckState(TCheckState check);

// A label placed by a layout: it wraps its words to the layout's width; bold for a heading.
QLabel* FlowLabel(QWidget* parent, const char* name, const QString& text, bool bold = false);

// A value set by code (a name, a size, a date): shown as plain text exactly as given, and never
// translated, so a file named like a key or holding markup stays what it is.
QLabel* ValueLabel(QWidget* parent, const char* name, const QString& text = QString());

// A label at a fixed place of a window drawn to fixed measures (the login and set-up windows).
QLabel* PlacedLabel(QWidget* parent, const char* name, const QString& text, int x, int y, int w, int h = 18);

// A one-line edit at a fixed place; `masked` hides what is typed (passwords).
QLineEdit* PlacedEdit(QWidget* parent, const char* name, int x, int y, int w, int h, bool masked);

// A label's text is markup made by code from looked-up texts (links): it is shown as rich text
// and the form translation must not replace it, which would lose the markup.
void SetCodeMarkup(QLabel* label);

// A link to `target` (handled by the window's linkActivated) whose shown text is `text`, escaped.
QString LinkHtml(const QString& target, const QString& text);
