// The picture button: which of its pictures it draws in each state.

#include "ui/pictures.h"

#include <gtest/gtest.h>

#include "tests/fakes/qt_test_env.h"

namespace {

TEST(PictureButton, DrawsThePictureOfItsState) {
  bwtest::QtApp();
  struct Case {
    bool enabled;
    bool down;
    bool checked;
    const char* face;
  };
  const Case cases[] = {
      {true, false, false, "idle"},  {true, true, false, "down"},    {false, false, false, "disabled"},
      {true, false, true, "checked"}, {false, false, true, "checked"},  // the tab of the page shown
  };
  for (const Case& c : cases) {
    TPictureButton button(QStringLiteral("BACKUP"), nullptr, "TAB", nullptr, "TAB_ACTIVE");
    button.setCheckable(true);
    button.setChecked(c.checked);
    button.setEnabled(c.enabled);
    button.setDown(c.down);
    EXPECT_STREQ(button.FaceName(), c.face) << c.enabled << c.down << c.checked;
  }
  // Every picture the buttons name is built in.
  for (const char* name : {"BUTTON", "BUTTON_HOT", "BUTTON_DOWN", "DOWN_BUTTON", "DOWN_BUTTON_HOT", "DOWN_BUTTON_DOWN",
                           "GREEN_BUTTON", "GREEN_BUTTON_HOT", "GREEN_BUTTON_DOWN", "GREENBUTTON_DISABLED", "TAB",
                           "TAB_HOT", "TAB_ACTIVE", "LINE", "HORZ_LINE", "VERT_LINE", "PROGRESS", "FOLDER", "FILE"}) {
    EXPECT_FALSE(Picture(name).isNull()) << name;
  }
}

TEST(PictureButton, TheButtonWithTheKeyboardFocusShowsIt) {
  bwtest::QtApp();
  QWidget window;
  auto* first = new TPictureButton(QStringLiteral("HELP"), &window, "DOWN_BUTTON");
  auto* second = new TPictureButton(QStringLiteral("BACKUP"), &window, "BUTTON");
  first->setGeometry(0, 0, 80, 26);
  second->setGeometry(0, 40, 80, 26);
  window.show();
  second->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return second->hasFocus(); }));
  const QImage unfocused = first->grab().toImage();
  first->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return first->hasFocus(); }));
  // The same button, caption and state: only the focus frame tells them apart.
  const QImage focused = first->grab().toImage();
  EXPECT_NE(focused, unfocused) << "the focused button looks like any other";
}

}  // namespace
