// Every window of the desktop programs, as the pictures of the windows build them
// (scripts/screens), walked control by control: what assistive technology is told, whether
// text reads under a dark palette, and whether text fits at the design font and at a 12 point
// font.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTextEdit>
#include <QTreeView>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/settings.h"
#include "selection/server_libraries.h"
#include "tests/fakes/qt_test_env.h"
#include "tray/qt/tray_screens.h"
#include "ui/accessible.h"
#include "ui/bw_application.h"
#include "ui/dialog_screens.h"
#include "ui/file_tree_screens.h"
#include "ui/form_mainwin_screens.h"
#include "ui/form_update.h"
#include "ui/foundation_screens.h"
#include "ui/qt_dispatcher.h"
#include "ui/qt_widgets.h"
#include "ui/screens.h"
#include "ui/setup_screens.h"

namespace {

// The windows of the pictures, in the reference look `look` while the object lives.
class TEveryWindow {
 public:
  explicit TEveryWindow(TReferenceLook look) {
    ApplyReferenceLook(bwtest::QtApp(), look);
    LoadSettings();
    InstallServerLibraries();
    AddFoundationScreens(screens_);
    AddTrayScreens(screens_);
    AddMainWindowScreens(screens_);
    AddUpdateScreens(screens_);
    AddFileTreeScreens(screens_);
    AddDialogScreens(screens_);
    AddSetupScreens(screens_);
  }
  ~TEveryWindow() { ApplyReferenceLook(bwtest::QtApp()); }

  // Builds and shows each window in turn, laid out as the pictures are, and hands it over.
  void Walk(const std::function<void(const std::string& name, QWidget& window)>& check) {
    for (const TScreen& screen : screens_.Items()) {
      std::unique_ptr<QWidget> window = screen.Make();
      ASSERT_TRUE(window) << screen.Name;
      window->show();
      for (int round = 0; round < 5; ++round) QApplication::processEvents();
      check(screen.Name, *window);
      window->hide();
    }
  }

