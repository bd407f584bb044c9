#pragma once
// The language-from-system table: Windows language identifiers and the interface-language code
// each maps to. On Linux there is no language identifier; the table still is the list of codes
// the installer may pick, and the user's POSIX locale is matched against those codes.

#include <array>
#include <cstdint>
#include <string>

struct TLanguageRow {
  uint16_t id;       // Windows language identifier
  const char* code;  // interface-language code
};

inline constexpr size_t kLanguageRowCount = 122;
const std::array<TLanguageRow, kLanguageRowCount>& LanguageTable();

// The code of the row with identifier `id`; empty when there is none.
std::string LanguageCodeFromId(uint16_t id);

// A POSIX locale name such as "pt_BR.UTF-8" or "de_AT@euro" matched against the table's codes:
// "pt-br" when that code exists, else the language part "pt" when that code exists, else empty.
// "C", "POSIX" and malformed names give empty.
std::string LanguageCodeFromLocale(const std::string& locale);

// The ISO 639 language part of a POSIX locale name ("pt" for "pt_BR.UTF-8"); empty for "C",
// "POSIX" and malformed names.
std::string IsoLanguageFromLocale(const std::string& locale);

// The locale that decides the user's message language: LC_ALL, else LC_MESSAGES, else LANG
// (the first that is set and not empty); empty when none is.
std::string UserMessagesLocale();
