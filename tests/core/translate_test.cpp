/*
 * Tests the translation layer and the interface-language settings built on it. The first group
 * loads a listed section of an INI-style translate.ini, looks keys up ignoring case with a
 * fallback to the caller's text, fills brand placeholders and turns '|' into line breaks, runs
 * lookup hooks, and swaps tables under concurrent readers. The LanguageSetting fixture gives each
 * case fresh hives, saved locale variables and an empty program folder. Its cases cover the stored
 * language in the user and machine hives, ApplyLanguage writing translated shell-menu captions,
 * ApplySetupLanguage choosing from the installer value or the locale, and locale parsing.
 */
#include "core/translate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/folders.h"
#include "core/language_table.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "tests/fakes/hermetic_env.h"
#include "tests/fakes/program_folder.h"
#include "tests/fakes/service_fixture.h"

namespace {

// Writes the bytes in binary mode so line ends and raw bytes reach the file unchanged, and returns
// its path.
std::string WriteFile(const std::string& bytes) {
  const std::string path = bwtest::MakeTempDir("lng") + "/translate.ini";
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// Lists en and de under [Languages]; the [fr] section exists but is not listed, and [de] has no
// Greeting.
const char kFile[] =
    "\xEF\xBB\xBF[Languages]\r\n"
    "en=English\r\n"
    "de=Deutsch\r\n"
    "[en]\r\n"
    "OneFile=1 file\r\n"
    "Greeting=Welcome to %brand%|Have fun\r\n"
    "[de]\r\n"
    "OneFile=1 Datei\r\n"
    "[fr]\r\n"
    "OneFile=1 fichier\r\n";

}  // namespace

TEST(Translate, WithoutLanguageFileReturnsTheDefault) {
  EXPECT_EQ(CurrentLanguage(), "en");
  // With no file loaded Translate returns the caller's text.
  EXPECT_EQ(Translate("OneFile", u"1 file"), u"1 file");
  // A missing file fails and leaves the language and lookups as they were.
  EXPECT_FALSE(LoadLanguage("de", bwtest::TempRoot() + "/no-such-file.ini"));
  EXPECT_EQ(CurrentLanguage(), "en");
  EXPECT_EQ(Translate("OneFile", u"1 file"), u"1 file");
}

TEST(Translate, BrandSubstitutionIgnoresCaseAndBreaksLines) {
  struct Case {
    WideString in, out;
  } cases[] = {
      {u"%BRAND% backup", u"Brimstow backup"},
      {u"%brand% and %Brand%", u"Brimstow and Brimstow"},
      {u"www.%BRAND_DOMAIN%/x", u"www.brimstow.example/x"},
      {u"%brand_domain%", u"brimstow.example"},
      {u"one|two||three", u"one\r\ntwo\r\n\r\nthree"},
      {u"%BRAND", u"%BRAND"},
      {u"", u""},
  };
  // Trace: "one|two||three" turns each '|' into a line break, so "||" gives an empty line;
  // "%BRAND" without a closing '%' is left as it is, and the empty string stays empty.
  for (const auto& c : cases) {
    EXPECT_EQ(BrandSubstitute(c.in), c.out);
    // An unknown key gets the same substitution applied to the caller's text.
    EXPECT_EQ(Translate("NoSuchKey", c.in), c.out);
  }
}

TEST(Translate, LoadsListedLanguageAndLooksUpKeysIgnoringCase) {
  const std::string path = WriteFile(kFile);
  EXPECT_TRUE(LoadLanguage("de", path));
  EXPECT_EQ(CurrentLanguage(), "de");
  // "onefile" finds the OneFile entry, so key matching ignores case.
  EXPECT_EQ(Translate("onefile", u"1 file"), u"1 Datei");
  // A key the section lacks falls back to the caller's default, brand filled in.
  EXPECT_EQ(Translate("Greeting", u"Hello from %BRAND%"), u"Hello from Brimstow");
}

TEST(Translate, TranslatedTextGetsBrandAndLineBreak) {
  ASSERT_TRUE(LoadLanguage("en", WriteFile(kFile)));
  // Text read from the file is substituted too: placeholder filled and '|' turned into a line
  // break.
  EXPECT_EQ(Translate("Greeting", u"x"), u"Welcome to Brimstow\r\nHave fun");
}

TEST(Translate, SectionNotListedUnderLanguagesLoadsEnglish) {
  const std::string path = WriteFile(kFile);
  // The load still succeeds, but since fr is not listed the English section is used and the
  // current language stays en.
  EXPECT_TRUE(LoadLanguage("fr", path));
  EXPECT_EQ(CurrentLanguage(), "en");
  EXPECT_EQ(Translate("OneFile", u"?"), u"1 file");
  // Reloading empties what an earlier load filled.
  ASSERT_TRUE(LoadLanguage("de", path));
  // This file lists de but has no [de] section: the load fails, yet the current language becomes
  // de and nothing of the earlier table is left.
  EXPECT_FALSE(LoadLanguage("de", WriteFile("[Languages]\r\nde=x\r\n")));
  EXPECT_EQ(CurrentLanguage(), "de");
  EXPECT_EQ(Translate("OneFile", u"1 file"), u"1 file");
}

TEST(Translate, DamagedFileLoadsWhatItCan) {
  using namespace std::string_literals;
  const std::string bytes =
      "[Languages]\n"
      "de=Deutsch\n"
      "\xFF\xFE garbage \x80\x81\n"
      "[de]\n"
      "broken line without equals\n"
      "Bad=caf\xC3\n"  // truncated UTF-8 sequence
      "Good=gut\n"
      "\0\0\0\n"s;
  const std::string path = WriteFile(bytes);
  EXPECT_TRUE(LoadLanguage("de", path));
  EXPECT_EQ(CurrentLanguage(), "de");
  // Lines after the broken ones still load, so damage in one line does not end the section.
  EXPECT_EQ(Translate("Good", u"?"), u"gut");
  // A truncated UTF-8 sequence is read with U+FFFD in place of the bad bytes.
  EXPECT_EQ(Translate("Bad", u"?"), u"caf\uFFFD");
  // A line without '=' adds no key, so its whole text does not work as a key.
  EXPECT_EQ(Translate("broken line without equals", u"d"), u"d");
}

TEST(Translate, UnreadableOrBinaryFilesNeverFail) {
  // A folder in place of the file, an empty file, and random bytes.
  EXPECT_FALSE(LoadLanguage("en", bwtest::MakeTempDir("dir")));
  EXPECT_FALSE(LoadLanguage("en", WriteFile("")));
  std::string noise;
  // Bytes come from a fixed formula, so the same input is used on every run.
  for (int i = 0; i < 4096; ++i) noise.push_back(static_cast<char>((i * 7919) & 0xFF));
  // The result is not checked; this load must only return, and lookups must still give the
  // caller's text.
  LoadLanguage("en", WriteFile(noise));
  EXPECT_EQ(Translate("OneFile", u"1 file"), u"1 file");
}

TEST(Translate, HooksRunAroundTheLookup) {
  ASSERT_TRUE(LoadLanguage("en", WriteFile(kFile)));
  SetPreLookupHook([](const std::string& key, const WideString& text) {
    // The pre hook runs before lookup and changes only the text it is given for key "Pre".
    return key == "Pre" ? WideString(u"pre-" ) + text : text;
  });
  SetPostLookupHook([](const std::string&, const WideString& text) { return text + u"!"; });
  // With hooks installed the placeholder stays unreplaced and the post hook's "!" is appended; the
  // post hook also sees the translated text of a found key.
  EXPECT_EQ(Translate("Pre", u"%BRAND%"), u"pre-%BRAND%!");
  EXPECT_EQ(Translate("OneFile", u"x"), u"1 file!");
  SetPreLookupHook(nullptr);
  SetPostLookupHook(nullptr);
  // Once both hooks are cleared, the same call fills in the brand name.
  EXPECT_EQ(Translate("Pre", u"%BRAND%"), u"Brimstow");
}

// ---- Interface language settings ----

namespace {

using regname::kLanguage;
using regname::kSetupLanguage;

// Puts `iniBytes` as translate.ini into the (empty) program folder.
std::string InstallLanguageFile(const std::string& iniBytes) {
  // The folder path ends in a separator, so the file name is appended directly.
  const std::string folder = bwtest::FreshProgramFolder();
  std::ofstream(folder + "translate.ini", std::ios::binary) << iniBytes;
  // TranslationFile must name the file in the program folder, or the cases below would read
  // nothing.
  EXPECT_EQ(TranslationFile(), folder + "translate.ini");
  return folder;
}

std::string StoredLanguage(THive hive) {
  std::string code;
  // "<unset>" tells a missing value apart from one stored as an empty string.
  return ReadText(hive, kAppKey, kLanguage, code) ? code : "<unset>";
}

WideString StoredWide(THive hive, const char* name) {
  WideString text;
  // A failed read leaves the text empty instead of failing the case.
  ReadWideText(hive, kAppKey, name, text);
  return text;
}

// [en] has no ShellMenuItemRemove, so that caption comes from the built-in English default; pt and
// pt-br both exist to test region matching.
const char kFourLanguages[] =
    "[Languages]\r\nen=English\r\nde=Deutsch\r\npt=Portugues\r\npt-br=Portugues (Brasil)\r\n"
    "fr=Francais\r\n"
    "[en]\r\nShellMenuItemAdd=Add to %BRAND% backup\r\n"
    "[de]\r\nShellMenuItemAdd=Zu %BRAND% hinzufuegen\r\n"
    "ShellMenuItemRemove=Aus %BRAND% entfernen\r\n"
    "[pt]\r\nOneFile=1 ficheiro\r\n"
    "[pt-br]\r\nOneFile=1 arquivo\r\n"
    "[fr]\r\nOneFile=1 fichier\r\n";

// Each case starts as a program does: on hives of its own, with the built-in English table and
// hooks and an empty program folder; the locale variables a case sets are put back after it.
class LanguageSetting : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs before each case, after the members have saved the locale variables and set up fresh
    // hives.
    LoadLanguage(kDefaultLanguage, std::string());  // nothing to read: the table empties
    SetPreLookupHook(nullptr);
    SetPostLookupHook(nullptr);
    bwtest::FreshProgramFolder();
  }

