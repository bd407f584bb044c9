#pragma once
// Helpers shared by the plug-in host's tests: the built test plug-ins, a Plugins folder made of
// chosen ones, and the test plug-in's script and call log.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fakes/hermetic_env.h"

#ifndef BWTEST_PLUGINS_DIR
#error "BWTEST_PLUGINS_DIR must name the folder of the built test plug-ins"
#endif

namespace plugintest {

// A built test plug-in by file name without ".so" (see tests/fakes/test_plugin).
inline std::string Built(const std::string& name) {
  return std::string(BWTEST_PLUGINS_DIR) + "/" + name + ".so";
}

// A fresh folder holding copies of the named test plug-ins (each as <name>.so).
inline std::string PluginsFolderWith(std::initializer_list<std::string> names) {
  const std::string folder = bwtest::MakeTempDir("Plugins");
  for (const auto& name : names)
    std::filesystem::copy_file(Built(name), folder + "/" + name + ".so");
  return folder;
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

// The test plug-in's script and call log for one test; the plug-in reads the script at every
// call, so Set may change it between calls.
class TPluginScript {
 public:
  TPluginScript() : FFolder(bwtest::MakeTempDir("script")) {
    setenv("BWTEST_PLUGIN_SCRIPT", (FFolder + "/script").c_str(), 1);
    setenv("BWTEST_PLUGIN_LOG", (FFolder + "/log").c_str(), 1);
    Set("");
  }
  ~TPluginScript() {
    unsetenv("BWTEST_PLUGIN_SCRIPT");
    unsetenv("BWTEST_PLUGIN_LOG");
  }
  void Set(const std::string& script) { WriteFile(FFolder + "/script", script); }
  // The log's lines since the last call of Log.
  std::vector<std::string> Log() {
    std::istringstream in(ReadFile(FFolder + "/log"));
    WriteFile(FFolder + "/log", "");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::string FFolder;
};

}  // namespace plugintest
