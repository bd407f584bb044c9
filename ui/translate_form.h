#pragma once
// Translating a window as a whole when it is created: one key per translatable text of the
// window and of every named control in it, derived from the object names (the window's
// objectName, e.g. "FormMessageBox", and each control's, e.g. "ButtonOK"):
//   window title    -> <Form>_FormCaption      window tool tip -> <Form>_FormHint
//   control Caption -> <Form>_<Control>        other texts     -> <Form>_<Control>_<Property>
// where the properties, looked at in this order, are "Caption" (button, label, group box,
// action, menu title), "Hint" (tool tip), "UnderCaption" (a widget's "underCaption" property),
// "Text" (line edit, editable combo box), "Items" (combo box, list widget) and "Lines"
// (plain-text and text edits). Empty texts are left alone, so a text set by code later is not
// disturbed. A window or control whose tag is 999 is not translated (its texts are set by
// code). Controls inside a nested window belong to that window and are left to it.

#include <QObject>

class QWidget;

inline constexpr int kTagNoTranslate = 999;
// The tag lives in a dynamic property of its own, apart from anything else (page numbers)
// that a window keeps on its controls.
inline constexpr const char* kTagProperty = "bwTag";

void SetTag(QObject* object, int tag);
int TagOf(const QObject* object);  // 0 when none was set

void TranslateForm(QWidget* form);
