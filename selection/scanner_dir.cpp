/*
 * Walks depth first with a stack of folder paths and a set of device and inode pairs, so a folder
 * reached again through a link is entered only once.
 */
#include "selection/scanner_dir.h"

#include <cstring>
#include <set>
#include <utility>
#include <vector>

void SumFolderFiles(const std::string& folder, int64_t& size, int32_t& count) {
  std::string root = folder;
  if (root.empty()) return;
  if (root.back() != '/') root += '/';
  std::set<std::pair<uint64_t, uint64_t>> visited;
  uint64_t device = 0;
  uint64_t inode = 0;
  if (!FolderIdentity(root, device, inode)) return;
  visited.emplace(device, inode);
  std::vector<std::string> pending{root};
  while (!pending.empty()) {
    const std::string current = std::move(pending.back());
    pending.pop_back();
    TFolderLister lister(current);
    TDirEntry entry;
    while (lister.Next(entry)) {
      if (entry.Folder) {
        if (visited.emplace(entry.Device, entry.Inode).second) {
          pending.push_back(current + entry.Name + '/');
        }
        continue;
      }
      // Hidden subfolders were already entered above; only hidden files stay out of the sums.
      if (entry.Hidden) continue;
      TFileStat stat;
      if (!lister.Stat(entry, stat)) continue;
      size += stat.Size;
      ++count;
    }
  }
}
