#pragma once
// A private world for a fuzz target that reaches the settings store, the data folder or the
// runtime folder: HOME, the XDG folders, the registry hives and TMPDIR all point into one new
// folder, so fuzzing never touches the user's own settings. Call from LLVMFuzzerInitialize.

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace fuzzenv {

inline std::string MakePrivateWorld() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/bwfuzz.XXXXXX";
  if (!mkdtemp(pattern.data())) std::abort();
  const std::string root = pattern;
  for (const char* sub : {"/home", "/config", "/data", "/cache", "/runtime", "/tmp"}) {
    mkdir((root + sub).c_str(), 0700);
  }
  setenv("HOME", (root + "/home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root + "/runtime").c_str(), 1);
  setenv("TMPDIR", (root + "/tmp").c_str(), 1);
  setenv("BRIMSTOW_HKCU", (root + "/hkcu.db").c_str(), 1);
  setenv("BRIMSTOW_HKLM", (root + "/hklm.db").c_str(), 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  return root;
}

}  // namespace fuzzenv
