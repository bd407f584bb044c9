/*
 * Builds the CONFIG text once from a fixed table of name and value pairs joined by CR LF. It then
 * looks names up in any such text, one line at a time, with an ASCII case-insensitive match.
 */
#include "core/config_resource.h"

#include <utility>
#include <vector>

#include "core/registry_names.h"

namespace {

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only A to Z are folded, so other bytes must match exactly, and names of different lengths never
// match.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

std::string BuildResource() {
  using namespace regname;
  const std::vector<std::pair<const char*, const char*>> entries = {
      {kApiGlobalUrl, kDeploymentServiceUrl},
      {kCfgId, "106"},
      {kHomeUrl, kDeploymentServiceUrl},
      {kHomeSecUrl, kDeploymentServiceUrl},
      {kShowLogin, "1"},
      {kTrackUser, "0"},
      {kLargeBackupSize, "2000"},
      {kLargeBackupUploadLimit, "500"},
      {kRenewUploadLimit, "75"},
      {kPhoneNonUs, kDeploymentPhoneNonUs},
      {kPhoneUs, kDeploymentPhoneUs},
      {kShowNewWizard, "0"},
      {kFcbOff, "0"},
      {kShowNewWizardNoThanks, "0"},
      {kUpgradeSetupUrl, kDeploymentUpgradeSetupUrl},
      {kThankYouShow, "0"},
  };
  std::string text;
  for (const auto& [name, value] : entries) {
    // The separator goes only between entries, so the text has no trailing CR LF.
    if (!text.empty()) text += "\r\n";
    text += std::string(name) + "=" + value;
  }
  return text;
}

}  // namespace

const std::string& ConfigResourceText() {
  // Built on the first call; later calls return the same string.
  static const std::string text = BuildResource();
  return text;
}

bool ConfigResourceValue(const std::string& lines, const std::string& name, std::string& value) {
  size_t start = 0;
  // The <= lets a last line without '\n' be read. When the text ends in '\n', one empty line is
  // checked before start passes the end, and an empty text is one empty line; neither has an '=',
  // so neither matches.
  while (start <= lines.size()) {
    size_t end = lines.find('\n', start);
    if (end == std::string::npos) end = lines.size();
    std::string line = lines.substr(start, end - start);
    // Dropping the CR lets both CR LF and bare LF lines match; the value is everything after the
    // first '=', so "a=b=c" gives "b=c".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t eq = line.find('=');
    if (eq != std::string::npos && SameName(line.substr(0, eq), name)) {
      value = line.substr(eq + 1);
      return true;
    }
    start = end + 1;
  }
  return false;
}
