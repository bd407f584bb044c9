// Fuzzes the mapping from a stored server path to the local path a restore writes: whatever the
// service (or a damaged cache) says, the local path has no ".." component and no NUL, a
// restore to the original place gets a safe absolute path or none, and a restore into a folder
// lands below that folder.
//
// The input is read as UTF-16 code units (two bytes each, little-endian), so every character a
// path may carry, NUL, '/', '\' and lone surrogates included, can come up.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "restore/restore_paths.h"
#include "selection/path_macros.h"
#include "tests/fuzz/fuzz_env.h"

namespace {

// A ".." component (a "." one stays where it is and is harmless).
bool ClimbsUp(const WideString& path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(u'/', start);
    if (end == WideString::npos) end = path.size();
    const WideString part = path.substr(start, end - start);
    if (part == u"..") return true;
    start = end + 1;
  }
  return false;
}

const WideString kFolder = u"/restore/here";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzenv::MakePrivateWorld();
  InitSpecialFolders();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WideString serverPath;
  for (size_t i = 0; i + 1 < size; i += 2) {
    serverPath += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  }
  const TServerPathParts parts = FromServerPath(serverPath);
  const WideString& local = parts.LocalPath;
  // The mapped path never steps out of where it is put, whatever the stored path holds. (A path
  // without a root maps to a relative name, which no destination below accepts.)
  if (local.find(u'\0') != WideString::npos) std::abort();
  if (ClimbsUp(local)) std::abort();

  if (IsUnsafeServerPath(serverPath)) return 0;
  // Back to the original place: a safe absolute path or nothing.
  const WideString original = RestoreDestination(local, WideString(), false, 0, kFolder, {});
  if (!original.empty() && !IsSafeAbsolutePath(original)) std::abort();
  for (uint8_t mode : {uint8_t{1}, uint8_t{2}}) {
    const WideString target = RestoreDestination(local, WideString(), false, mode, kFolder, {});
    if (target.empty()) continue;
    if (target.compare(0, kFolder.size() + 1, kFolder + u"/") != 0) std::abort();
    if (!IsSafeAbsolutePath(target)) std::abort();
    // Flat: the file name alone below the folder.
    if (mode == 2 && target.find(u'/', kFolder.size() + 1) != WideString::npos) std::abort();
  }
  return 0;
}
