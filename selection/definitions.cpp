/*
 * Exposes the linked-in definitions and default-settings bytes as views, and prepares a
 * definitions text for the XML reader.
 */
#include "selection/definitions.h"

#include <cctype>
#include <cstring>

#include "support/xml.h"

// Generated from resources/ (cmake/Resources.cmake).
extern const unsigned char kDefinitionsResource[];
extern const unsigned long kDefinitionsResourceSize;
extern const unsigned char kEmptySettingsResource[];
extern const unsigned long kEmptySettingsResourceSize;

std::string_view DefinitionsResource() {
  return {reinterpret_cast<const char*>(kDefinitionsResource), kDefinitionsResourceSize};
}

std::string_view EmptySettingsResource() {
  return {reinterpret_cast<const char*>(kEmptySettingsResource), kEmptySettingsResourceSize};
}

bool DefinitionChildApplies(const TXMLTag& child) {
  const int index = child.AttributeIndex("os");
  if (index < 0) return true;
  return child.Attributes[static_cast<size_t>(index)].Value == kDefinitionsOs;
}

std::string WithoutByteOrderMark(std::string text) {
  // A text shorter than three bytes does not compare equal, so it is kept as it is.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  return text;
}

std::string PrepareDefinitionsText(std::string text, const std::string& pluginDefinitions) {
  const size_t length = std::strlen(kPluginsPlaceholder);
  // A letter-case-insensitive scan: only the first occurrence is replaced, e.g.
  // "<PLUGINS>%</PLUGINS>" matches, and a text without the placeholder is left unchanged.
  for (size_t i = 0; i + length <= text.size(); ++i) {
    size_t k = 0;
    while (k < length && std::tolower(static_cast<unsigned char>(text[i + k])) ==
                             std::tolower(static_cast<unsigned char>(kPluginsPlaceholder[k]))) {
      ++k;
    }
    if (k == length) {
      text.replace(i, length, pluginDefinitions);
      break;
    }
  }
  return WithoutByteOrderMark(std::move(text));
}
