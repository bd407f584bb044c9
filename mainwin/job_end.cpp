/*
 * Turns a finished job's figures and error state into the texts and yes/no decisions the main
 * window acts on. Texts come from Translate with built-in defaults, and Replace fills placeholders
 * such as %COUNT%, %ERROR% and %DETAILS%. JobEndQuestion builds box markup, while the reports are
 * plain text. The decision functions take the window's state as flags and keep no state of their
 * own.
 */
#include "mainwin/job_end.h"

#include <vector>

#include "core/format.h"
#include "core/ipc_names.h"
#include "core/message_box.h"
#include "core/translate.h"

namespace {

WideString Number(int64_t value) { return platform::Utf8ToWide(std::to_string(value)); }

WideString Replace(WideString text, const WideString& marker, const WideString& value) {
  // Every occurrence in the original text is replaced. The search resumes after the inserted
  // value, so a value that itself contains the marker is not expanded again.
  for (size_t at = text.find(marker); at != WideString::npos; at = text.find(marker, at + value.size()))
    text.replace(at, marker.size(), value);
  return text;
}

// "3 uploaded, 1 unchanged": the parts whose count is not 0, in the order given.
WideString Details(const std::vector<std::pair<int64_t, WideString>>& parts) {
  WideString out;
  for (const auto& [count, text] : parts) {
    // Zero and negative counts are left out, so {3 uploaded, 0 updated, 1 unchanged} gives "3
    // uploaded, 1 unchanged".
    if (count <= 0) continue;
    if (!out.empty()) out += u", ";
    out += Replace(text, u"%COUNT%", Number(count));
  }
  return out;
}

}  // namespace

bool OutcomeWaits(const TJobOutcome& outcome, bool windowOnScreen, bool modalOpen) {
  // An open dialog always delays the end. Otherwise only an outcome with errors waits, and only
  // while the window is not on screen.
  return modalOpen || (!outcome.Clean() && !windowOnScreen);
}

TJobEndQuestion JobEndQuestion(const TJobOutcome& outcome) {
  TJobEndQuestion question;
  const bool backup = outcome.Backup;
  question.Heading = Translate("Warning", u"Warning!");
  question.Yes = Translate("Yes", u"Yes");
  question.No = backup ? Translate("NoBackupLater", u"No (backup later)") : Translate("NoRestoreLater", u"No (restore later)");
  WideString error;
  // Without the job's own text, the message counts failed files and the box shows the Failed list.
  // Any count other than 1 takes the plural text.
  if (outcome.ErrorText.empty()) {
    if (outcome.FailedCount == 1) {
      error = backup ? Translate("ErrorBackupOneFile", u"<BR><BR>1 file was unable to be backed up:<BR><BR><BR><BR><BR><BR>")
                     : Translate("ErrorRestoreOneFile", u"<BR><BR>1 file was unable to be restored:<BR><BR><BR><BR><BR><BR>");
    } else {
      error = backup ? Translate("ErrorBackupmoreFiles", u"<BR><BR>%COUNT% files were unable to be backed up:<BR><BR><BR><BR><BR><BR>")
                     : Translate("ErrorRestoreMoreFiles", u"<BR><BR>%COUNT% files were unable to be restored:<BR><BR><BR><BR><BR><BR>");
      error = Replace(error, u"%COUNT%", Number(outcome.FailedCount));
    }
    question.WithList = true;
  } else {
    // The job's text is plain: it may hold characters that would be read as markup.
    error = Replace(Replace(HtmlEscape(outcome.ErrorText), u"\r\n", u"<BR>"), u"\n", u"<BR>");
  }
  question.Text = Replace(backup ? Translate("ErrorDuringBackup", u"An error occurred during data backup:<BR><BR>%ERROR%<BR><BR>Retry backup now?")
                                 : Translate("ErrorDuringRestore", u"An error occurred during data restore:<BR><BR>%ERROR%<BR><BR>Retry restore now?"),
                          u"%ERROR%", error);
  return question;
}

TJobEndReport JobDoneReport(const TJobProgress& last) {
  TJobEndReport report;
  const WideString unchanged = Translate("JobDoneUnchanged", u"%COUNT% unchanged");
  if (last.Kind == TJobKind::Backup) {
    report.Heading = Translate("BackupHasBeenCompleted", u"Backup has been completed");
    // A backup that handled no files reports only that, with no size or details.
    if (last.FilesDone <= 0) {
      report.Text = Translate("BackupDoneNothing", u"There were no files to back up.");
      return report;
    }
    WideString text = Translate("BackupDoneText", u"%FILES% (%SIZE%) backed up: %DETAILS%.");
    text = Replace(text, u"%FILES%", FormatFileCount(last.FilesDone));
    text = Replace(text, u"%SIZE%", FormatSize(last.BytesTotal));
    report.Text = Replace(text, u"%DETAILS%",
                          Details({{last.Uploaded, Translate("JobDoneUploaded", u"%COUNT% uploaded")},
                                   {last.Updated, Translate("JobDoneUpdated", u"%COUNT% updated")},
                                   {last.Unchanged, unchanged}}));
    return report;
  }
  // Every kind other than Backup is reported as a restore.
  report.Heading = Translate("RestoreHasBeenCompleted", u"Restore has been completed");
  WideString text = Translate("RestoreDoneText", u"%FILES% (%SIZE%) restored.");
  text = Replace(text, u"%FILES%", FormatFileCount(last.Restored));
  report.Text = Replace(text, u"%SIZE%", FormatSize(last.BytesDone));
  const WideString left = Details({{last.Skipped, Translate("JobDoneSkipped", u"%COUNT% skipped")},
                                   {last.Unchanged, unchanged}});
  // The sentence about skipped and unchanged files is added only when one of those counts is above
  // 0.
  if (!left.empty()) {
    report.Text += u" " + Replace(Translate("RestoreDoneLeft", u"Left as they were: %DETAILS%."), u"%DETAILS%", left);
  }
  return report;
}

TJobEndReport JobFailedReport(TJobKind kind, const WideString& errorText, int failedCount) {
  TJobEndReport report;
  report.Warning = true;
  const bool backup = kind == TJobKind::Backup;
  report.Heading = backup ? Translate("BackupHasBeenCompletedWithErrors", u"Backup has been completed with errors")
                          : Translate("RestoreHasBeenCompletedWithErrors", u"Restore has been completed with errors");
  if (!errorText.empty()) {
    // The job's error text is used as given and takes precedence over any count.
    report.Text = errorText;
  } else if (failedCount == 1) {
    report.Text = backup ? Translate("JobFailedBackupOne", u"1 file could not be backed up.")
                         : Translate("JobFailedRestoreOne", u"1 file could not be restored.");
  } else {
    report.Text = Replace(backup ? Translate("JobFailedBackupMore", u"%COUNT% files could not be backed up.")
                                 : Translate("JobFailedRestoreMore", u"%COUNT% files could not be restored."),
                          u"%COUNT%", Number(failedCount));
  }
  return report;
}

bool ShowsDoneMessage(bool clean, bool windowOnScreen) { return clean && windowOnScreen; }

bool NotifiesJobEnd(bool windowOnScreen, bool windowActive, bool trayNotified) {
  // A notice already given by the tray rules out another. Otherwise one goes out unless the window
  // is both on screen and active.
  return !trayNotified && !(windowOnScreen && windowActive);
}

bool IsJobEndNotice(const std::string& trayMessage) {
  return trayMessage == kMsgBackupEnded || trayMessage == kMsgBackupEndedWithErrors ||
         trayMessage == kMsgRestoreEnded || trayMessage == kMsgRestoreEndedWithErrors;
}