 private:
  // Each guard keeps the variable's value from before the case and puts it back when the fixture
  // is destroyed.
  bwtest::ScopedEnv all_{"LC_ALL", std::getenv("LC_ALL")};
  bwtest::ScopedEnv messages_{"LC_MESSAGES", std::getenv("LC_MESSAGES")};
  bwtest::ScopedEnv lang_{"LANG", std::getenv("LANG")};
  bwtest::ScopedFreshHives hives_;
};

}  // namespace

TEST_F(LanguageSetting, UserValueWinsOverMachineValue) {
  // With nothing stored, false gives the default en and true gives an empty string.
  EXPECT_EQ(GetLanguageSetting(false), "en");
  EXPECT_EQ(GetLanguageSetting(true), "");
  ASSERT_TRUE(WriteText(THive::LocalMachine, kAppKey, kLanguage, "de"));
  // The machine value is used while the user hive has none.
  EXPECT_EQ(GetLanguageSetting(true), "de");
  ASSERT_TRUE(WriteText(THive::CurrentUser, kAppKey, kLanguage, "fr"));
  EXPECT_EQ(GetLanguageSetting(true), "fr");
  // An empty user value names no language.
  ASSERT_TRUE(WriteText(THive::CurrentUser, kAppKey, kLanguage, ""));
  // An empty user value falls back to the machine value instead of counting as a choice.
  EXPECT_EQ(GetLanguageSetting(true), "de");
  SetLanguageSetting("pt");
  // SetLanguageSetting writes the same code to both hives.
  EXPECT_EQ(StoredLanguage(THive::CurrentUser), "pt");
  EXPECT_EQ(StoredLanguage(THive::LocalMachine), "pt");
}

