// Fuzzes the cabinet reader: the input is written as a cabinet file, opened, and when it opens,
// extracted into a fresh folder. Whatever it extracts must stay inside that folder.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/fuzz/fuzz_env.h"
#include "update/archive.h"

namespace {

std::string gRoot;

void RemoveFolder(const std::string& folder) {
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      unlink((folder + "/" + name).c_str());
    }
    closedir(dir);
  }
  rmdir(folder.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gRoot = fuzzenv::MakePrivateWorld();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string cab = gRoot + "/input.cab";
  const std::string out = gRoot + "/out";
  FILE* file = std::fopen(cab.c_str(), "wb");
  if (!file) std::abort();
  if (size) std::fwrite(data, 1, size, file);
  std::fclose(file);

  TArchive archive;
  if (archive.Open(cab)) {
    for (const auto& name : archive.Names()) {
      if (!IsSafeEntryName(name)) std::abort();
    }
    archive.ExtractAll(out);
    // Nothing may appear beside the output folder.
    if (DIR* dir = opendir(gRoot.c_str())) {
      while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && name != "input.cab" && name != "out" && name != "home" &&
            name != "config" && name != "data" && name != "cache" && name != "runtime" && name != "tmp" &&
            name.rfind("hk", 0) != 0)
          std::abort();
      }
      closedir(dir);
    }
  }
  RemoveFolder(out);
  return 0;
}
