#include "core/translate.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/fakes/hermetic_env.h"

namespace {

std::string WriteFile(const std::string& bytes) {
  const std::string path = bwtest::MakeTempDir("lng") + "/translate.ini";
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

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
  EXPECT_EQ(Translate("OneFile", u"1 file"), u"1 file");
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
  for (const auto& c : cases) {
    EXPECT_EQ(BrandSubstitute(c.in), c.out);
    EXPECT_EQ(Translate("NoSuchKey", c.in), c.out);
  }
}

TEST(Translate, LoadsListedLanguageAndLooksUpKeysIgnoringCase) {
  const std::string path = WriteFile(kFile);
  EXPECT_TRUE(LoadLanguage("de", path));
  EXPECT_EQ(CurrentLanguage(), "de");
  EXPECT_EQ(Translate("onefile", u"1 file"), u"1 Datei");
  // A key the section lacks falls back to the caller's default, brand filled in.
  EXPECT_EQ(Translate("Greeting", u"Hello from %BRAND%"), u"Hello from Brimstow");
}

TEST(Translate, TranslatedTextGetsBrandAndLineBreak) {
  ASSERT_TRUE(LoadLanguage("en", WriteFile(kFile)));
  EXPECT_EQ(Translate("Greeting", u"x"), u"Welcome to Brimstow\r\nHave fun");
}

TEST(Translate, SectionNotListedUnderLanguagesLoadsEnglish) {
  const std::string path = WriteFile(kFile);
  EXPECT_TRUE(LoadLanguage("fr", path));
  EXPECT_EQ(CurrentLanguage(), "en");
  EXPECT_EQ(Translate("OneFile", u"?"), u"1 file");
  // Reloading empties what an earlier load filled.
  ASSERT_TRUE(LoadLanguage("de", path));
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
  EXPECT_EQ(Translate("Good", u"?"), u"gut");
  EXPECT_EQ(Translate("Bad", u"?"), u"caf\uFFFD");
  EXPECT_EQ(Translate("broken line without equals", u"d"), u"d");
}

TEST(Translate, UnreadableOrBinaryFilesNeverFail) {
  // A folder in place of the file, an empty file, and random bytes.
  EXPECT_FALSE(LoadLanguage("en", bwtest::MakeTempDir("dir")));
  EXPECT_FALSE(LoadLanguage("en", WriteFile("")));
  std::string noise;
  for (int i = 0; i < 4096; ++i) noise.push_back(static_cast<char>((i * 7919) & 0xFF));
  LoadLanguage("en", WriteFile(noise));
  EXPECT_EQ(Translate("OneFile", u"1 file"), u"1 file");
}

TEST(Translate, HooksRunAroundTheLookup) {
  ASSERT_TRUE(LoadLanguage("en", WriteFile(kFile)));
  SetPreLookupHook([](const std::string& key, const WideString& text) {
    return key == "Pre" ? WideString(u"pre-" ) + text : text;
  });
  SetPostLookupHook([](const std::string&, const WideString& text) { return text + u"!"; });
  EXPECT_EQ(Translate("Pre", u"%BRAND%"), u"pre-%BRAND%!");
  EXPECT_EQ(Translate("OneFile", u"x"), u"1 file!");
  SetPreLookupHook(nullptr);
  SetPostLookupHook(nullptr);
  EXPECT_EQ(Translate("Pre", u"%BRAND%"), u"Brimstow");
}
