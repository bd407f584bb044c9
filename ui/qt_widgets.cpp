#include "ui/qt_widgets.h"

#include <QLabel>
#include <QLineEdit>

#include "core/translate.h"
#include "ui/qt_text.h"
#include "ui/translate_form.h"

QString Translated(const std::string& key, const WideString& text) { return ToQString(Translate(key, text)); }

Qt::CheckState QtCheckState(TCheckState check) {
  switch (check) {
    case TCheckState::Checked: return Qt::Checked;
    case TCheckState::Mixed: return Qt::PartiallyChecked;
    default: return Qt::Unchecked;
  }
}

QLabel* FlowLabel(QWidget* parent, const char* name, const QString& text, bool bold) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QLatin1String(name));
  label->setWordWrap(true);
  if (bold) {
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
  }
  return label;
}

QLabel* ValueLabel(QWidget* parent, const char* name, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QLatin1String(name));
  label->setTextFormat(Qt::PlainText);
  SetTag(label, kTagNoTranslate);
  return label;
}

QLabel* PlacedLabel(QWidget* parent, const char* name, const QString& text, int x, int y, int w, int h) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QLatin1String(name));
  label->setGeometry(x, y, w, h);
  return label;
}

QLineEdit* PlacedEdit(QWidget* parent, const char* name, int x, int y, int w, int h, bool masked) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QLatin1String(name));
  edit->setGeometry(x, y, w, h);
  if (masked) edit->setEchoMode(QLineEdit::Password);
  return edit;
}

void SetCodeMarkup(QLabel* label) {
  label->setTextFormat(Qt::RichText);
  SetTag(label, kTagNoTranslate);
}

QString LinkHtml(const QString& target, const QString& text) {
  return QStringLiteral("<a href=\"%1\">%2</a>").arg(target, text.toHtmlEscaped());
}
