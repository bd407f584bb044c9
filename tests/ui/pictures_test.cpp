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

}  // namespace
