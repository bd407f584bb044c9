#pragma once
// Reading a plug-in's resources straight from its file. Nothing of the file is loaded or run:
// the ELF headers are parsed with every offset and size checked against the file, so a
// truncated, damaged or hostile file is simply "not a plug-in".

#include <string>

#include "pluginhost/plugin_resource_format.h"

// The resources carried by a plug-in file (the shared library's kPluginResourceSection). False
// when the file cannot be read, is not an ELF shared object of this machine's kind, has no such
// section, or the section does not hold a well-formed resource block.
bool ReadPluginResources(const std::string& path, TPluginResourceSet& resources);

// The contents of the named section of an ELF file (64- or 32-bit, this machine's byte order).
// False when the file is not such a file or the section is missing or lies outside the file.
bool ReadElfSection(const std::string& path, const std::string& section, std::string& contents);

// True when the file carries the plug-in marker (string 698, "BWPlugin", compared exactly). The
// file is only read as data; the updater uses this to route a downloaded library into the
// Plugins folder.
bool IsPluginFile(const std::string& path);
