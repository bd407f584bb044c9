/*
 * Builds the main window's pictures for the screen list, one factory per picture. Each factory
 * makes a TFormMain through MakeWindow: a sample folder of sparse files under HOME/Projects goes
 * into the custom library, the restore side gets a listing of that folder, and the account and
 * last-backup settings are set to match. It then shows one view through ShowForScreens, with an
 * empty progress or one from Midway. Midway must run after MakeWindow because it reads that
 * selection's totals.
 */
#include "ui/form_mainwin_screens.h"

#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>
#include <memory>
#include <string>

#include "core/date_time.h"
#include "core/job_contract.h"
#include "core/settings.h"
#include "mainwin/main_rules.h"
#include "platform/file_system.h"
#include "core/format.h"
#include "selection/libraries.h"
#include "selection/path_macros.h"
#include "selection/server_libraries.h"
#include "server/bw_server.h"
#include "ui/form_mainwin.h"
#include "ui/form_tabs.h"
#include "ui/screens.h"

namespace {

// A folder of files with the sizes of a real photo and document collection; large files are
// sparse, so making them costs nothing.
std::string MakeSampleFolder() {
  // Without HOME the folder goes under /tmp; Midway uses the same fallback, so its current file
  // lies in this folder.
  const char* home = std::getenv("HOME");
  const std::string root = std::string(home ? home : "/tmp") + "/Projects";
  platform::MakeFolder(root, true);
  const struct {
    const char* name;
    int64_t size;
  } files[] = {{"Holiday 2025.mov", 734003200}, {"Thesis draft.odt", 2411724},  {"Budget 2026.ods", 98304},
               {"Garden.jpg", 4718592},          {"Family.jpg", 5242880},         {"Notes.txt", 2150},
               {"Band rehearsal.flac", 41943040}, {"Scans.pdf", 12582912}};
  // An existing file is reopened and cut to the listed size again, so repeated runs give the same
  // sizes.
  for (const auto& f : files) {
    const std::string path = root + "/" + f.name;
    const platform::FileDescriptor file = platform::OpenFile(path, platform::OpenMode::OpenOrCreateWrite, 0600);
    // Where the size cannot be set the picture shows a smaller one; nothing else depends on it.
    if (file.Valid()) platform::TruncateFile(file.Get(), f.size);
  }
  return root;
}

// The restore side holds what the last backup stored of the sample folder: its listing, as
// the service would send it, read by the same reader.
void StoreSampleListing(TLibraries& local) {
  // Without a restore side or a custom library the restore side gets no listing.
  TServerLibraries* side = ServerLibrariesOf(BWServer());
  TLibrary* custom = local.FindById(kLibraryCustom);
  if (!side || !custom) return;
  const std::string stamp = FormatStamp(Now() - 1.0 - 3.0 / 24);
  std::string folders = "[FOLDERS]\r\n";
  std::string files = "[FILES]\r\n";
  // Ids start at 1 so that 0 means both "not yet known" and the parent of a top folder.
  std::vector<std::string> known;  // folder server paths; id = index + 1
  auto folderId = [&](const std::string& path) {
    for (size_t i = 0; i < known.size(); ++i)
      if (known[i] == path) return static_cast<int>(i + 1);
    return 0;
  };
  // Parents are written before their children. For "A\B\C" with nothing known: "A" becomes 1 with
  // parent 0, "A\B" becomes 2 with parent 1, and "C" becomes 3 with parent 2.
  std::function<int(const std::string&)> ensure = [&](const std::string& path) -> int {
    if (const int id = folderId(path)) return id;
    const size_t cut = path.rfind('\\');
    const int parent = cut == std::string::npos ? 0 : ensure(path.substr(0, cut));
    known.push_back(path);
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    folders += std::to_string(known.size()) + "\tD\t" + stamp + "\t" + std::to_string(parent) + "\t" + name + "\r\n";
    return static_cast<int>(known.size());
  };
  // Only folder items are listed. Each entry directly inside such a folder, not in its subfolders,
  // becomes a [FILES] line carrying its size, the stamp three times and its folder's id.
  for (const auto& [path, details] : custom->Items.Items()) {
    if (!details->Folder) continue;
    const std::string folder = platform::WideToUtf8(ToServerPath(kLibraryCustom, path));
    const int id = ensure(folder);
    for (const auto& entry : std::filesystem::directory_iterator(platform::WideToUtf8(path))) {
      files += std::to_string(entry.file_size()) + "\t0123456789ABCDEF0123456789ABCDEF\tA\t" + stamp + "\t" + stamp +
               "\t" + stamp + "\t" + std::to_string(id) + "\t" + entry.path().filename().string() + "\r\n";
    }
  }
  side->ParseListingText(folders + "\r\n" + files + "\r\n[END]\r\n");
  TLibraries& restoreSet = *side;
  // The stored custom library is marked fully selected, then saved and recounted, so the restore
  // page shows its totals.
  if (TLibrary* stored = restoreSet.FindById(kLibraryCustom)) stored->State = TSelectionState::All;
  restoreSet.SaveSelection();
  restoreSet.RecountAll();
}

std::unique_ptr<TFormMain> MakeWindow() {
  auto window = std::make_unique<TFormMain>(std::string(), nullptr);
  TLibraries& libraries = window->Libraries();
  if (TLibrary* custom = libraries.FindById(kLibraryCustom)) {
    // The custom library exists before the sample folder is added; without it the selection stays
    // empty.
    custom->AddFolderItem(platform::Utf8ToWide(MakeSampleFolder()), kScanSizes, true);
  }
  libraries.RecountAll();
  StoreSampleListing(libraries);
  // The account as the service reports it after the last backup of this selection.
  BWServer().SetStorageUsed(static_cast<int64_t>(libraries.SelectedSize()));
  // The last backup began 1 + 3/24 before now, the same offset the listing's stamps use, and
  // finished 1/24 later.
  Settings().LastBackup = Now() - 1.0 - 3.0 / 24;
  Settings().LastFinishedBackup = Settings().LastBackup + 1.0 / 24;
  Settings().ScheduleEnabled = true;
  return window;
}

// A job a little under half way through the sample selection.
TJobProgress Midway(TFormMain& window, TJobKind kind) {
  // With only the eight sample files selected, FilesDone is 4 and BytesDone is 3/7 of the bytes. A
  // backup adds 8 × 102400 = 819200 to WorkTotal; a restore adds nothing.
  TLibraries& libraries = window.Libraries();
  TJobProgress p;
  p.Kind = kind;
  p.FilesTotal = libraries.SelectedCount();
  p.BytesTotal = static_cast<int64_t>(libraries.SelectedSize());
  p.FilesDone = p.FilesTotal / 2;
  p.BytesDone = p.BytesTotal * 3 / 7;
  p.WorkTotal = p.BytesTotal + (kind == TJobKind::Backup ? p.FilesTotal * 102400LL : 0);
  p.WorkDone = p.WorkTotal * 3 / 7;
  const char* home = std::getenv("HOME");
  p.CurrentFile = platform::Utf8ToWide(std::string(home ? home : "/tmp") + "/Projects/Holiday 2025.mov");
  return p;
}

}  // namespace