TEST_F(LanguageSetting, UnsetLanguageAppliesEnglishAndStoresShellCaptions) {
  InstallLanguageFile(kFourLanguages);
  // No language is stored, so English is applied from the file's [en] section.
  ApplyLanguage();
  EXPECT_EQ(CurrentLanguage(), "en");
  for (THive hive : {THive::CurrentUser, THive::LocalMachine}) {
    EXPECT_EQ(StoredWide(hive, regname::kShellMenuItemAdd), u"Add to Brimstow backup");
    // The Remove caption missing from [en] is filled from the built-in English text.
    EXPECT_EQ(StoredWide(hive, regname::kShellMenuItemRemove), u"Remove from Brimstow backup");
    // Applying a language does not decide one.
    EXPECT_EQ(StoredLanguage(hive), "<unset>");
  }
}

TEST_F(LanguageSetting, ConfiguredLanguageTranslatesShellCaptions) {
  InstallLanguageFile(kFourLanguages);
  SetLanguageSetting("de");
  ApplyLanguage();
  EXPECT_EQ(CurrentLanguage(), "de");
  for (THive hive : {THive::CurrentUser, THive::LocalMachine}) {
    // Both captions come from the file's [de] section with the brand filled in.
    EXPECT_EQ(StoredWide(hive, regname::kShellMenuItemAdd), u"Zu Brimstow hinzufuegen");
    EXPECT_EQ(StoredWide(hive, regname::kShellMenuItemRemove), u"Aus Brimstow entfernen");
  }
}

