// select add|remove: the backup selection, edited like the desktop program edits it for the
// file manager's "add to backup" and "remove from backup".

#include <cstdio>

#include "cmd/cmd_runtime.h"
#include "cmd/cmd_session.h"
#include "cmd/commands.h"
#include "cmd/progress_line.h"
#include "core/ipc_names.h"
#include "core/files.h"
#include "core/named_objects.h"
#include "platform/file_system.h"
#include "selection/libraries.h"

int CmdSelect(TCmdRuntime& runtime) {
  const TCmdOptions& options = runtime.Options();
  const bool add = options.SubCommand == "add";
  TLibraries libraries(false);
  ScanSelection(runtime, libraries);

  int missing = 0;
  const uint32_t lineCount = static_cast<uint32_t>(options.Operands.size());
  for (const std::string& operand : options.Operands) {
    const std::string path = AbsolutePath(operand);
    const WideString widePath = platform::Utf8ToWide(path);
    bool found = false;
    for (int i = 0; i < libraries.Count(); ++i) {
      TLibrary& library = libraries.Item(i);
      if (TFileDetails* item = library.Items.Find(widePath)) {
        library.SetItemSelected(*item, add);
        found = true;
      }
    }
    if (!found && add) {
      // A path inside a folder that is selected as a whole is backed up already; a second
      // item for it would only check the same file twice.
      for (int i = 0; i < libraries.Count() && !found; ++i) {
        for (const auto& [itemPath, item] : libraries.Item(i).Items.Items()) {
          if (item->Folder && item->Selected && PathIsAtOrBelow(path, platform::WideToUtf8(itemPath))) {
            std::printf("%s is already selected (inside %s)\n", path.c_str(), platform::WideToUtf8(itemPath).c_str());
            found = true;
            break;
          }
        }
      }
    }
    if (!found && add) {
      TLibrary* custom = libraries.FindById(kLibraryCustom);
      if (!FileExists(path) && !FolderExists(path)) {
        std::fprintf(stderr, "bwcmd: %s: no such file or folder\n", path.c_str());
        ++missing;
      } else if (!custom) {
        throw TCmdFailure("the custom files library is missing from the definitions");
      } else if (FolderExists(path)) {
        found = custom->AddFolderItem(widePath, kScanSizes, true);
      } else if (platform::IsRegularFile(path)) {
        found = custom->AddFileItem(widePath, kScanSizes, true);
      } else {
        std::fprintf(stderr, "bwcmd: %s: neither a file nor a folder\n", path.c_str());
        ++missing;
      }
    } else if (!found) {
      std::fprintf(stderr, "bwcmd: %s: not an item of the selection\n", path.c_str());
      ++missing;
    }
    // The tray tells the user what happened, as for the file manager's menu.
    PostToTray(add ? kMsgBackupItemsAdded : kMsgBackupItemsRemoved, lineCount);
  }
  if (!libraries.SaveSelection()) throw TCmdFailure("cannot save the selection (settings.xml)");
  libraries.RecountAll();
  std::printf("Selected for backup: %d files, %s\n", libraries.SelectedCount(),
              HumanSize(static_cast<int64_t>(libraries.SelectedSize())).c_str());
  return missing == 0 ? kExitOk : kExitFailed;
}
