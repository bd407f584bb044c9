/*
 * Checks how library definitions are read: the built-in set from LoadDefinitions, a definitions
 * text from ParseDefinitions merged with plug-in libraries, recovery from damaged text, language
 * fallback in LocalizedText, and the exact bytes of the default settings resource. Each test gives
 * its TLibraries a fake plug-in catalog through SetPlugins before loading, since the plug-in
 * definitions come from that catalog. Small helpers turn ids, folders and path lists into plain
 * strings, so one vector comparison checks content and order together.
 */
#include "selection/definitions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/translate.h"
#include "selection/libraries.h"

namespace {

using platform::WideToUtf8;

// Serves a fixed definitions text, no settings files and no totals, so only the definitions path
// is exercised.
class TFakePlugins : public TPluginCatalog {
 public:
  std::string definitions;
  std::string DefinitionsText() const override { return definitions; }
  std::vector<std::pair<std::string, std::string>> SettingsFiles() const override { return {}; }
  bool Totals(const std::string&, int32_t&, int64_t&) const override { return false; }
};

std::vector<std::string> Ids(const TLibraries& set) {
  std::vector<std::string> ids;
  for (int i = 0; i < set.Count(); ++i) ids.push_back(set.Item(i).Id);
  return ids;
}

// Folders marked All get an " (all)" suffix, so one string checks both the path and the flag.
std::vector<std::string> FolderTexts(const TLibrary& library) {
  std::vector<std::string> texts;
  for (const auto& folder : library.Folders) {
    texts.push_back(WideToUtf8(folder.Path) + (folder.All ? " (all)" : ""));
  }
  return texts;
}

std::vector<std::string> Utf8List(const std::vector<WideString>& list) {
  std::vector<std::string> out;
  for (const auto& text : list) out.push_back(WideToUtf8(text));
  return out;
}

}  // namespace

TEST(Definitions, BuiltInLibrariesInPriorityOrder) {
  TFakePlugins none;
  TLibraries set(false);
  set.SetPlugins(&none);
  set.LoadDefinitions();
  // The built-in libraries are expected in this priority order.
  EXPECT_EQ(Ids(set), (std::vector<std::string>{"DOCS", "MUSIC", "PICTURES", "VIDEOS", "FAVORITES",
                                                "EMAIL", "CUSTOM"}));
  // For each built-in id: its English and Czech captions and how many extensions it lists. CUSTOM
  // lists none.
  const struct {
    const char* id;
    const char16_t* en;
    const char16_t* cs;
    size_t extensions;
  } table[] = {
      {"DOCS", u"Documents", u"Dokumenty", 65},
      {"MUSIC", u"Music", u"Hudba", 30},
      {"PICTURES", u"Pictures", u"Obr\u00e1zky", 31},
      {"VIDEOS", u"Videos", u"Videa", 42},
      {"FAVORITES", u"Browser Favorites", u"Obl\u00edben\u00e9 polo\u017eky", 4},
      {"EMAIL", u"Email & Contacts", u"Email a kontakty", 21},
      {"CUSTOM", u"Custom Files", u"Jin\u00e9 soubory", 0},
  };
  for (const auto& row : table) {
    const TLibrary* library = set.FindById(row.id);
    ASSERT_NE(library, nullptr) << row.id;
    EXPECT_EQ(LocalizedText(library->Captions.get(), "en"), row.en) << row.id;
    EXPECT_EQ(LocalizedText(library->Captions.get(), "cs"), row.cs) << row.id;
    EXPECT_EQ(library->Extensions.size(), row.extensions) << row.id;
    EXPECT_FALSE(library->Plugin);
  }
  // Each of the four media libraries lists these eleven folder macros, in this order, with none
  // marked all.
  const std::vector<std::string> media{"%LIBRARIES%",          "%COMMON_DOCUMENTS%",
                                       "%MYDOCUMENTS%",        "%COMMON_DESKTOPDIRECTORY%",
                                       "%DESKTOPDIRECTORY%",   "%COMMON_PICTURES%",
                                       "%MYPICTURES%",         "%COMMON_MUSIC%",
                                       "%MYMUSIC%",            "%COMMON_VIDEO%",
                                       "%MYVIDEO%"};
  for (const char* id : {"DOCS", "MUSIC", "PICTURES", "VIDEOS"}) {
    EXPECT_EQ(FolderTexts(*set.FindById(id)), media) << id;
  }
  EXPECT_EQ(set.FindById("DOCS")->Extensions.front(), ".doc");
  EXPECT_EQ(set.FindById("VIDEOS")->Extensions.back(), ".xvid");
  // The e-mail library takes files without an extension; no other built-in library does.
  for (int i = 0; i < set.Count(); ++i) {
    const auto& ext = set.Item(i).Extensions;
    // An empty string among the extensions is how a library takes bare names.
    const bool takesBare = std::find(ext.begin(), ext.end(), "") != ext.end();
    EXPECT_EQ(takesBare, set.Item(i).Id == "EMAIL") << set.Item(i).Id;
  }
}