TEST_F(LanguageSetting, ApplyLanguageWithoutFileKeepsDefaults) {
  SetLanguageSetting("de");
  ApplyLanguage();  // the program folder holds no translate.ini
  // Without a file the stored de cannot be loaded, so English stays current and its default
  // captions are still written.
  EXPECT_EQ(CurrentLanguage(), "en");
  EXPECT_EQ(StoredWide(THive::CurrentUser, regname::kShellMenuItemAdd), u"Add to Brimstow backup");
}

TEST_F(LanguageSetting, SetupLanguageFromInstallerOrLocale) {
  InstallLanguageFile(kFourLanguages);
  struct Case {
    const char* language;  // LANGUAGE before (nullptr: unset)
    const char* setup;     // SETUP_LNG (nullptr: unset)
    const char* locale;    // LC_ALL
    const char* expected;  // LANGUAGE after ("<unset>": not written)
    const char* current;   // CurrentLanguage after
  } cases[] = {
      {"de", nullptr, "fr_FR.UTF-8", "de", "de"},        // settled earlier: kept
      {"de", "en", "fr_FR.UTF-8", "de", "de"},           // installer's English changes nothing
      {"de", "fr", "de_DE.UTF-8", "fr", "fr"},           // installer's choice wins
      {nullptr, nullptr, "pt_BR.UTF-8", "pt-br", "pt-br"},  // table code with region
      {nullptr, nullptr, "pt_PT.UTF-8", "pt", "pt"},     // table code of the language alone
      {nullptr, nullptr, "de_AT.UTF-8@euro", "de", "de"},  // "de-at" not shipped: ISO name
      {nullptr, "xx", "de_CH.UTF-8", "de", "de"},        // unknown choice falls to the locale
      {nullptr, nullptr, "ja_JP.UTF-8", "<unset>", "en"},  // not shipped at all
      {nullptr, nullptr, "C", "<unset>", "en"},
      {nullptr, "", "en_US.UTF-8", "en", "en"},
  };
  // The rows show the order: a code from the installer that the file lists wins over a stored one,
  // except en; otherwise a stored code is kept; otherwise the locale decides, by full code or else
  // its ISO language, and nothing is written when neither is shipped.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + (c.setup ? c.setup : "-"));
    for (THive hive : {THive::CurrentUser, THive::LocalMachine}) {
      // Both hives are cleared before the row's preset is written, so no value carries over from
      // the previous row.
      DeleteValue(hive, kAppKey, kLanguage);
      if (c.language) WriteText(hive, kAppKey, kLanguage, c.language);
    }
    // The installer's value is read from the user hive only.
    DeleteValue(THive::CurrentUser, kAppKey, kSetupLanguage);
    if (c.setup) WriteText(THive::CurrentUser, kAppKey, kSetupLanguage, c.setup);
    // LC_ALL comes first among the locale variables, so setting it alone decides the locale.
    setenv("LC_ALL", c.locale, 1);
    ApplySetupLanguage();
    EXPECT_EQ(StoredLanguage(THive::CurrentUser), c.expected);
    EXPECT_EQ(StoredLanguage(THive::LocalMachine), c.expected);
    EXPECT_EQ(CurrentLanguage(), c.current);
  }
}

