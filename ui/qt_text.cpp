/*
 * Escapes text for rich-text labels, turns its line breaks into <br>, and converts Windows colour
 * values.
 */
#include "ui/qt_text.h"

QString HtmlEscaped(const QString& text) { return LineBreaksToHtml(text.toHtmlEscaped()); }

QString HtmlEscaped(const WideString& text) { return HtmlEscaped(ToQString(text)); }

QString LineBreaksToHtml(const QString& text) {
  QString out = text;
  // CR LF is replaced first, so it becomes one <br> rather than two.
  out.replace(QLatin1String("\r\n"), QLatin1String("<br>"));
  out.replace(QLatin1Char('\n'), QLatin1String("<br>"));
  out.replace(QLatin1Char('\r'), QLatin1String("<br>"));
  return out;
}

// Swaps the red and blue bytes and drops the top byte: 0x000080FF gives 0xFF8000.
unsigned WindowsColorToRgb(unsigned windowsColor) {
  const unsigned red = windowsColor & 0xFF;
  const unsigned green = (windowsColor >> 8) & 0xFF;
  const unsigned blue = (windowsColor >> 16) & 0xFF;
  return (red << 16) | (green << 8) | blue;
}
