// What the end of a backup or restore tells the user: the done message with the job's figures,
// the words when it failed, and when a notification goes out and when the done message shows.

#include "mainwin/job_end.h"

#include <gtest/gtest.h>

#include <string>

#include "core/format.h"
#include "core/ipc_names.h"

namespace {

// Turns a report's wide text into UTF-8 so it can be compared with narrow literals.
std::string U8(const WideString& text) { return platform::WideToUtf8(text); }

// Done equals total for both files and bytes, so the job reads as finished. The uploaded, updated
// and unchanged counts are set on their own and need not add up to done.
TJobProgress Backup(int32_t done, int32_t uploaded, int32_t updated, int32_t unchanged, int64_t bytes) {
  TJobProgress p;
  p.Kind = TJobKind::Backup;
  p.FilesDone = p.FilesTotal = done;
  p.Uploaded = uploaded;
  p.Updated = updated;
  p.Unchanged = unchanged;
  p.BytesDone = p.BytesTotal = bytes;
  return p;
}

// Files done is the sum of the three counts: Restore(1, 2, 1, ...) counts 4 files, yet the message
// below speaks of 1 restored and lists the other 3 as left alone.
TJobProgress Restore(int32_t restored, int32_t skipped, int32_t unchanged, int64_t bytes) {
  TJobProgress p;
  p.Kind = TJobKind::Restore;
  p.Restored = restored;
  p.Skipped = skipped;
  p.Unchanged = unchanged;
  p.FilesDone = p.FilesTotal = restored + skipped + unchanged;
  p.BytesDone = p.BytesTotal = bytes;
  return p;
}

TEST(JobEnd, TheDoneMessageGivesTheJobsFigures) {
  // The expected size comes from FormatSize itself, so these texts follow whatever size format it
  // uses.
  const std::string kb = U8(FormatSize(12288));
  struct TCase {
    TJobProgress last;
    const char* heading;
    std::string text;
  } cases[] = {
      {Backup(4, 3, 0, 1, 12288), "Backup has been completed", "4 files (" + kb + ") backed up: 3 uploaded, 1 unchanged."},
      {Backup(1, 0, 1, 0, 12288), "Backup has been completed", "1 file (" + kb + ") backed up: 1 updated."},
      {Backup(0, 0, 0, 0, 0), "Backup has been completed", "There were no files to back up."},
      {Restore(2, 0, 0, 12288), "Restore has been completed", "2 files (" + kb + ") restored."},
      {Restore(1, 2, 1, 12288), "Restore has been completed",
       "1 file (" + kb + ") restored. Left as they were: 2 skipped, 1 unchanged."},
  };
  for (const TCase& c : cases) {
    const TJobEndReport report = JobDoneReport(c.last);
    EXPECT_EQ(U8(report.Heading), c.heading);
    EXPECT_EQ(U8(report.Text), c.text);
    // A done report never raises the warning, whatever its counts.
    EXPECT_FALSE(report.Warning);
  }
}

// When there is an error text it replaces the count sentence; otherwise the failed count is given,
// singular or plural.
TEST(JobEnd, AFailedJobSaysSoWithItsErrorOrItsCount) {
  struct TCase {
    TJobKind kind;
    WideString error;
    int failed;
    const char* heading;
    const char* text;
  } cases[] = {
      {TJobKind::Backup, u"The service is full.", 0, "Backup has been completed with errors", "The service is full."},
      {TJobKind::Backup, u"", 1, "Backup has been completed with errors", "1 file could not be backed up."},
      {TJobKind::Restore, u"", 3, "Restore has been completed with errors", "3 files could not be restored."},
  };
  for (const TCase& c : cases) {
    const TJobEndReport report = JobFailedReport(c.kind, c.error, c.failed);
    EXPECT_EQ(U8(report.Heading), c.heading);
    EXPECT_EQ(U8(report.Text), c.text);
    EXPECT_TRUE(report.Warning);
  }
}

// In these rows a notification goes out only when the window is not on screen and active, and the
// tray has not already notified.
TEST(JobEnd, TheUserHearsOfTheEndOnceWhereverTheyAre) {
  struct TCase {
    bool onScreen;
    bool active;
    bool trayNotified;
    bool notify;
  } cases[] = {
      {true, true, false, false},   // at the window: the window says it
      {true, false, false, true},   // working elsewhere
      {false, false, false, true},  // hidden or minimised, no tray listening
      {false, false, true, false},  // the tray's notification says it
      {true, false, true, false},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(NotifiesJobEnd(c.onScreen, c.active, c.trayNotified), c.notify)
        << c.onScreen << c.active << c.trayNotified;
  }
  // The done message shows only when both arguments are true.
  EXPECT_TRUE(ShowsDoneMessage(true, true));
  EXPECT_FALSE(ShowsDoneMessage(true, false));  // nobody would see it; the notification does
  EXPECT_FALSE(ShowsDoneMessage(false, true));  // the question about the errors comes instead

  // All four end messages count as job-end notices; start and cancel messages and the empty string
  // do not.
  for (const char* end : {kMsgBackupEnded, kMsgBackupEndedWithErrors, kMsgRestoreEnded, kMsgRestoreEndedWithErrors}) {
    EXPECT_TRUE(IsJobEndNotice(end)) << end;
  }
  for (const char* other : {kMsgBackupStarted, kMsgFirstBackupStarted, kMsgBackupCancelled, ""}) {
    EXPECT_FALSE(IsJobEndNotice(other)) << other;
  }
}

}  // namespace

namespace {

// The error text is escaped for HTML (<, > and & become entities) and its newline becomes <BR>.
// The list of files is offered only when there is a failed count and no error text.
TEST(JobEnd, TheQuestionAfterAFailedJobAndWhenTheEndWaits) {
  TJobOutcome outcome;
  outcome.Backup = true;
  outcome.ErrorText = u"Disk <full> & more\nsecond line";
  TJobEndQuestion question = JobEndQuestion(outcome);
  EXPECT_EQ(platform::WideToUtf8(question.Text),
            "An error occurred during data backup:<BR><BR>Disk &lt;full&gt; &amp; more<BR>second line<BR><BR>Retry backup now?");
  EXPECT_FALSE(question.WithList);
  EXPECT_EQ(platform::WideToUtf8(question.No), "No (backup later)");

  outcome.Backup = false;
  outcome.ErrorText.clear();
  outcome.FailedCount = 3;
  question = JobEndQuestion(outcome);
  EXPECT_NE(question.Text.find(u"3 files were unable to be restored"), WideString::npos);
  EXPECT_TRUE(question.WithList);
  EXPECT_EQ(platform::WideToUtf8(question.No), "No (restore later)");

  // A question waits for the window; a clean end does not, but any end waits for an open dialog.
  struct TCase {
    bool clean;
    bool onScreen;
    bool modal;
    bool waits;
  } cases[] = {{false, false, false, true}, {false, true, false, false}, {true, false, false, false},
               {true, true, true, true}};
  // Setting FailedCount to 1 is enough to make an outcome unclean. A failed job waits while off
  // screen; a clean one waits only for an open dialog.
  for (const TCase& c : cases) {
    TJobOutcome o;
    if (!c.clean) o.FailedCount = 1;
    EXPECT_EQ(OutcomeWaits(o, c.onScreen, c.modal), c.waits) << c.clean << c.onScreen << c.modal;
  }
}

}  // namespace
