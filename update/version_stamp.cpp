/*
 * Reads versions from files without running them: a program's version from its ELF stamp section,
 * checked to be exactly four dot-separated numbers, and a plug-in's from the file version in its
 * resources.
 */
#include "update/version_stamp.h"

#include "pluginhost/plugin_resources.h"
#include "pluginhost/plugin_version.h"

std::string ProgramVersionOf(const std::string& path) {
  std::string contents;
  if (!ReadElfSection(path, kVersionStampSection, contents)) return std::string();
  // The section may be padded with NULs; only the text before the first one is checked.
  const size_t end = contents.find('\0');
  if (end != std::string::npos) contents.resize(end);
  // Only four dot-separated numbers count: a damaged or foreign section is no version.
  int dots = 0;
  bool digit = false;
  for (char c : contents) {
    if (c == '.') {
      if (!digit) return std::string();
      ++dots;
      digit = false;
    } else if (c >= '0' && c <= '9') {
      digit = true;
    } else {
      return std::string();
    }
  }
  if (dots != 3 || !digit || contents.size() > 64) return std::string();
  return contents;
}

std::string PluginFileVersionOf(const std::string& path) {
  TPluginResourceSet resources;
  if (!ReadPluginResources(path, resources) || !resources.FileVersion) return std::string();
  const auto& v = *resources.FileVersion;
  // The four version fields are formatted by the plug-in formatter.
  return FormatPluginVersion({v[0], v[1], v[2], v[3]});
}