TEST_F(LanguageSetting, LocaleMatchingAgainstTheTable) {
  // The built-in table has 122 entries; an id it lacks gives an empty code.
  EXPECT_EQ(LanguageTable().size(), 122u);
  EXPECT_EQ(LanguageCodeFromId(0x0416), "pt-br");
  EXPECT_EQ(LanguageCodeFromId(0x0c0a), "es");
  EXPECT_EQ(LanguageCodeFromId(0x0814), "no");
  EXPECT_EQ(LanguageCodeFromId(0x0009), "en");
  EXPECT_EQ(LanguageCodeFromId(0x7fff), "");
  struct Case {
    const char* locale;
    const char* code;
    const char* iso;
  } cases[] = {
      {"pt_BR.UTF-8", "pt-br", "pt"}, {"zh_TW.Big5", "zh-tw", "zh"}, {"de_DE.UTF-8", "de", "de"},
      {"en_US", "en-us", "en"},       {"EN_gb.utf8", "en-gb", "en"}, {"fr", "fr", "fr"},
      {"nb_NO.UTF-8", "", "nb"},      {"C", "", ""},                 {"POSIX", "", ""},
      {"C.UTF-8", "", ""},            {"", "", ""},                  {"x1_YY", "", ""},
      {"ast_ES.UTF-8", "", "ast"},
  };
  // Locales are lowercased, '_' becomes '-' and the encoding after '.' is dropped; a code is
  // returned only when the table has it, while the ISO name is the part before '_', as nb_NO
  // shows.
  for (const auto& c : cases) {
    EXPECT_EQ(LanguageCodeFromLocale(c.locale), c.code) << c.locale;
    EXPECT_EQ(IsoLanguageFromLocale(c.locale), c.iso) << c.locale;
  }
}

TEST_F(LanguageSetting, MessagesLocaleFollowsPosixPrecedence) {
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  unsetenv("LANG");
  // With none of the three set the locale is empty.
  EXPECT_EQ(UserMessagesLocale(), "");
  setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_EQ(UserMessagesLocale(), "de_DE.UTF-8");
  setenv("LC_MESSAGES", "fr_FR.UTF-8", 1);
  EXPECT_EQ(UserMessagesLocale(), "fr_FR.UTF-8");
  // An empty LC_ALL does not hide LC_MESSAGES.
  setenv("LC_ALL", "", 1);  // set but empty: ignored
  EXPECT_EQ(UserMessagesLocale(), "fr_FR.UTF-8");
  setenv("LC_ALL", "pt_BR", 1);
  // A non-empty LC_ALL wins over LC_MESSAGES and LANG.
  EXPECT_EQ(UserMessagesLocale(), "pt_BR");
}

TEST_F(LanguageSetting, ShippedLanguageFileHoldsTheEnglishDefaults) {
  // The build places the shipped file beside the programs, where they look for it.
  const std::string shipped = bwtest::TServiceFixture::ProgramsDir() + "/translate.ini";
  std::string bytes;
  {
    std::ifstream in(shipped, std::ios::binary);
    ASSERT_TRUE(in) << shipped;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The shipped file must be valid UTF-8 before any key is checked.
  EXPECT_TRUE(platform::IsValidUtf8(bytes));
  ASSERT_TRUE(LoadLanguage("en", shipped));
  EXPECT_EQ(CurrentLanguage(), "en");
  struct Case {
    const char* key;
    const char16_t* text;
  } cases[] = {
      {"OneFile", u"1 file"},
      {"LastBackupNone", u"None"},
      {"ShellMenuItemAdd", u"Add to Brimstow backup"},
      {"ShellMenuItemRemove", u"Remove from Brimstow backup"},
      {"Warning", u"Warning!"},
      {"Retry", u"Retry"},
      {"Cancel", u"Cancel"},
  };
  for (const auto& c : cases) EXPECT_EQ(Translate(c.key, u"<missing>"), c.text) << c.key;
  // Only brand placeholders are filled, so %COUNT% is left for the caller to replace.
  EXPECT_EQ(Translate("MoreFiles", u"<missing>"), u"%COUNT% files");
}

TEST(Translate, ReadersOnOtherThreadsSeeWholeTables) {
  const std::string path = WriteFile(kFile);
  ASSERT_TRUE(LoadLanguage("de", path));
  std::atomic<bool> stop{false};
  std::atomic<int> odd{0};
  std::vector<std::thread> readers;
  // Three readers call Translate without pause; any text other than the de or en form of the entry
  // counts as odd.
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        const WideString text = Translate("OneFile", u"1 file");
        if (text != u"1 Datei" && text != u"1 file") ++odd;
      }
    });
  }
  // A late reload swaps the table under the readers; each sees one table or the other.
  for (int i = 0; i < 200; ++i) LoadLanguage(i % 2 ? "de" : "en", path);
  stop = true;
  // Readers capture stop and odd by reference, so they are joined before those locals end.
  for (auto& r : readers) r.join();
  EXPECT_EQ(odd.load(), 0);
}