TEST(Definitions, LinuxChildrenOfFavoritesAndEmail) {
  TFakePlugins none;
  TLibraries set(false);
  set.SetPlugins(&none);
  set.LoadDefinitions();
  const TLibrary& favorites = *set.FindById("FAVORITES");
  EXPECT_EQ(FolderTexts(favorites), (std::vector<std::string>{"%PROFILES_FIREFOX%/bookmarkbackups"}));
  EXPECT_EQ(favorites.Extensions, (std::vector<std::string>{".url", ".json", ".html", ".jsonlz4"}));
  EXPECT_EQ(Utf8List(favorites.Files),
            (std::vector<std::string>{"%PROFILES_FIREFOX%/bookmarks.html", "%PROFILES_FIREFOX%/places.sqlite",
                                      "%PROFILES_FIREFOX%/favicons.sqlite",
                                      "%APPDATA%/google-chrome/%*%/Bookmarks",
                                      "%APPDATA%/chromium/%*%/Bookmarks"}));
  const TLibrary& email = *set.FindById("EMAIL");
  EXPECT_EQ(FolderTexts(email), (std::vector<std::string>{"%PROFILE%/.thunderbird"}));
  // Evolution's Maildir folders begin with '.', which a walk would pass over as hidden: its
  // folders are taken whole, as folder items.
  EXPECT_EQ(Utf8List(email.Files), (std::vector<std::string>{"%LOCAL_APPDATA%/evolution", "%APPDATA%/evolution"}));
  const TLibrary& custom = *set.FindById("CUSTOM");
  // CUSTOM starts with no folders, files or skipped folders of its own.
  EXPECT_TRUE(custom.Folders.empty() && custom.Files.empty() && custom.SkipFolders.empty());
}

TEST(Definitions, OsFilterPlaceholderAndByteOrderMark) {
  TFakePlugins plugins;
  // The plug-in library comes from the catalog, not from the parsed text.
  plugins.definitions =
      "<library id=\"FCB\" priority=\"550\" type=\"plugin\"><caption>Photos</caption>"
      "<infoinit>Counting</infoinit><infobackup lng=\"EN\">Fetching</infobackup></library>";
  TLibraries set(false);
  set.SetPlugins(&plugins);
  // The parsed text begins with a UTF-8 byte order mark and holds two placeholder elements of
  // different case, yet FCB still appears only once.
  set.ParseDefinitions(
      "\xEF\xBB\xBF<BRIMSTOW><Libraries>"
      "<library id=\"LAST\" priority=\"900\"><caption>Last</caption></library>"
      "<PLUGINS>%</PLUGINS>"
      "<library id=\"A\" priority=\"x\">"
      " <caption>Plain</caption><caption lng=\"de\">Deutsch</caption><caption lng=\"DE\">Neu</caption>"
      " <dirs><dir>/win</dir><DIR all=\"1\">/both</DIR><dir all=\"z\">/zero</dir></dirs>"
      " <dirs os=\"mac\"><dir>/mac</dir></dirs>"
      " <dirs os=\"win\"><dir>/windows</dir></dirs>"
      " <dirs os=\"linux\"><dir os=\"mac\">/linux</dir></dirs>"
      " <extensions><ext>.a</ext><ext></ext></extensions>"
      " <skipdirs><skipdir>/skip</skipdir></skipdirs><skipfiles><skipfile>/skip.f</skipfile></skipfiles>"
      " <files><file>/one</file></files><Files><file>/ignored: name compared exactly</file></Files>"
      "</library>"
      "<plugins>%</plugins>"
      "</Libraries></BRIMSTOW>");
  // Order follows priority, not document order: A at 0, FCB at 550, LAST at 900.
  EXPECT_EQ(Ids(set), (std::vector<std::string>{"A", "FCB", "LAST"}));
  const TLibrary& a = *set.FindById("A");
  // A priority that is not a number, "x" here, reads as 0.
  EXPECT_EQ(a.Priority, 0);
  // Kept: /win (no os), /both with all="1", /zero because all="z" is not all, and /linux, which
  // its dirs os="linux" takes in despite the inner os="mac". The mac and win groups are dropped.
  EXPECT_EQ(FolderTexts(a), (std::vector<std::string>{"/win", "/both (all)", "/zero", "/linux"}));
  // The empty ext element is kept as an empty extension.
  EXPECT_EQ(a.Extensions, (std::vector<std::string>{".a", ""}));
  EXPECT_EQ(Utf8List(a.SkipFolders), (std::vector<std::string>{"/skip"}));
  EXPECT_EQ(Utf8List(a.SkipFiles), (std::vector<std::string>{"/skip.f"}));
  EXPECT_EQ(Utf8List(a.Files), (std::vector<std::string>{"/one"}));
  // Language codes match ignoring case, and the later caption replaces the earlier one, so de
  // gives Neu.
  EXPECT_EQ(LocalizedText(a.Captions.get(), "de"), u"Neu");
  // Having no infoinit element leaves InitInfos null.
  EXPECT_EQ(a.InitInfos, nullptr);
  const TLibrary& plugin = *set.FindById("FCB");
  EXPECT_TRUE(plugin.Plugin);
  EXPECT_EQ(plugin.Priority, 550);
  // An entry without lng serves en, and lng="EN" matches en.
  EXPECT_EQ(LocalizedText(plugin.InitInfos.get(), "en"), u"Counting");
  EXPECT_EQ(LocalizedText(plugin.BackupInfos.get(), "en"), u"Fetching");
  EXPECT_EQ(set.FindById("fcb"), nullptr);  // ids compare with letter case
}

