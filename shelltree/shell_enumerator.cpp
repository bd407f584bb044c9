/*
 * Lists the local file system for the browser's listing worker. For the roots folder, Enumerate
 * hands off to EnumerateRoots, which takes the entries from ShellRoots and drops local roots that
 * do not exist. Any other folder is read through TFolderLister and filtered by the flags and by
 * HideReason. Each kept folder is probed with HasShownSubfolder unless it is a link or on a
 * network share. The mount table and trash folder are read again on every call.
 */
#include "shelltree/shell_enumerator.h"

#include <set>

#include "core/translate.h"
#include "platform/file_system.h"
#include "platform/folder_lister.h"
#include "platform/known_folders.h"
#include "platform/mount_table.h"
#include "platform/text.h"
#include "shelltree/shell_rules.h"

namespace {

std::string JoinPath(const std::string& folder, const char* name) {
  // Avoids a double slash under "/": ("/", "home") gives "/home", while ("/srv", "x") gives
  // "/srv/x".
  return folder == "/" ? "/" + std::string(name) : folder + "/" + name;
}

THidingContext CurrentHidingContext() {
  THidingContext context;
  context.Mounts = TMountMap(platform::ReadMountTable());
  const std::string data = platform::KnownFolder(platform::TKnownFolder::LocalAppData);
  // When the known folder is unknown, TrashFolder stays unset and HideReason hides no trash
  // folder.
  if (!data.empty()) context.TrashFolder = data + "/Trash";
  return context;
}

bool EnumerateRoots(const std::atomic<bool>& cancel, std::vector<TShellEntry>& entries) {
  TRootInputs inputs;
  inputs.Home = platform::HomeFolder();
  inputs.Hiding = CurrentHidingContext();
  inputs.HomeName = platform::WideToUtf8(Translate("ShellHomeFolder", u"Home"));
  inputs.FileSystemName = platform::WideToUtf8(Translate("ShellFileSystem", u"File System"));
  for (TShellEntry& root : ShellRoots(inputs)) {
    // On cancel the roots pushed so far stay in `entries`, but the result is false.
    if (cancel) return false;
    root.VolumeTop = root.Root == TShellRootKind::Volume;
    // A home folder on NFS is as slow to probe as any share.
    if (inputs.Hiding.Mounts.KindOf(root.Path) == TMountKind::Network) root.Network = true;
    // A user folder that is not there (yet) is no root; a share is not touched at all.
    if (!root.Network) {
      // Only local roots are checked for existence, because touching a share could hang.
      if (!platform::FolderExists(root.Path)) continue;
      root.HasSubfolders = HasShownSubfolder(root.Path, inputs.Hiding);
    }
    entries.push_back(std::move(root));
  }
  return true;
}

}  // namespace

bool HasShownSubfolder(const std::string& folder, const THidingContext& context) {
  platform::TFolderLister lister(folder);
  // A folder that cannot be opened counts as having no shown subfolder, so its expander goes.
  if (!lister.Ok()) return false;
  platform::TDirEntry entry;
  while (lister.Next(entry)) {
    if (!entry.Folder || entry.Hidden) continue;
    if (HideReason(context, JoinPath(folder, entry.Name), entry.Name) == THideReason::Shown) return true;
  }
  return false;
}

bool TLocalShellEnumerator::Enumerate(const std::string& folder, unsigned flags,
                                      const std::atomic<bool>& cancel,
                                      std::vector<TShellEntry>& entries) {
  // The roots ignore `flags`: they are always folders.
  if (folder == kShellRootFolder) return EnumerateRoots(cancel, entries);
  const THidingContext context = CurrentHidingContext();
  const bool network = context.Mounts.KindOf(folder) == TMountKind::Network;
  std::set<std::string> volumes;
  // These mount points mark VolumeTop on folders reached through "/" or any other path.
  for (const platform::TMountEntry& volume : VolumeMounts(context.Mounts)) volumes.insert(volume.MountPoint);
  platform::TFolderLister lister(folder);
  if (!lister.Ok()) return false;
  platform::TDirEntry dirEntry;
  while (lister.Next(dirEntry)) {
    if (cancel) return false;
    const bool wanted = dirEntry.Folder ? (flags & kEnumFolders) != 0 : (flags & kEnumFiles) != 0;
    if (!wanted) continue;
    TShellEntry entry;
    entry.Name = dirEntry.Name;
    entry.Path = JoinPath(folder, dirEntry.Name);
    // HideReason needs the full path, because it matches mount points, the trash folder and
    // lost+found by path.
    if (HideReason(context, entry.Path, entry.Name, dirEntry.Special) != THideReason::Shown) continue;
    entry.Folder = dirEntry.Folder;
    entry.Link = dirEntry.Link;
    // Network comes from the listed folder or from the entry's own mount, such as a share mounted
    // below a local folder.
    entry.Network = network || context.Mounts.KindOf(entry.Path) == TMountKind::Network;
    entry.VolumeTop = entry.Folder && volumes.count(entry.Path) != 0;
    if (entry.Folder) {
      // Linked folders are never opened; a share's folders are not probed, each probe
      // being one more chance to hang.
      if (entry.Link) entry.HasSubfolders = false;
      else if (!entry.Network) entry.HasSubfolders = HasShownSubfolder(entry.Path, context);
    } else {
      platform::TFileStat stat;
      // If Stat fails, Size and LastWrite stay 0, which means unknown.
      if (lister.Stat(dirEntry, stat)) {
        entry.Size = stat.Size;
        entry.LastWrite = stat.LastWrite;
      }
    }
    entries.push_back(std::move(entry));
  }
  // A cancel that arrives after the last entry still turns the listing into a failure.
  return !cancel;
}

std::shared_ptr<TShellEnumerator> MakeLocalShellEnumerator() {
  return std::make_shared<TLocalShellEnumerator>();
}
