// Fuzzes the plug-in resource reader: the resource block of a plug-in and, below it, the ELF
// reader that finds the block in a plug-in file (files the updater downloads are checked with
// it too). Nothing is loaded or run; any bytes are a plug-in or cleanly not one. A block that
// decodes, encoded again, decodes to the same resources.
//
// First byte even: the rest is a resource block. Odd: the rest is a whole file.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "pluginhost/plugin_resource_format.h"
#include "pluginhost/plugin_resources.h"
#include "tests/fuzz/fuzz_env.h"

namespace {

std::string gFile;

bool Same(const TPluginResourceSet& a, const TPluginResourceSet& b) {
  return a.Strings == b.Strings && a.Data == b.Data && a.FileVersion == b.FileVersion;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gFile = fuzzenv::MakePrivateWorld() + "/tmp/plugin.so";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) == 0) {
    TPluginResourceSet set;
    if (!DecodePluginResources(rest, set)) return 0;
    TPluginResourceSet again;
    if (!DecodePluginResources(EncodePluginResources(set), again) || !Same(set, again)) std::abort();
    return 0;
  }
  {
    std::ofstream out(gFile, std::ios::binary | std::ios::trunc);
    out.write(rest.data(), static_cast<std::streamsize>(rest.size()));
  }
  TPluginResourceSet set;
  std::string section;
  ReadPluginResources(gFile, set);
  ReadElfSection(gFile, kPluginResourceSection, section);
  IsPluginFile(gFile);
  if (section.size() > rest.size()) std::abort();  // a section never holds more than the file
  return 0;
}