void AddMainWindowScreens(TScreenList& screens) {
  // Only the wait picture passes ready = false; the page pictures pass true.
  screens.Add("TFormMain-wait", [] {
    auto window = MakeWindow();
    window->ShowForScreens(kViewBackup, TJobProgress(), false);
    return std::unique_ptr<QWidget>(std::move(window));
  });
  screens.Add("TFormMain-page1-backup", [] {
    auto window = MakeWindow();
    window->ShowForScreens(kViewBackup, TJobProgress(), true);
    return std::unique_ptr<QWidget>(std::move(window));
  });
  screens.Add("TFormMain-page2-backup-in-progress", [] {
    auto window = MakeWindow();
    window->ShowForScreens(kViewBackupRunning, Midway(*window, TJobKind::Backup), true);
    // Sixty animation ticks move the running page's animation on before the capture, without
    // waiting for a timer.
    for (int i = 0; i < 60; ++i) window->Tabs().AnimationTick();
    return std::unique_ptr<QWidget>(std::move(window));
  });
  screens.Add("TFormMain-page3-restore", [] {
    auto window = MakeWindow();
    window->ShowForScreens(kViewRestore, TJobProgress(), true);
    return std::unique_ptr<QWidget>(std::move(window));
  });
  screens.Add("TFormMain-page3-restore-files", [] {
    auto window = MakeWindow();
    window->ShowForScreens(kViewRestore, TJobProgress(), true);
    // The stored folders and files of the custom library, opened as a user opens them.
    QTreeWidget* tree = window->Tabs().LibraryRestore;
    // Every item that shows an expand indicator is opened, and the view scrolls to the bottom so
    // the deepest files are visible.
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
      if ((*it)->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator) (*it)->setExpanded(true);
    }
    tree->scrollToBottom();
    return std::unique_ptr<QWidget>(std::move(window));
  });
  screens.Add("TFormMain-page4-restore-in-progress", [] {
    auto window = MakeWindow();
    window->ShowForScreens(kViewRestoreRunning, Midway(*window, TJobKind::Restore), true);
    for (int i = 0; i < 60; ++i) window->Tabs().AnimationTick();
    return std::unique_ptr<QWidget>(std::move(window));
  });
}