 private:
  TScopedQtDispatcher dispatcher_;
  TScreenList screens_;
};

std::vector<QWidget*> ShownControls(QWidget& window) {
  std::vector<QWidget*> shown;
  for (QWidget* widget : window.findChildren<QWidget*>()) {
    if (widget->isVisibleTo(&window) && widget->width() > 0 && widget->height() > 0) shown.push_back(widget);
  }
  return shown;
}

// A label that is nothing but one link ("Forgot Password...").
bool IsLinkLabel(QWidget* widget) {
  static const QRegularExpression link(QStringLiteral("^\\s*<a [^>]*>[^<]*</a>\\s*$"),
                                       QRegularExpression::CaseInsensitiveOption);
  auto* label = qobject_cast<QLabel*>(widget);
  return label && link.match(label->text()).hasMatch();
}

bool NeedsName(QWidget* widget) {
  return qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLineEdit*>(widget) ||
         qobject_cast<QAbstractSpinBox*>(widget) || qobject_cast<QPlainTextEdit*>(widget) ||
         qobject_cast<QTextEdit*>(widget) || qobject_cast<QComboBox*>(widget) ||
         (qobject_cast<QAbstractItemView*>(widget) && !qobject_cast<QHeaderView*>(widget)) || IsLinkLabel(widget);
}

// Inside a list, an edit's own frame or another scrolled area: placed by its view, not by us.
bool InsideScrolledArea(QWidget* widget, QWidget& window) {
  for (QWidget* up = widget->parentWidget(); up && up != &window; up = up->parentWidget()) {
    if (qobject_cast<QAbstractScrollArea*>(up) || qobject_cast<QComboBox*>(up) || qobject_cast<QAbstractSpinBox*>(up))
      return true;
  }
  return false;
}

TEST(EveryWindow, EachControlHasANameAndLinksAreLinks) {
  TEveryWindow windows(TReferenceLook::Default);
  windows.Walk([](const std::string& name, QWidget& window) {
    for (QWidget* widget : ShownControls(window)) {
      if (InsideScrolledArea(widget, window) || !NeedsName(widget)) continue;
      const std::string what = name + " / " + widget->metaObject()->className() + " " + widget->objectName().toStdString();
      EXPECT_FALSE(AccessibleNameOf(widget).trimmed().isEmpty()) << what;
      if (IsLinkLabel(widget)) {
        EXPECT_EQ(AccessibleRoleOf(widget), QAccessible::Link) << what;
        EXPECT_TRUE(widget->focusPolicy() & Qt::TabFocus) << what << ": Tab does not reach it";
      }
      // A tree's columns are named by their headers, shown or not: never "1", "2", "3".
      if (auto* view = qobject_cast<QTreeView*>(widget); view && view->model()) {
        for (int column = 0; column < view->model()->columnCount(); ++column) {
          const QString header = view->model()->headerData(column, Qt::Horizontal).toString();
          EXPECT_FALSE(header.isEmpty() || header == QString::number(column + 1))
              << what << " column " << column << ": \"" << header.toStdString() << "\"";
        }
      }
    }
  });
}

// WCAG's contrast of two colours (1 to 21).
double Contrast(const QColor& a, const QColor& b) {
  auto luminance = [](const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What a control's text is drawn on: the nearest surface that paints itself (a widget that
// fills its background), or what the design says lies under it (a label on a picture).
QColor BackgroundOf(QWidget* widget) {
  for (QWidget* up = widget; up; up = up->parentWidget()) {
    const QVariant declared = up->property(kBackgroundProperty);
    if (declared.isValid()) return declared.value<QColor>();
    if (up->autoFillBackground() || up->isWindow()) return up->palette().color(up->backgroundRole());
  }
  return QApplication::palette().color(QPalette::Window);
}

TEST(EveryWindow, TextReadsUnderADarkPalette) {
  TEveryWindow windows(TReferenceLook::Dark);
  windows.Walk([](const std::string& name, QWidget& window) {
    for (QWidget* widget : ShownControls(window)) {
      // Text drawn on the widget's parent: labels, check boxes and radios (push buttons paint
      // their own face with their own text colour).
      const bool onParent = qobject_cast<QLabel*>(widget) || qobject_cast<QCheckBox*>(widget) ||
                            qobject_cast<QRadioButton*>(widget);
      if (!onParent || !widget->isEnabled() || InsideScrolledArea(widget, window)) continue;
      if (auto* label = qobject_cast<QLabel*>(widget); label && label->text().isEmpty()) continue;
      const QColor text = widget->palette().color(QPalette::WindowText);
      const QColor under = BackgroundOf(widget);
      EXPECT_GE(Contrast(text, under), 3.0)
          << name << " / " << widget->objectName().toStdString() << ": " << text.name().toStdString() << " on "
          << under.name().toStdString();
    }
  });
}

// Each text has the room it needs, and each control lies inside what holds it.
void ExpectTextFits(const std::string& name, QWidget& window) {
  for (QWidget* widget : ShownControls(window)) {
    if (InsideScrolledArea(widget, window)) continue;
    const std::string what = name + " / " + widget->objectName().toStdString();
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      if (label->text().isEmpty()) continue;
      if (label->wordWrap()) {
        EXPECT_GE(label->height() + 1, label->heightForWidth(label->width())) << what << " is cut at the bottom";
      } else {
        EXPECT_GE(label->width() + 1, label->sizeHint().width()) << what << " is cut at the side";
        EXPECT_GE(label->height() + 1, label->sizeHint().height()) << what << " is cut at the bottom";
      }
    } else if (qobject_cast<QCheckBox*>(widget) || qobject_cast<QRadioButton*>(widget) ||
               qobject_cast<QComboBox*>(widget)) {
      EXPECT_GE(widget->width() + 1, widget->sizeHint().width()) << what << " is cut at the side";
      EXPECT_GE(widget->height(), widget->fontMetrics().height()) << what << " is cut at the bottom";
    } else if (auto* button = qobject_cast<QPushButton*>(widget); button && !button->text().isEmpty()) {
      const QFontMetrics metrics(button->font());
      EXPECT_GE(button->width(), metrics.horizontalAdvance(button->text().remove(QLatin1Char('&'))) + 4)
          << what << " is cut at the side";
      EXPECT_GE(button->height(), metrics.height()) << what << " is cut at the bottom";
    }
    for (QWidget* up = widget; up != &window && up->parentWidget(); up = up->parentWidget()) {
      const QRect inParent = up->geometry();
      EXPECT_TRUE(up->parentWidget()->rect().contains(inParent))
          << what << " reaches out of " << up->parentWidget()->objectName().toStdString();
      if (!up->parentWidget()->rect().contains(inParent)) break;
    }
  }
}

TEST(EveryWindow, TextFitsAtTheDesignFont) {
  TEveryWindow windows(TReferenceLook::Default);
  windows.Walk(ExpectTextFits);
}

TEST(EveryWindow, TextFitsAtATwelvePointFont) {
  TEveryWindow windows(TReferenceLook::LargeFont);
  windows.Walk(ExpectTextFits);
}

}  // namespace
