/*
 * Parses, compares and prints versions of four dotted decimal numbers, and gives the host's own
 * version as fixed at build time. ParsePluginVersion splits text at dots and reads each part
 * through Trim and DecimalOrZero. HostVersionAllows compares two parsed arrays part by part.
 * HostFileVersion runs the build-time text through the same parser.
 */
#include "pluginhost/plugin_version.h"

#ifndef BW_HOST_FILE_VERSION
#error "BW_HOST_FILE_VERSION must name the project's version (set by cmake/Plugins.cmake)"
#endif

namespace {

std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

uint32_t DecimalOrZero(std::string_view text) {
  text = Trim(text);
  if (text.empty()) return 0;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // A 64-bit value holds UINT32_MAX * 10 + 9 without overflow, so clamping after each digit is
    // enough: "99999999999" ends as UINT32_MAX.
    if (value > UINT32_MAX) value = UINT32_MAX;  // saturates; stays there
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

bool ParsePluginVersion(std::string_view text, TPluginVersion& version) {
  version = {0, 0, 0, 0};
  text = Trim(text);
  size_t taken = 0;
  while (taken < 4 && !text.empty()) {
    const size_t dot = text.find('.');
    version[taken++] = DecimalOrZero(text.substr(0, dot));
    // With no dot left, the rest becomes empty and the loop ends. "1.2" gives {1,2,0,0} and false.
    // In "1.2.3.4.5" the fourth part is "4" and "5" is ignored, so the result is true. In "1..2.3"
    // the empty part reads as 0.
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  return taken == 4;
}

bool HostVersionAllows(const TPluginVersion& host, const TPluginVersion& plugin) {
  for (size_t i = 0; i < 4; ++i)
    if (host[i] != plugin[i]) return host[i] > plugin[i];
  return true;
}

std::string FormatPluginVersion(const TPluginVersion& version) {
  return std::to_string(version[0]) + "." + std::to_string(version[1]) + "." +
         std::to_string(version[2]) + "." + std::to_string(version[3]);
}

const char* HostFileVersionText() { return BW_HOST_FILE_VERSION; }

TPluginVersion HostFileVersion() {
  TPluginVersion version;
  ParsePluginVersion(HostFileVersionText(), version);
  return version;
}
