#pragma once
// Plug-in and host versions: four numbers, most significant first. A plug-in is loaded only when
// the host's own version is not lower than the plug-in's.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Numbers are kept at full width: a part too large for the 16 bits of a file version still
// compares as large instead of wrapping around into an old-looking version.
using TPluginVersion = std::array<uint32_t, 4>;

// Trims the text; up to four times takes the text before the next "." (or the whole rest),
// trimmed, as a decimal number (0 when it is not a number; a number too large for 32 bits
// counts as the largest). Missing numbers stay 0. True only when four numbers were taken.
bool ParsePluginVersion(std::string_view text, TPluginVersion& version);

// Comparing from the first number, the first difference decides; equal versions pass.
bool HostVersionAllows(const TPluginVersion& host, const TPluginVersion& plugin);

// "a.b.c.d".
std::string FormatPluginVersion(const TPluginVersion& version);

// This program's own file version (the project's version, fixed at build time), and parsed.
const char* HostFileVersionText();
TPluginVersion HostFileVersion();
