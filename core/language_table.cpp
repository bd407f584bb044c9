/*
 * Maps language identifiers to interface-language codes through one fixed table, and maps POSIX
 * locale names to those codes. SplitLocale cuts a locale name at '.' or '@', lower-cases it and
 * splits it at '_' or '-'. LanguageCodeFromLocale then tries the language-region code before the
 * bare language, each checked by a linear scan of the table. IsoLanguageFromLocale returns the
 * language part without consulting the table.
 */
#include "core/language_table.h"

#include <cstdlib>

namespace {

// The length is fixed by kLanguageRowCount, so adding or removing a row means changing that
// constant. Lookups stop at the first matching row. Codes are not unique: "no", "es" and "sr" each
// sit under two identifiers.
constexpr std::array<TLanguageRow, kLanguageRowCount> kRows = {{
    {0x0001, "ar"}, {0x0004, "zh"}, {0x0009, "en"}, {0x0401, "ar-sa"},
    {0x0402, "bg"}, {0x0403, "ca"}, {0x0404, "zh-tw"}, {0x0405, "cs"},
    {0x0406, "da"}, {0x0407, "de"}, {0x0408, "el"}, {0x0409, "en-us"},
    {0x040a, "es"}, {0x040b, "fi"}, {0x040c, "fr"}, {0x040d, "he"},
    {0x040e, "hu"}, {0x040f, "is"}, {0x0410, "it"}, {0x0411, "ja"},
    {0x0412, "ko"}, {0x0413, "nl"}, {0x0414, "no"}, {0x0415, "pl"},
    {0x0416, "pt-br"}, {0x0417, "rm"}, {0x0418, "ro"}, {0x0419, "ru"},
    {0x041a, "hr"}, {0x041b, "sk"}, {0x041c, "sq"}, {0x041d, "sv"},
    {0x041e, "th"}, {0x041f, "tr"}, {0x0420, "ur"}, {0x0421, "in"},
    {0x0422, "uk"}, {0x0423, "be"}, {0x0424, "sl"}, {0x0425, "et"},
    {0x0426, "lv"}, {0x0427, "lt"}, {0x0429, "fa"}, {0x042a, "vi"},
    {0x042d, "eu"}, {0x042e, "sb"}, {0x042f, "mk"}, {0x0430, "sx"},
    {0x0431, "ts"}, {0x0432, "tn"}, {0x0434, "xh"}, {0x0435, "zu"},
    {0x0436, "af"}, {0x0438, "fo"}, {0x0439, "hi"}, {0x043a, "mt"},
    {0x043c, "gd"}, {0x043d, "ji"}, {0x043e, "ms"}, {0x0801, "ar-iq"},
    {0x0804, "zh-cn"}, {0x0807, "de-ch"}, {0x0809, "en-gb"}, {0x080a, "es-mx"},
    {0x080c, "fr-be"}, {0x0810, "it-ch"}, {0x0813, "nl-be"}, {0x0814, "no"},
    {0x0816, "pt"}, {0x0818, "ro-mo"}, {0x0819, "ru-mo"}, {0x081a, "sr"},
    {0x081d, "sv-fi"}, {0x0c01, "ar-eg"}, {0x0c04, "zh-hk"}, {0x0c07, "de-at"},
    {0x0c09, "en-au"}, {0x0c0a, "es"}, {0x0c0c, "fr-ca"}, {0x0c1a, "sr"},
    {0x1001, "ar-ly"}, {0x1004, "zh-sg"}, {0x1007, "de-lu"}, {0x1009, "en-ca"},
    {0x100a, "es-gt"}, {0x100c, "fr-ch"}, {0x1401, "ar-dz"}, {0x1407, "de-li"},
    {0x1409, "en-nz"}, {0x140a, "es-cr"}, {0x140c, "fr-lu"}, {0x1801, "ar-ma"},
    {0x1809, "en-ie"}, {0x180a, "es-pa"}, {0x1c01, "ar-tn"}, {0x1c09, "en-za"},
    {0x1c0a, "es-do"}, {0x2001, "ar-om"}, {0x2009, "en-jm"}, {0x200a, "es-ve"},
    {0x2401, "ar-ye"}, {0x240a, "es-co"}, {0x2801, "ar-sy"}, {0x2809, "en-bz"},
    {0x280a, "es-pe"}, {0x2c01, "ar-jo"}, {0x2c09, "en-tt"}, {0x2c0a, "es-ar"},
    {0x3001, "ar-lb"}, {0x300a, "es-ec"}, {0x3401, "ar-kw"}, {0x340a, "es-cl"},
    {0x3801, "ar-ae"}, {0x380a, "es-uy"}, {0x3c01, "ar-bh"}, {0x3c0a, "es-py"},
    {0x4001, "ar-qa"}, {0x400a, "es-bo"}, {0x440a, "es-sv"}, {0x480a, "es-hn"},
    {0x4c0a, "es-ni"}, {0x500a, "es-pr"},
}};

// ASCII-only and independent of the process locale, unlike std::tolower, so results do not shift
// after setlocale.
char LowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsLetter(char c) { return (c >= 'a' && c <= 'z'); }

// Splits "ll_RR.codeset@modifier" into lower-cased language and region; false when malformed.
bool SplitLocale(const std::string& locale, std::string& language, std::string& region) {
  // Drops the codeset and modifier, so "de_AT@euro" becomes "de_AT". A name with neither is kept
  // whole.
  std::string name = locale.substr(0, locale.find_first_of(".@"));
  for (auto& c : name) c = LowerChar(c);
  const size_t sep = name.find_first_of("_-");
  language = name.substr(0, sep);
  region = sep == std::string::npos ? std::string() : name.substr(sep + 1);
  // Two or three letters only: "C" fails by length 1, "POSIX" by length 5, and an empty name by
  // length 0.
  if (language.size() < 2 || language.size() > 3) return false;
  for (char c : language) {
    if (!IsLetter(c)) return false;
  }
  return true;
}

bool HasCode(const std::string& code) {
  for (const auto& row : kRows) {
    if (code == row.code) return true;
  }
  return false;
}

}  // namespace

const std::array<TLanguageRow, kLanguageRowCount>& LanguageTable() { return kRows; }

// An identifier missing from the table gives an empty string.
std::string LanguageCodeFromId(uint16_t id) {
  for (const auto& row : kRows) {
    if (row.id == id) return row.code;
  }
  return std::string();
}

std::string LanguageCodeFromLocale(const std::string& locale) {
  std::string language;
  std::string region;
  if (!SplitLocale(locale, language, region)) return std::string();
  // For example, "fr_FR" tries "fr-fr", which is no row, and falls back to "fr". "de_AT@euro"
  // finds "de-at" directly.
  if (!region.empty() && HasCode(language + "-" + region)) return language + "-" + region;
  return HasCode(language) ? language : std::string();
}

// The language is not looked up in the table, so "xx_YY" gives "xx".
std::string IsoLanguageFromLocale(const std::string& locale) {
  std::string language;
  std::string region;
  return SplitLocale(locale, language, region) ? language : std::string();
}

std::string UserMessagesLocale() {
  // The first variable that is set and non-empty wins. Its value is returned unchanged, codeset
  // and modifier included.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return std::string();
}
