// The update window driven from a worker thread as the update thread drives it.

#include "ui/form_update.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <thread>

#include "tests/fakes/qt_test_env.h"
#include "ui/qt_dispatcher.h"

namespace {

// Finds the label among the form's children by its object name and returns its text; the label
// must exist, since the pointer is used without a check.
QString Text(TFormUpdate& form, const char* name) {
  return form.findChild<QLabel*>(QString::fromLatin1(name))->text();
}

TEST(FormUpdate, ShowsProgressFromAnotherThreadAndCancels) {
  bwtest::QtApp();
  TScopedQtDispatcher dispatcher;
  TFormUpdate form;
  EXPECT_TRUE(form.KeptOnTop());
  // The worker drives the form off the GUI thread the way the update thread does, with the scoped
  // dispatcher above already in place.
  std::thread worker([&] {
    form.StartDownloads(2);
    form.Show();
    // Half of one megabyte done, so the speed label should end in "kB/s", while the index shows
    // "1/2" after StartDownloads(2).
    form.Progress(512 * 1024, 1024 * 1024);
  });
  // The GUI thread waits in its event loop so the worker's calls can reach the form, and joins the
  // worker only after that.
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return form.isVisible() && Text(form, "LabelIndex") == "1/2"; }));
  worker.join();
  // Once shown it is an ordinary window again.
  EXPECT_TRUE(bwtest::QtWaitUntil([&] { return !form.KeptOnTop(); }));
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return Text(form, "LabelSpeed").endsWith("kB/s"); }))
      << Text(form, "LabelSpeed").toStdString() << " / " << Text(form, "LabelEst").toStdString();
  EXPECT_EQ(Text(form, "TntLabelUpdate"), "Downloading updates...");
  EXPECT_TRUE(form.Visible());
  EXPECT_FALSE(form.Cancelled());

  form.findChild<QPushButton*>("ButtonCancel")->click();
  EXPECT_TRUE(form.Cancelled());
  EXPECT_FALSE(form.Visible());
  EXPECT_FALSE(form.isVisible());

  // StartInstalling also comes from a thread, after the cancel; the caption still changes, the bar
  // turns indeterminate (maximum 0) and the index keeps "1/2".
  std::thread installer([&] { form.StartInstalling(); });
  ASSERT_TRUE(bwtest::QtWaitUntil([&] { return Text(form, "TntLabelUpdate") == "Installing updates..."; }));
  installer.join();
  EXPECT_EQ(form.findChild<QProgressBar*>("ProgressBar")->maximum(), 0);  // a moving bar
  EXPECT_EQ(Text(form, "LabelIndex"), "1/2");
}

}  // namespace
