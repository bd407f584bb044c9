#pragma once
// The small builders every window shares, so that a looked-up text, a label and an edit of one
// kind come out the same in each window. Each control gets its object name: the form
// translation and the window tests find controls by it.

#include <QColor>
#include <QRect>
#include <QString>
#include <string>

#include "core/check_state.h"
#include "platform/text.h"

class QFont;
class QLabel;
class QLineEdit;
class QWidget;

// The text under `key` in the translation, or `text` where it has none, for a Qt control.
QString Translated(const std::string& key, const WideString& text);

// A window's title: what the window is, then the product ("Restoration options - Brimstow"), so
// a task bar or window list tells the windows apart; the product alone for an empty `name`.
QString WindowTitle(const QString& name);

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

// ---- following the desktop's font and palette -------------------------------------------------

// The windows are designed for a 12-pixel font. With a larger one (the desktop's, or a 12 point
// font) everything drawn to fixed measures grows by the ratio; never below 1, so at the design
// font the measures are exactly the designed ones.
double DesignScale();
int Scaled(int designPixels);
QRect Scaled(const QRect& designRect);
// `font` at a size designed in pixels (a heading of 23 pixels), grown with the font.
QFont DesignFont(QFont font, int designPixels, bool bold = false);
// Grows a window built at the design's fixed measures (the set-up and sign-up windows) as a
// whole by DesignScale(): its size, every place and size not kept by a layout, fixed sizes and
// fonts set in pixels. Call once, when the window is built; nothing changes at the design font.
void ScaleDesign(QWidget* window);

// A surface that the design draws white: the palette's page colour (white in a light palette)
// with the text colour that goes with it, both from the same palette, so text is never drawn
// light on light or dark on dark.
void PaintAsPage(QWidget* widget);
// A surface drawn in a colour of the design (the bubble's dark panel): text on it is white or
// black, whichever reads on that colour.
void PaintSurface(QWidget* widget, const QColor& colour);

// A text colour of the design (a blue heading) as it reads on `background`: itself on a light
// background, the same hue made light on a dark one.
QColor ReadableOn(const QColor& design, const QColor& background);
// Colours the text of `widget` (a label) in `design`, made readable on its own background.
void SetTextColour(QWidget* widget, const QColor& design);

// A text that lies on a picture rather than on the window (the bubble's heading on its yellow
// band): black or white, whichever reads on the picture's colour `under`, in every palette.
// The colour under it is kept in the property below for whoever checks the contrast.
void SetLiesOnPicture(QWidget* widget, const QColor& under);
inline constexpr const char* kBackgroundProperty = "bwBackground";
// A window painted all over with a light picture (the sign-up dialog's): the style's light
// palette for the whole window, whatever the desktop's, so every text and link in it reads on
// the picture, whose main colour is `under`.
void KeepLightPalette(QWidget* window, const QColor& under);
