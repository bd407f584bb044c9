#pragma once
// The program's built-in library definitions (resource DATA) and default settings document
// (resource EMPTYSETTINGS), and the rules that turn a definitions text into what the XML
// reader gets.

#include <string>
#include <string_view>

class TXMLTag;

// The definitions XML as it ships (UTF-8).
std::string_view DefinitionsResource();
// The default settings document, byte for byte as it is written (CR LF line ends).
std::string_view EmptySettingsResource();

// The platform whose definition children apply here: a child of a `library` element with an
// `os` attribute is taken only when that attribute equals this.
inline constexpr const char* kDefinitionsOs = "linux";
// The placeholder the plug-ins' library elements replace (letter case ignored).
inline constexpr const char* kPluginsPlaceholder = "<plugins>%</plugins>";

// True when a child of a `library` element applies on this platform: no `os` attribute, or
// one equal to kDefinitionsOs.
bool DefinitionChildApplies(const TXMLTag& child);

// Drops a leading UTF-8 byte-order mark.
std::string WithoutByteOrderMark(std::string text);

// The first placeholder replaced by the plug-ins' definitions, and a leading byte-order mark
// dropped: the text handed to the XML reader.
std::string PrepareDefinitionsText(std::string text, const std::string& pluginDefinitions);
