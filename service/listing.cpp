/*
 * Builds the listing text in two steps. First it picks which folder ids get a folder line and
 * whose files get file lines. Then it writes the folder lines and the file lines in input order,
 * keeping only the selected ids.
 */
#include "service/listing.h"

#include <set>

#include "service/text_util.h"
#include "service/wire.h"

namespace svc {
namespace {

// A path is under a root when it equals it or extends it at a backslash: root "C:\Data" takes
// "C:\Data\x" but not "C:\Database", and a root ending in a backslash takes any longer path that
// starts with it.
bool IsUnder(const std::string& path, const std::string& root) {
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          (root.back() == '\\' || path[root.size()] == '\\'));
}

}  // namespace

std::string BuildListing(const std::vector<TFolderRec>& folders, const std::vector<TFileRec>& files,
                         const std::string& root) {
  std::set<int64_t> listedFolders;
  std::set<int64_t> fileFolders;
  // An empty root selects every folder and every file.
  if (root.empty()) {
    for (const auto& f : folders) {
      listedFolders.insert(f.FolderId);
      fileFolders.insert(f.FolderId);
    }
  } else {
    for (const auto& f : folders) {
      if (IsUnder(f.Path, root)) {
        listedFolders.insert(f.FolderId);
        fileFolders.insert(f.FolderId);
      } else if (IsUnder(root, f.Path)) {
        listedFolders.insert(f.FolderId);  // an ancestor, so the client can build the path
      }
    }
  }
  std::string out;
  out += wire::kListFolders;
  out += "\r\n";
  for (const auto& f : folders) {
    if (!listedFolders.count(f.FolderId)) continue;
    out += std::to_string(f.FolderId) + "\t" + f.Attrs + "\t" + f.Date + "\t" +
           std::to_string(f.ParentId) + "\t" + f.Name + "\r\n";
  }
  out += "\r\n";
  out += wire::kListFiles;
  out += "\r\n";
  for (const auto& f : files) {
    // Files of unselected folders are skipped, and so are files of ancestor-only folders.
    if (!fileFolders.count(f.FolderId)) continue;
    out += std::to_string(f.Size) + "\t" + f.Md5 + "\t" + f.Attrs + "\t" + f.CDate + "\t" +
           f.MDate + "\t" + FormatUtcEpoch(f.BackedUp) + "\t" + std::to_string(f.FolderId) + "\t" +
           f.Name + "\r\n";
  }
  out += "\r\n";
  out += wire::kListEnd;
  out += "\r\n";
  return out;
}

}  // namespace svc
