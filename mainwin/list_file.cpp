/*
 * Handles list files placed in a private spool folder. EnsureListFileSpool creates the folder.
 * ReadListFile accepts a file only when it lies directly in that folder and passes the platform's
 * ownership and size checks. ApplyListPaths selects or deselects the listed paths, and
 * DiscardListFile deletes the file. An empty spool argument means the default spool folder.
 */
#include "mainwin/list_file.h"

#include "core/folders.h"
#include "platform/file_system.h"
#include "selection/libraries.h"

namespace {

// The file's name when `path` names a plain file directly inside `spool`, else empty.
std::string NameInSpool(const std::string& path, const std::string& spool) {
  const size_t slash = path.find_last_of('/');
  // Relative paths and paths without a slash are refused.
  if (slash == std::string::npos || path.empty() || path[0] != '/') return std::string();
  const std::string name = path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::string();
  const std::string folder = platform::RealPath(path.substr(0, slash + 1));
  // The containing folder and the spool are compared after RealPath. A folder that RealPath
  // returns empty for gives an empty name.
  if (folder.empty() || folder != platform::RealPath(spool)) return std::string();
  return name;
}

std::string SpoolOr(const std::string& spool) { return spool.empty() ? ListFileSpoolFolder() : spool; }

}  // namespace

std::string ListFileSpoolFolder() { return DataFolder() + "Spool/"; }

bool EnsureListFileSpool() {
  platform::MakePrivateFolder(DataFolder());
  // The data folder's own result is not used. Success depends on the spool being created and being
  // a real folder.
  return platform::MakePrivateFolder(ListFileSpoolFolder()) &&
         platform::IsRealFolder(ListFileSpoolFolder());
}

TListFile ReadListFile(const std::string& path, const std::string& spoolArg) {
  TListFile out;
  const std::string spool = SpoolOr(spoolArg);
  const std::string name = NameInSpool(path, spool);
  if (name.empty()) return out;
  std::string text;
  // Only a file that was read, or one refused as too large, is marked Deletable. The other
  // refusals leave the file in place.
  switch (platform::ReadOwnFileInFolder(spool, name, kListFileMaxBytes, text)) {
    case platform::TOwnFileCheck::Read: break;
    case platform::TOwnFileCheck::NoFolder: return out;
    case platform::TOwnFileCheck::FolderNotOwned:
      out.Check = TListFileCheck::NotOwned;
      return out;
    case platform::TOwnFileCheck::NotRegular:
      out.Check = TListFileCheck::NotRegular;
      return out;
    case platform::TOwnFileCheck::NotOwned:
      out.Check = TListFileCheck::NotOwned;
      return out;
    case platform::TOwnFileCheck::TooLarge:
      out.Check = TListFileCheck::TooLarge;
      out.Deletable = true;
      return out;
  }
  out.Deletable = true;
  size_t start = 0;
  // The <= lets a last line without a newline be read. Empty text yields one empty line, which is
  // skipped.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Only absolute paths: a relative one would be read against whatever folder the program
    // happens to run in.
    if (!line.empty() && line[0] == '/' && line.find('\0') == std::string::npos) {
      out.Paths.push_back(platform::Utf8ToWide(line));
    }
    start = end + 1;
  }
  out.Check = TListFileCheck::Accepted;
  return out;
}

void DiscardListFile(const std::string& path, const TListFile& file, const std::string& spoolArg) {
  if (!file.Deletable) return;
  const std::string spool = SpoolOr(spoolArg);
  const std::string name = NameInSpool(path, spool);
  if (name.empty()) return;
  platform::DeleteOwnFileInFolder(spool, name);
}

void ApplyListPaths(TLibraries& libraries, const std::vector<WideString>& paths, bool add,
                    const std::function<void(uint32_t count)>& notify,
                    const std::function<bool()>& stop) {
  const uint32_t count = static_cast<uint32_t>(paths.size());
  for (const WideString& path : paths) {
    if (stop && stop()) break;
    // A path is set in every library that holds it, not just the first.
    bool found = false;
    for (int i = 0; i < libraries.Count(); ++i) {
      TLibrary& library = libraries.Item(i);
      if (TFileDetails* item = library.Items.Find(path)) {
        library.SetItemSelected(*item, add);
        found = true;
      }
    }
    // A path is added to the custom library only when adding and no library holds it, as a folder
    // or a file. A path that exists as neither is ignored.
    if (add && !found) {
      if (TLibrary* custom = libraries.FindById(kLibraryCustom)) {
        const std::string local = platform::WideToUtf8(path);
        if (platform::FolderExists(local)) {
          custom->AddFolderItem(path, kScanSizes, true);
        } else if (platform::IsRegularFile(local)) {
          custom->AddFileItem(path, kScanSizes, true);
        }
      }
    }
    // notify gets the total path count each time, not the position.
    if (notify) notify(count);
  }
  // Runs even after stop ends the loop early, so the paths already handled are saved.
  libraries.SaveSelection();
  libraries.RecountAll();
}
