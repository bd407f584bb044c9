#pragma once
// The installed program folder of a test program. The programs compute theirs once per process
// (from APP_PATH, where the installer records the main program), so a test program has one as
// well: the first case that asks creates it, and every case gets it back empty and recorded in
// the machine hive it uses now, which may be a fresh one.

#include <filesystem>
#include <string>

#include "core/folders.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "tests/fakes/hermetic_env.h"

namespace bwtest {

// The folder, with a trailing '/'.
inline std::string FreshProgramFolder() {
  static const std::string folder = MakeTempDir("prog") + "/";
  for (const auto& entry : std::filesystem::directory_iterator(folder)) std::filesystem::remove_all(entry.path());
  WriteText(THive::LocalMachine, kAppKey, regname::kAppPath, folder + kMainProgramName);
  return folder;
}

}  // namespace bwtest
