/*
 * Reads the resource block from the plug-in file's ELF section and decodes it without loading the
 * file as a library; IsPluginFile needs nothing but the marker string from it.
 */
#include "pluginhost/plugin_resources.h"

#include <cstring>
#include <vector>

#include "pluginhost/plugin_abi.h"

bool ReadPluginResources(const std::string& path, TPluginResourceSet& resources) {
  resources = TPluginResourceSet{};
  std::string block;
  return ReadElfSection(path, kPluginResourceSection, block) &&
         DecodePluginResources(block, resources);
}

bool IsPluginFile(const std::string& path) {
  TPluginResourceSet resources;
  if (!ReadPluginResources(path, resources)) return false;
  // A file without the marker string, or with a differing text, is not a plug-in.
  const auto marker = resources.Strings.find(BW_PLUGIN_STRING_MARKER);
  return marker != resources.Strings.end() && marker->second == BW_PLUGIN_MARKER;
}
