#include "core/ini_text.h"

#include <gtest/gtest.h>

TEST(IniText, ReadsSectionsAndKeysIgnoringCase) {
  const TIniText ini(u"[Languages]\r\nen=English\r\nDE = Deutsch \r\n[en]\nOneFile=1 file\r"
                     u"MoreFiles=%d files\n");
  EXPECT_TRUE(ini.HasSection(u"languages"));
  EXPECT_TRUE(ini.HasValue(u"LANGUAGES", u"de"));
  EXPECT_EQ(ini.ReadString(u"Languages", u"de"), u"Deutsch");
  EXPECT_EQ(ini.ReadString(u"EN", u"onefile"), u"1 file");
  EXPECT_EQ(ini.ReadString(u"en", u"MoreFiles"), u"%d files");
  EXPECT_EQ(ini.ReadString(u"en", u"Missing", u"dflt"), u"dflt");
  EXPECT_EQ(ini.ReadString(u"fr", u"OneFile", u"dflt"), u"dflt");
  ASSERT_EQ(ini.SectionValues(u"en").size(), 2u);
  EXPECT_EQ(ini.SectionValues(u"en")[1].first, u"MoreFiles");
  EXPECT_TRUE(ini.SectionValues(u"nothing").empty());
}

TEST(IniText, SkipsBrokenLinesAndKeepsTheRest) {
  const TIniText ini(
      u"orphan=before any section\n"
      u"[en\n"                      // unterminated header does not open a section
      u"[en]\n"
      u"no equals sign here\n"
      u"=no key\n"
      u"; comment=ignored\n"
      u"# also=ignored\n"
      u"Good=kept\n"
      u"good=second occurrence loses\n"
      u"Empty=\n"
      u"Eq=a=b\n"
      u"[EN]\n"                     // a repeated section continues the first
      u"Later=also kept\n"
      u"\uFFFD\uFFFD=replacement chars are just text\n");
  EXPECT_FALSE(ini.HasValue(u"en", u"orphan"));
  EXPECT_FALSE(ini.HasValue(u"en", u"; comment"));
  EXPECT_FALSE(ini.HasValue(u"en", u"# also"));
  EXPECT_EQ(ini.ReadString(u"en", u"good"), u"kept");
  EXPECT_TRUE(ini.HasValue(u"en", u"Empty"));
  EXPECT_EQ(ini.ReadString(u"en", u"Empty", u"x"), u"");
  EXPECT_EQ(ini.ReadString(u"en", u"Eq"), u"a=b");
  EXPECT_EQ(ini.ReadString(u"en", u"Later"), u"also kept");
  EXPECT_EQ(ini.SectionValues(u"en").size(), 5u);
}

TEST(IniText, EmptyAndDegenerateTexts) {
  for (const WideString& text : {WideString(), WideString(u"\r\n\r\n"), WideString(u"["),
                                WideString(u"]"), WideString(u"[]"), WideString(u"\r"),
                                WideString(1, u'\0')}) {
    const TIniText ini(text);
    EXPECT_TRUE(ini.SectionValues(u"en").empty());
  }
  EXPECT_TRUE(TIniText(u"[]\nk=v").HasValue(u"", u"k"));
}
