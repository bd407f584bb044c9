#pragma once
// Reading a plug-in's resources straight from its file. Nothing of the file is loaded or run:
// the ELF headers are parsed with every offset and size checked against the file, so a
// truncated, damaged or hostile file is simply "not a plug-in".

#include <string>

#include "platform/shared_library.h"  // ReadElfSection
#include "pluginhost/plugin_resource_format.h"

// The resources carried by a plug-in file (the shared library's kPluginResourceSection). False
// when the file cannot be read, is not an ELF shared object of this machine's kind, has no such
// section, or the section does not hold a well-formed resource block.
bool ReadPluginResources(const std::string& path, TPluginResourceSet& resources);


// True when the file carries the plug-in marker (string 698, "BWPlugin", compared exactly). The
// file is only read as data; the updater uses this to route a downloaded library into the
// Plugins folder.
bool IsPluginFile(const std::string& path);
