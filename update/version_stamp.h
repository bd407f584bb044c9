#pragma once
// The version of an installed program or plug-in, read from its file without running or
// loading it. The build writes a version stamp into every program (the ELF section
// kVersionStampSection holding "a.b.c.d"); plug-ins carry theirs in their resource block.

#include <string>

inline constexpr const char* kVersionStampSection = ".bw_version";

// "a.b.c.d" from the program's stamp; empty when the file is missing, is not a program of this
// machine or carries no well-formed stamp.
std::string ProgramVersionOf(const std::string& path);

// "a.b.c.d" from the plug-in's resources; empty when the file is missing, is not a plug-in or
// carries no version.
std::string PluginFileVersionOf(const std::string& path);
