#pragma once
// The built-in configuration resource "CONFIG": 8-bit lines "name=value" separated by CR LF, the
// last layer of ConfigLookup before a compiled-in default.

#include <string>

// Deployment values. The addresses point at a locally run reference service; an installation
// that talks to another service overrides them in HKLM or HKCU like every configurable value.
inline constexpr const char* kDeploymentServiceUrl = "http://127.0.0.1:8410/";
inline constexpr const char* kDeploymentPhoneUs = "+1 555 0100";
inline constexpr const char* kDeploymentPhoneNonUs = "+1 555 0199";
inline constexpr const char* kDeploymentUpgradeSetupUrl = "http://127.0.0.1:8410/download/setup";
// The photo plug-in's service (the social network itself) and the application's registered
// client id there.
inline constexpr const char* kDeploymentFcbGraphUrl = "https://graph.facebook.com/";
inline constexpr const char* kDeploymentFcbRestUrl = "https://api.facebook.com/";
inline constexpr const char* kDeploymentFcbWebUrl = "https://www.facebook.com/";
inline constexpr const char* kDeploymentFcbClientId = "123456789012345";

// The resource's whole text.
const std::string& ConfigResourceText();

// The value of the first line of `lines` whose name is `name` (ASCII case-insensitive, as a
// list of name=value lines compares); false when no line has that name.
bool ConfigResourceValue(const std::string& lines, const std::string& name, std::string& value);
