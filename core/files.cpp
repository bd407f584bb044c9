#include "core/files.h"

#include "core/folders.h"
#include "core/paths.h"
#include "platform/file_system.h"

namespace {

bool IsAtOrBelow(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  const std::string withSlash = IncludeTrailingSeparator(path);
  return withSlash.compare(0, folder.size(), folder) == 0;
}

}  // namespace

bool ForceDelete(const std::string& path) { return platform::ForceDeleteFile(path); }

bool ForceCopy(const std::string& source, const std::string& target, bool replaceExisting) {
  return platform::ForceCopyFile(source, target, replaceExisting);
}

bool DeleteTree(const std::string& folder, bool /*scheduleUndeletable*/) {
  return platform::DeleteFolderTree(folder);
}

bool ForceFolder(const std::string& folder) {
  const std::string path = ExcludeTrailingSeparator(folder);
  if (path.empty()) return false;
  const std::string& data = DataFolder();
  // A folder of the data folder's is gone through even when it exists: one that an older
  // version or the umask left open to others is tightened on the way.
  if (!IsAtOrBelow(path, data) && platform::PathExists(path)) return platform::FolderExists(path);

  // From the top down: every missing folder of the chain.
  size_t at = path[0] == '/' ? 1 : 0;
  for (;;) {
    const size_t slash = path.find('/', at);
    const std::string prefix = slash == std::string::npos ? path : path.substr(0, slash);
    const bool made = prefix.empty() || prefix == "/" ||
                      (IsAtOrBelow(prefix, data) ? platform::MakePrivateFolder(prefix)
                                                 : platform::MakeFolder(prefix, false));
    if (!made) return false;
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  return platform::FolderExists(path);
}

bool ReplaceFileContents(const std::string& path, const std::string& data) {
  const std::string folder = ExtractFilePath(path);
  if (!folder.empty() && !ForceFolder(folder)) return false;
  return platform::ReplaceFile(path, data);
}

bool FileExists(const std::string& path) { return platform::FileExists(path); }

bool FolderExists(const std::string& path) { return platform::FolderExists(path); }

bool ReadWholeFile(const std::string& path, std::string& data) { return platform::ReadWholeFile(path, data); }
