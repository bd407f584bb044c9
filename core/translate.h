#pragma once
// Every user-visible text goes through Translate(key, English default). The texts of the
// current interface language come from the language file (translate.ini in the program
// folder); a key the file lacks keeps the caller's default. Each process keeps its own table.
//
// Threads: LoadLanguage and the hook setters run on the main thread at start-up; afterwards
// Translate may be called from any thread (readers share a lock, so a late reload is safe too).

#include <functional>
#include <string>

#include "platform/text.h"

WideString Translate(const std::string& key, const WideString& defaultText);

// The code of the language every process starts with and falls back to.
inline constexpr const char* kDefaultLanguage = "en";

// (key, text) -> text, run before and after the table lookup.
using TLookupHook = std::function<WideString(const std::string& key, const WideString& text)>;
// An empty hook restores the built-in one: the pre-lookup hook returns the text unchanged, the
// post-lookup hook is BrandSubstitute.
void SetPreLookupHook(TLookupHook hook);
void SetPostLookupHook(TLookupHook hook);

// Replaces, ignoring case and at every occurrence, in this order: "%BRAND%" by the product
// name, "%BRAND_DOMAIN%" by the brand's web domain, "|" by CR LF.
WideString BrandSubstitute(const WideString& text);

// Empties the table and falls back to "en"; then reads the UTF-8 language file at `path`
// (a leading byte-order mark is skipped; damaged bytes and lines are skipped, never fatal).
// When its "Languages" section lists `code`, that becomes the current language, otherwise
// "en" stays; the section of the current language fills the table. True when the table holds
// at least one text.
bool LoadLanguage(const std::string& code, const std::string& path);

// The language whose section is loaded ("%LNG%" in web addresses, `lng` library captions).
std::string CurrentLanguage();

// LANGUAGE from HKCU, else HKLM; when both are missing (or empty), "en" unless allowEmpty.
std::string GetLanguageSetting(bool allowEmpty);
// Writes LANGUAGE to HKCU and HKLM; write errors are ignored.
void SetLanguageSetting(const std::string& code);
// At every process start: loads the configured language from TranslationFile() and stores the
// translated shell-menu captions (ShellMenuItemAdd/Remove) in HKCU and HKLM.
void ApplyLanguage();
// At installation: settles LANGUAGE from the installer's choice (SETUP_LNG) or the user's
// locale, then ApplyLanguage.
void ApplySetupLanguage();
