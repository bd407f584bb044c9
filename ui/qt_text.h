#pragma once
// Conversions between the system's strings and Qt's, and the one way a value goes into rich
// text: escaped, so a path, address or error text can never add markup or links of its own.

#include <QString>
#include <string>

#include "platform/text.h"

inline QString ToQString(const WideString& text) { return QString::fromStdU16String(text); }
inline QString Utf8ToQString(const std::string& text) { return QString::fromStdString(text); }
inline WideString ToWide(const QString& text) { return text.toStdU16String(); }

// `text` as rich text that shows exactly these characters; line breaks (CR LF, LF, or the CR
// LF that "|" became in a looked-up text) become <br>.
QString HtmlEscaped(const WideString& text);
QString HtmlEscaped(const QString& text);

// A looked-up text that already holds our own markup (links, bold) for a rich-text label:
// only its line breaks become <br>.
QString LineBreaksToHtml(const QString& text);

// Windows colour values (0x00BBGGRR) as Qt colours.
unsigned WindowsColorToRgb(unsigned windowsColor);
