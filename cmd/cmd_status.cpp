// status and ls: what this computer knows, and what the backup set holds.

#include <cstdio>

#include "cmd/cmd_runtime.h"
#include "cmd/cmd_session.h"
#include "cmd/commands.h"
#include "cmd/progress_line.h"
#include "core/backup_schedule.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "core/settings.h"
#include "selection/libraries.h"
#include "selection/path_macros.h"
#include "selection/server_libraries.h"
#include "server/bw_server.h"

namespace {

// Shortens the wide-to-UTF-8 conversions of paths and captions passed to printf.
std::string Utf8(const WideString& text) { return platform::WideToUtf8(text); }

}  // namespace

// Everything except the selection scan comes from local state: the settings, the user registry
// key, the session object and the cached listing. No login or service call is made here, and a
// Ctrl-C during the scan ends the command with TCmdFailure.
int CmdStatus(TCmdRuntime& runtime) {
  TBWServer& session = BWServer();
  const TBWSettings& settings = Settings();
  std::printf("Service:      %s\n", TBWServer::ApiGlobalUrl().c_str());
  const std::string login = session.Login();
  std::string logged;
  // Only the value "1" counts as confirmed. A missing value leaves `logged` empty, so the account
  // line gets "(login not confirmed)".
  ReadText(THive::CurrentUser, kAppKey, regname::kUserLogged, logged);
  std::printf("Account:      %s\n", login.empty() ? "(not logged in)" : (login + (logged == "1" ? "" : " (login not confirmed)")).c_str());
  const std::string setId = session.CurrentSetId();
  std::printf("Backup set:   %s\n", setId.empty() ? "(none chosen)" : setId.c_str());
  // The last backup that finished; a later one that started and never finished is named too.
  std::printf("Last backup:  %s\n", ShortStamp(settings.LastFinishedBackup).c_str());
  // Both values are date-times. For example, a run that started after the last finished one makes
  // LastBackup the larger, and the extra line names its start.
  if (settings.LastBackup > settings.LastFinishedBackup) {
    std::printf("              (one started %s did not finish)\n", ShortStamp(settings.LastBackup).c_str());
  }
  std::printf("Schedule:     %s\n", settings.ScheduleEnabled ? ScheduleText(settings).c_str() : "off");
  // The cached listing is only tried with both an account and a set. When no cache can be loaded,
  // ContentsLoaded stays false and the line is left out.
  if (!login.empty() && !setId.empty()) {
    // The listing kept from the last run, without asking the service.
    session.LoadCachedContents(true);
    if (session.ContentsLoaded()) {
      std::printf("Stored:       %lld files, %s (as last listed)\n",
                  static_cast<long long>(session.Contents().FileCount()),
                  HumanSize(session.Contents().FileSize()).c_str());
    }
  }
  const TUploadRecord upload = session.UploadRecord();
  // An upload is reported only when both its id and its path are stored.
  if (!upload.UploadId.empty() && !upload.Path.empty()) {
    std::printf("Interrupted:  %s at %s of %s (resumes with the next backup)\n", Utf8(upload.Path).c_str(),
                HumanSize(upload.Position).c_str(), HumanSize(upload.Size).c_str());
  }

  TLibraries libraries(false);
  ScanSelection(runtime, libraries);
  std::printf("Selection:\n");
  for (int i = 0; i < libraries.Count(); ++i) {
    TLibrary& library = libraries.Item(i);
    // Libraries with nothing selected get no row, but the total row below still uses the totals of
    // the whole collection.
    if (library.State == TSelectionState::None) continue;
    std::printf("  %-22s %-7s %8d files %10s\n", Utf8(library.Caption()).c_str(),
                SelectionStateText(library.State), library.Items.SelectedCount,
                HumanSize(static_cast<int64_t>(library.Items.SelectedSize)).c_str());
    // The custom library also lists the folders and files that were added to it one by one.
    if (library.Id == kLibraryCustom) {
      for (const WideString& folder : library.CustomFolders) std::printf("      folder %s\n", Utf8(folder).c_str());
      for (const WideString& file : library.CustomFiles) std::printf("      file   %s\n", Utf8(file).c_str());
    }
  }
  // Uses the same column widths as the library rows, with an empty state column.
  std::printf("  %-22s %-7s %8d files %10s\n", "total", "", libraries.SelectedCount(),
              HumanSize(static_cast<int64_t>(libraries.SelectedSize())).c_str());
  return kExitOk;
}

// Unlike status, it needs the service: PrepareForJob logs in if needed, settles the set and loads
// the contents. Any of these steps can end the command with TCmdFailure.
int CmdList(TCmdRuntime& runtime) {
  PrepareForJob(runtime);
  TServerLibraries* stored = ServerLibrariesOf(BWServer());
  if (!stored) throw TCmdFailure("the stored contents are not available");
  std::vector<std::string> prefixes;
  // Operands are made absolute so that relative paths can match the stored absolute paths.
  for (const std::string& operand : runtime.Options().Operands) prefixes.push_back(AbsolutePath(operand));
  int64_t count = 0, size = 0;
  for (int i = 0; i < stored->Count(); ++i) {
    for (const auto& [path, item] : stored->Item(i).Items.Items()) {
      // Only files are listed and counted; resource paths and folder entries are skipped.
      if (IsResourcePath(path) || item->Folder) continue;
      const std::string local = Utf8(path);
      bool wanted = prefixes.empty();
      // With no prefixes every file is wanted. Otherwise whole components must match, so
      // "/home/a/docs" takes "/home/a/docs/x.txt" but not "/home/a/docs2/x.txt".
      for (const std::string& prefix : prefixes) wanted = wanted || PathIsAtOrBelow(local, prefix);
      if (!wanted) continue;
      std::printf("%12lld  %s  %s\n", static_cast<long long>(item->Size), ShortStamp(item->BackedUpDate()).c_str(),
                  local.c_str());
      ++count;
      size += item->Size;
    }
  }
  // The summary goes to stderr so that stdout carries only the listing lines, for example when
  // piped.
  std::fprintf(stderr, "%lld files, %s\n", static_cast<long long>(count), HumanSize(size).c_str());
  return kExitOk;
}
