// Translating a window by the names of its controls, and what an escaped exception in a window
// handler leaves behind.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

#include <fstream>
#include <stdexcept>

#include "core/translate.h"
#include "tests/fakes/hermetic_env.h"
#include "tests/fakes/qt_test_env.h"
#include "ui/bw_application.h"
#include "ui/translate_form.h"

namespace {

// Creates a child that its parent owns, and sets the object name that translation uses to build
// the control's key.
template <typename T>
T* Add(QWidget* parent, const char* name) {
  auto* widget = new T(parent);
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

class TranslateFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bwtest::QtApp();
    // Keys are the window name, an underscore and the control name, with suffixes such as _Hint,
    // _Text, _Items and _Lines; a | separates items or lines, as the expectations below show.
    const std::string file = bwtest::MakeTempDir("lang") + "/translate.ini";
    std::ofstream(file) << "\xEF\xBB\xBF[Languages]\nde=Deutsch\n[de]\n"
                           "FormTest_FormCaption=Testfenster\n"
                           "FormTest_FormHint=Fensterhinweis\n"
                           "FormTest_ButtonOK=Weiter\n"
                           "FormTest_ButtonOK_Hint=Geht weiter\n"
                           "FormTest_ButtonCode=Nie\n"
                           "FormTest_LabelInfo=<b>%brand%</b> sichert|alles\n"
                           "FormTest_LabelPlain=Zwei|Zeilen\n"
                           "FormTest_EditName_Text=Ihr Name\n"
                           "FormTest_ComboKind_Items=Erstens|Zweitens\n"
                           "FormTest_ListPages_Items=Seite A|Seite B\n"
                           "FormTest_MemoNotes_Lines=Zeile 1|Zeile 2\n"
                           "FormTest_ButtonEmpty=Leer\n"
                           "FormInner_ButtonInner=Innen\n"
                           "FormTest_ButtonInner=Falsch\n";
    // Every expectation depends on these German texts, so the test stops if loading fails.
    ASSERT_TRUE(LoadLanguage("de", file));
  }
  // Resets the language after each test so the German texts from SetUp are not left active for
  // later tests.
  void TearDown() override { LoadLanguage("en", "/nonexistent/translate.ini"); }
};

TEST_F(TranslateFormTest, EveryNamedControlGetsTheTextOfItsKey) {
  QWidget form;
  form.setObjectName("FormTest");
  form.setWindowTitle("Test window");
  form.setToolTip("Window hint");
  auto* ok = Add<QPushButton>(&form, "ButtonOK");
  ok->setText("Next");
  ok->setToolTip("Goes on");
  auto* byCode = Add<QPushButton>(&form, "ButtonCode");
  byCode->setText("Set by code");
  // The tag keeps TranslateForm away from this button even though the key FormTest_ButtonCode
  // exists.
  SetTag(byCode, kTagNoTranslate);
  auto* rich = Add<QLabel>(&form, "LabelInfo");
  rich->setTextFormat(Qt::RichText);
  rich->setText("<b>Brimstow</b> backs up everything");
  auto* plain = Add<QLabel>(&form, "LabelPlain");
  plain->setText("Two lines");
  auto* edit = Add<QLineEdit>(&form, "EditName");
  edit->setText("Your name");
  auto* combo = Add<QComboBox>(&form, "ComboKind");
  combo->addItems({"First", "Second"});
  auto* list = Add<QListWidget>(&form, "ListPages");
  list->addItems({"Page A", "Page B"});
  auto* memo = Add<QPlainTextEdit>(&form, "MemoNotes");
  memo->setPlainText("Line 1\nLine 2");
  auto* empty = Add<QPushButton>(&form, "ButtonEmpty");
  // A nested window translates its own controls under its own name.
  auto* inner = new QDialog(&form);
  inner->setObjectName("FormInner");
  auto* innerButton = Add<QPushButton>(inner, "ButtonInner");
  innerButton->setText("Inner");

  TranslateForm(&form);

  EXPECT_EQ(form.windowTitle(), "Testfenster");
  EXPECT_EQ(form.toolTip(), "Fensterhinweis");
  EXPECT_EQ(ok->text(), "Weiter");
  EXPECT_EQ(ok->toolTip(), "Geht weiter");
  EXPECT_EQ(byCode->text(), "Set by code");
  // In rich text, | becomes <br>, and %brand% is expected to become the same bold name that the
  // label already showed.
  EXPECT_EQ(rich->text(), "<b>Brimstow</b> sichert<br>alles");
  // In a plain label, the same | becomes \r\n instead.
  EXPECT_EQ(plain->text(), "Zwei\r\nZeilen");
  EXPECT_EQ(edit->text(), "Ihr Name");
  EXPECT_EQ(combo->itemText(0), "Erstens");
  EXPECT_EQ(combo->itemText(1), "Zweitens");
  EXPECT_EQ(list->item(1)->text(), "Seite B");
  // The memo's _Lines entry is split at | into lines joined by \n.
  EXPECT_EQ(memo->toPlainText(), "Zeile 1\nZeile 2");
  // FormTest_ButtonEmpty exists, but a control whose text is empty is not filled in.
  EXPECT_EQ(empty->text(), "") << "an empty text is left for code to set";
  // The outer pass did not touch the nested dialog, so the entry FormTest_ButtonInner was never
  // used.
  EXPECT_EQ(innerButton->text(), "Inner");

  // Translating the dialog directly looks up its controls under the prefix FormInner.
  TranslateForm(inner);
  EXPECT_EQ(innerButton->text(), "Innen");
}

TEST_F(TranslateFormTest, AWindowTaggedNotToTranslateKeepsItsTitleButItsControlsAreTranslated) {
  QWidget form;
  form.setObjectName("FormTest");
  form.setWindowTitle("Set by code");
  // Tagging the window protects only its own title; the tag does not spread to its children.
  SetTag(&form, kTagNoTranslate);
  auto* ok = Add<QPushButton>(&form, "ButtonOK");
  ok->setText("Next");
  TranslateForm(&form);
  EXPECT_EQ(form.windowTitle(), "Set by code");
  EXPECT_EQ(ok->text(), "Weiter");
}

class TThrowingWidget : public QWidget {
 protected:
  bool event(QEvent* e) override {
    // Only user events throw; every other event goes through normal handling, so the widget can
    // still be built and destroyed.
    if (e->type() == QEvent::User) throw std::runtime_error("handler failed");
    return QWidget::event(e);
  }
};

TEST(WindowHandlers, AnEscapedExceptionIsWrittenToTheDiagnosticOutputAndTheProgramGoesOn) {
  bwtest::QtApp();
  std::vector<std::string> lines;
  SetDiagnosticSink([&](const std::string& line) { lines.push_back(line); });
  TThrowingWidget widget;
  // Two events are posted, so a second diagnostic line appears only if event handling goes on
  // after the first throw.
  QApplication::postEvent(&widget, new QEvent(QEvent::User));
  QApplication::postEvent(&widget, new QEvent(QEvent::User));
  EXPECT_TRUE(bwtest::QtWaitUntil([&] { return lines.size() == 2; }));
  // The sink is cleared before lines goes out of scope, because the lambda holds lines by
  // reference.
  SetDiagnosticSink(nullptr);
  // If the wait timed out with no lines, this stops the test before lines[0] is read.
  ASSERT_FALSE(lines.empty());
  // The line is expected to show "Exception: ", then the exception type name, then its message.
  EXPECT_EQ(lines[0], "Exception: std::runtime_error handler failed");
}

}  // namespace