TEST(Definitions, DamagedTextKeepsWhatWasRead) {
  TFakePlugins none;
  TLibraries set(false);
  set.SetPlugins(&none);
  // Text cut off inside an element still keeps library A with what was read: its priority of 5 and
  // at least one extension.
  set.ParseDefinitions("<brimstow><libraries><library id=\"A\" priority=\"5\"><caption>A</caption>"
                       "<extensions><ext>.x</ext><ext>.y");
  ASSERT_EQ(Ids(set), (std::vector<std::string>{"A"}));
  EXPECT_EQ(set.Item(0).Priority, 5);
  EXPECT_FALSE(set.Item(0).Extensions.empty());
  // Each parse replaces the whole set, so unparsable or empty text leaves zero libraries.
  set.ParseDefinitions("not xml at all");
  EXPECT_EQ(set.Count(), 0);
  set.ParseDefinitions("");
  EXPECT_EQ(set.Count(), 0);
}

TEST(Definitions, LocalizedTextFallsBackByLanguage) {
  // Lookups strip a region suffix and ignore case, fall back to en for unknown or empty codes, and
  // pass the found text through BrandSubstitute. For example, pt-br finds pt, while fr-ca finds
  // neither fr-ca nor fr and gives the en text.
  const TLocalizedEntries entries{{"en", u"English"}, {"pt", u"Portugu\u00eas"}, {"de", u"%BRAND% DE"}};
  const struct {
    const char* code;
    WideString text;
  } table[] = {
      {"pt-br", u"Portugu\u00eas"}, {"PT-BR", u"Portugu\u00eas"}, {"pt", u"Portugu\u00eas"},
      {"fr", u"English"},          {"fr-ca", u"English"},        {"", u"English"},
      {"de", BrandSubstitute(u"%BRAND% DE")},
  };
  for (const auto& row : table) EXPECT_EQ(LocalizedText(&entries, row.code), row.text) << row.code;
  // The substitution must change the de text, or the row above would prove nothing.
  EXPECT_NE(LocalizedText(&entries, "de"), u"%BRAND% DE");
  // A null list, an empty list, or a list with neither the code nor en gives an empty string.
  EXPECT_EQ(LocalizedText(nullptr, "en"), u"");
  const TLocalizedEntries empty;
  EXPECT_EQ(LocalizedText(&empty, "en"), u"");
  const TLocalizedEntries onlyCzech{{"cs", u"Hudba"}};
  EXPECT_EQ(LocalizedText(&onlyCzech, "en"), u"");
}

TEST(Definitions, DefaultSettingsDocumentBytes) {
  const std::string text(EmptySettingsResource());
  // rfind from position 0 can match only at 0, so this is a prefix test on the resource.
  EXPECT_EQ(text.rfind("<brimstow ver=\"1.0.0.0\">\r\n <libraries>\r\n"
                       "  <library id=\"DOCS\" selection=\"all\" selection_restore=\"none\">\r\n"
                       "   <selection></selection>\r\n   <selection_restore></selection_restore>\r\n"
                       "  </library>\r\n",
                       0),
            0u);
  EXPECT_NE(text.find("  <library id=\"CUSTOM\" selection=\"all\" selection_restore=\"none\">\r\n"
                      "   <scan>\r\n    <dirs></dirs>\r\n    <files></files>\r\n   </scan>\r\n"),
            std::string::npos);
  // Every line feed in the resource must follow a carriage return.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at " << i;
    }
  }
  // 13 is the length of the closing root tag (11 characters) plus CR and LF.
  EXPECT_EQ(text.substr(text.size() - 13), "</brimstow>\r\n");
}
