/*
 * Exercises the scanner that turns a library's folder, file, extension and skip lists into items.
 * It covers the directory walk and its filters, one-level %*% wildcards, the normalising of nested
 * folder lists, and symbolic links. It also covers type names from a MIME database, custom
 * libraries, macros that stand for several folders, the background scan, and the built-in browser
 * and mail libraries. The Scanner fixture installs a small MIME database and an empty plugin
 * catalogue; each test then builds a fresh file tree, defines one library over it with Define and
 * scans it.
 */
#include "selection/scanner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/folders.h"
#include "selection/path_macros.h"
#include "selection/scanner_file_types.h"
#include "tests/fakes/hermetic_env.h"
#include "tests/fakes/test_files.h"

namespace {

using bwtest::WriteFile;

using platform::Utf8ToWide;
using platform::WideToUtf8;

// Supplies no definitions, settings files or totals, so the libraries hold only what a test
// defines.
class TNoPlugins : public TPluginCatalog {
 public:
  std::string DefinitionsText() const override { return {}; }
  std::vector<std::pair<std::string, std::string>> SettingsFiles() const override { return {}; }
  bool Totals(const std::string&, int32_t&, int64_t&) const override { return false; }
};

// A small MIME database in the user's data folder, and no system one, so type names are known.
void InstallFakeMimeDatabase() {
  // Each globs2 line reads weight:type:pattern, and each type's name comes from the comment in its
  // XML file.
  const std::string mime = std::string(std::getenv("XDG_DATA_HOME")) + "/mime/";
  WriteFile(mime + "globs2",
            "# generated\n"
            "50:image/png:*.png\n"
            "50:text/plain:*.txt\n"
            "40:application/x-compressed-tar:*.tar.gz\n");
  WriteFile(mime + "image/png.xml",
            "<?xml version=\"1.0\"?>\n<mime-type type=\"image/png\">\n"
            "  <comment>PNG image</comment>\n  <comment xml:lang=\"de\">PNG-Bild</comment>\n</mime-type>\n");
  // The &amp; entity must come out as '&' in the type name.
  WriteFile(mime + "text/plain.xml", "<mime-type><comment>plain text &amp; more</comment></mime-type>");
  // Points the system data folders at a folder the test never fills, so no database installed on
  // the machine can change the names.
  setenv("XDG_DATA_DIRS", (bwtest::TempRoot() + "/no-system-data").c_str(), 1);
}

class Scanner : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallFakeMimeDatabase();
    set.SetPlugins(&plugins);
  }
  // A tree of files under a fresh root; each path relative to it.
  std::string Tree(const std::vector<std::string>& files) {
    const std::string root = bwtest::MakeTempDir("tree");
    // Each file's content is as long as its relative path: "docs/a.doc" gets 10 bytes, and the
    // size checks rely on this.
    for (const std::string& file : files) WriteFile(root + "/" + file, std::string(file.size(), 'x'));
    return root;
  }
  // One library from a definition text with $ standing for the tree's root.
  TLibrary& Define(const std::string& root, std::string library) {
    // Every '$' is replaced, however many the text holds.
    for (size_t at = library.find('$'); at != std::string::npos; at = library.find('$', at)) {
      library.replace(at, 1, root);
    }
    set.ParseDefinitions("<brimstow><libraries>" + library + "</libraries></brimstow>");
    EXPECT_EQ(set.Count(), 1);
    return set.Item(0);
  }
  static std::vector<std::string> Paths(const TLibrary& library, const std::string& root) {
    std::vector<std::string> paths;
    for (const auto& item : library.Items.Items()) {
      std::string path = WideToUtf8(item.first);
      // Strips the root and the slash after it. An empty root keeps full paths, and paths outside
      // the root are kept whole.
      paths.push_back(!root.empty() && path.compare(0, root.size(), root) == 0 ? path.substr(root.size() + 1) : path);
    }
    return paths;
  }
  TNoPlugins plugins;
  TLibraries set{false};
};

}  // namespace

TEST_F(Scanner, WalkTakesListedExtensionsAndLeavesOutHiddenAndSkipped) {
  const std::string root = Tree({"docs/a.doc", "docs/B.DOC", "docs/c.txt", "docs/.hidden.doc", "docs/README",
                                 "docs/sub/d.doc", "docs/.hiddendir/e.doc", "docs/skip/f.doc",
                                 "docs/skip.doc", "docs/Music/x.mp3", "docs/Music/y.doc"});
  // Extensions match whatever their letter case (B.DOC). Hidden files and folders are left out of
  // the walk unless a file is listed by name (.hidden.doc), and a listed file that does not exist
  // is dropped. The skip entries remove a folder and a file, while c.txt and README have no listed
  // extension.
  TLibrary& library = Define(root,
                             "<library id=\"DOCS\"><dirs><dir>$/docs</dir><dir>$/docs/Music/</dir></dirs>"
                             "<extensions><ext>.doc</ext><ext>.mp3</ext></extensions>"
                             "<skipdirs><skipdir>$/docs/skip</skipdir></skipdirs>"
                             "<skipfiles><skipfile>$/docs/skip.doc</skipfile></skipfiles>"
                             "<files><file>$/docs/.hidden.doc</file><file>$/missing.doc</file></files>"
                             "</library>");
  // Every item is to be selected, and the SelectedCount check below relies on this.
  library.State = TSelectionState::All;
  TScanner scanner;
  scanner.Scan(library, kScanSizes, library.Items);
  EXPECT_EQ(Paths(library, root),
            (std::vector<std::string>{"docs/.hidden.doc", "docs/B.DOC", "docs/Music/x.mp3", "docs/Music/y.doc",
                                      "docs/a.doc", "docs/sub/d.doc"}));
  // The music folder lies inside the documents folder: it is walked once, as part of it.
  EXPECT_EQ(scanner.Folders.size(), 1u);
  EXPECT_EQ(library.Items.TotalCount, 6);
  EXPECT_EQ(library.Items.SelectedCount, 6);  // recounted at the end
  const TFileDetails& a = *library.Items.Find(Utf8ToWide(root + "/docs/a.doc"));
  // 10 is the length of "docs/a.doc".
  EXPECT_EQ(a.Size, 10);
  EXPECT_EQ(a.Modified, 0);  // level 0: no dates, no type names
  EXPECT_TRUE(a.TypeName.empty());
}

TEST_F(Scanner, WalkFindsEveryFileWhereverItsNameSortsAmongFoldersAndDepths) {
  // The walk takes each folder's names in path order and goes down into a subfolder between its
  // files. Names that sort around a folder's own ("a" < "a.doc" < "a/" < "a0.doc"), deep and
  // shallow branches side by side, a skipped folder below others, and names whose UTF-8 and
  // UTF-16 orders differ (U+E000 sorts after a character beyond the basic plane in UTF-8 only).
  std::vector<std::string> files{"a.doc", "a/x.doc", "a0.doc", "a/b/c/d.doc", "a/b/e.doc", "a/z.doc",
                                 "a/b/skip/s.doc", "b/y.doc", "\xc3\xa9/\xc3\xbc.doc",
                                 "\xee\x80\x80/p.doc", "\xf0\x9f\x93\x84/q.doc", "\xee\x80\x80.doc",
                                 "\xf0\x9f\x93\x84.doc"};
  const std::string root = Tree(files);
  // More files in one folder than the walk gathers before adding them to the items.
  for (int i = 0; i < 5000; ++i) WriteFile(root + "/z/many/f" + std::to_string(i) + ".doc", "");
  TLibrary& library = Define(root, "<library id=\"DOCS\"><dirs><dir>$</dir></dirs>"
                                   "<extensions><ext>.doc</ext></extensions>"
                                   "<skipdirs><skipdir>$/a/b/skip</skipdir></skipdirs></library>");
  library.Rescan(kScanSizes);
  std::vector<WideString> expected;
  for (const std::string& file : files) {
    // Every file except the one under the skipped folder is expected.
    if (file.find("skip") == std::string::npos) expected.push_back(Utf8ToWide(root + "/" + file));
  }
  for (int i = 0; i < 5000; ++i) expected.push_back(Utf8ToWide(root + "/z/many/f" + std::to_string(i) + ".doc"));
  // The items are held in path order, so the expected list is sorted by UTF-16 code units before
  // comparing.
  std::sort(expected.begin(), expected.end());
  std::vector<WideString> found;
  for (const auto& item : library.Items.Items()) found.push_back(item.first);
  EXPECT_EQ(found, expected);
  EXPECT_EQ(library.Items.TotalCount, static_cast<int>(expected.size()));
  // 11 is the length of "a/b/c/d.doc", so the deepest file got its size.
  EXPECT_EQ(library.Items.Find(Utf8ToWide(root + "/a/b/c/d.doc"))->Size, 11);
}

TEST_F(Scanner, AllFlagAndExtensionlessFiles) {
  const std::string root =
      Tree({"mail/inbox", "mail/inbox.msf", "mail/x.bin", "mail/all/anything.bin", "mail/all/noext"});
  // An empty <ext> stands for files without an extension (inbox), and all="1" takes every file in
  // that folder whatever its name. x.bin in the plain mail folder is therefore left out.
  TLibrary& library = Define(root,
                             "<library id=\"EMAIL\"><dirs><dir>$/mail</dir><dir all=\"1\">$/mail/all</dir></dirs>"
                             "<extensions><ext>.msf</ext><ext></ext></extensions></library>");
  library.Rescan(kScanSizes);
  // A folder inside another with a different flag is walked as well.
  EXPECT_EQ(Paths(library, root), (std::vector<std::string>{"mail/all/anything.bin", "mail/all/noext",
                                                            "mail/inbox", "mail/inbox.msf"}));
}

TEST_F(Scanner, PathsWithLettersBeyondAsciiAreTheWholePathConverted) {
  // Folder and file names with letters beyond ASCII, one with a character outside the basic
  // plane and one with a byte that is no UTF-8: an item's path is the conversion of the whole
  // path, whichever part holds such letters.
  const std::vector<std::string> files{"\xc3\xa9t\xc3\xa9/plain.doc", "\xc3\xa9t\xc3\xa9/\xc3\xbc.doc",
                                       "plain/\xf0\x9f\x93\x84.doc", "plain/bad\xff.doc", "plain/ascii.doc"};
  const std::string root = Tree(files);
  TLibrary& library = Define(root, "<library id=\"DOCS\"><dirs><dir>$</dir></dirs>"
                                   "<extensions><ext>.doc</ext></extensions></library>");
  library.Rescan(kScanSizes);
  // The count rules out extra or doubled items, and each lookup uses the conversion of the whole
  // joined path.
  ASSERT_EQ(library.Items.Count(), static_cast<int>(files.size()));
  for (const std::string& file : files) {
    EXPECT_NE(library.Items.Find(Utf8ToWide(root + "/" + file)), nullptr) << file;
  }
}

TEST_F(Scanner, WildcardsExpandOneFolderLevel) {
  const std::string root = Tree({"chrome/Default/Bookmarks", "chrome/Profile 1/Bookmarks",
                                 "chrome/.hidden/Bookmarks", "chrome/Empty/Other", "chrome/file.txt"});
  // %*% stands for each subfolder one level down, hidden ones included. A base that does not exist
  // yields nothing, and Empty holds no Bookmarks file. The double wildcard reaches the same three
  // files again, yet each appears only once.
  TLibrary& library = Define(root,
                             "<library id=\"FAVORITES\"><files>"
                             "<file>$/chrome/%*%/Bookmarks</file>"
                             "<file>$/absent/%*%/Bookmarks</file>"
                             "<file>$/%*%/%*%/Bookmarks</file>"
                             "</files></library>");
  library.Rescan(kScanSizes);
  EXPECT_EQ(Paths(library, root), (std::vector<std::string>{"chrome/.hidden/Bookmarks",
                                                            "chrome/Default/Bookmarks",
                                                            "chrome/Profile 1/Bookmarks"}));
  // The wildcard entry's flag, 1, carries over to each subfolder it expands to. file.txt is a
  // file, so it adds no entry.
  TScanList folders{{Utf8ToWide(root + "/chrome/%*%"), 1}, {Utf8ToWide(root + "/plain"), 0}};
  ExpandWildcards(folders, false);
  EXPECT_EQ(folders.size(), 5u);  // four subfolders (hidden included), the plain entry kept
  EXPECT_EQ(folders.count(Utf8ToWide(root + "/chrome/Empty")), 1u);
  EXPECT_EQ(folders[Utf8ToWide(root + "/chrome/Default")], 1);
}

TEST_F(Scanner, NormaliseRemovesNestedFoldersWithTheSameFlag) {
  // Traced: "" is dropped and each path gets a trailing slash. /a/b/ lies in /a/ with the same
  // flag, so it goes; /a/c/ stays because its flag differs; /a/c/d/ goes inside /a/c/. /a-b/ and
  // /ab/ are not inside /a/ because the slash is compared too, and /a-b/ sorts first because '-'
  // comes before '/'.
  TScanList list{{u"/a", 0}, {u"/a/b", 0}, {u"/a/c/", 1}, {u"/a-b", 0}, {u"", 0}, {u"/ab", 0}, {u"/a/c/d", 1}};
  Normalise(list);
  EXPECT_EQ(list, (TScanList{{u"/a-b/", 0}, {u"/a/", 0}, {u"/a/c/", 1}, {u"/ab/", 0}}));
}

TEST_F(Scanner, LinksAreFollowedButNeverInCircles) {
  const std::string root = Tree({"docs/a.doc", "other/o.doc"});
  // A link back to its own folder would loop if followed, and it must not produce a second a.doc.
  ASSERT_EQ(symlink((root + "/docs").c_str(), (root + "/docs/back").c_str()), 0);
  ASSERT_EQ(symlink((root + "/docs/a.doc").c_str(), (root + "/docs/link.doc").c_str()), 0);
  // other's file appears only under docs/elsewhere and is not listed again under other itself.
  ASSERT_EQ(symlink((root + "/other").c_str(), (root + "/docs/elsewhere").c_str()), 0);
  // A link that points at nothing gives no item.
  ASSERT_EQ(symlink((root + "/nothing").c_str(), (root + "/docs/dangling.doc").c_str()), 0);
  TLibrary& library = Define(root,
                             "<library id=\"DOCS\"><dirs><dir>$/docs</dir><dir>$/other</dir></dirs>"
                             "<extensions><ext>.doc</ext></extensions></library>");
  library.Rescan(kScanSizes);
  EXPECT_EQ(Paths(library, root),
            (std::vector<std::string>{"docs/a.doc", "docs/elsewhere/o.doc", "docs/link.doc"}));
}

TEST_F(Scanner, LevelOneAddsDatesAndTypeNames) {
  const std::string root = Tree({"p/x.png", "p/y.PNG", "p/z.txt", "p/w.xyz", "p/noext"});
  // all="1" with no extensions takes every file in p.
  TLibrary& library = Define(root, "<library id=\"X\"><dirs><dir all=\"1\">$/p</dir></dirs></library>");
  // kScanDetails, unlike kScanSizes, fills in dates and type names.
  library.Rescan(kScanDetails);
  auto type = [&](const char* name) {
    return WideToUtf8(library.Items.Find(Utf8ToWide(root + "/p/" + name))->TypeName.Text());
  };
  // The untranslated comment is expected, not the one tagged de.
  EXPECT_EQ(type("x.png"), "PNG image");
  EXPECT_EQ(type("y.PNG"), "PNG image");
  EXPECT_EQ(type("z.txt"), "plain text & more");
  // An extension the database does not know gives that extension upper-cased followed by " file";
  // a name with no extension gives "File".
  EXPECT_EQ(type("w.xyz"), "XYZ file");
  EXPECT_EQ(type("noext"), "File");
  EXPECT_GT(library.Items.Find(Utf8ToWide(root + "/p/x.png"))->Modified, 40000);
  const TFileTypeInfo png = FileTypeOf(u"/any/where.png", false, false);
  EXPECT_EQ(IconMimeType(png.IconIndex), "image/png");
  const TFileTypeInfo folder = FileTypeOf(u"/any/where.png", true, false);
  EXPECT_EQ(folder.TypeName, u"Folder");  // a folder never takes a file's type
  EXPECT_EQ(IconMimeType(folder.IconIndex), "inode/directory");
  // The database's *.tar.gz entry is not used: the name comes from the last extension alone.
  EXPECT_EQ(FileTypeOf(u"/x/archive.tar.gz", false, false).TypeName, u"GZ file");
  // Icon index 0 has no MIME type.
  EXPECT_EQ(IconMimeType(0), "");
}

TEST_F(Scanner, CustomLibraryTakesTheUsersFilesAndFolders) {
  const std::string root = Tree({"mine/one.any", "mine/two.any", "mine/.hidden", "loose.bin"});
  // A library with only an id, whose content comes from the user's lists set below.
  TLibrary& custom = Define(root, "<library id=\"CUSTOM\"/>");
  custom.CustomFiles = {Utf8ToWide(root + "/loose.bin"), Utf8ToWide(root + "/gone.bin")};
  custom.CustomFolders = {Utf8ToWide(root + "/mine"), Utf8ToWide(root + "/gone")};
  custom.State = TSelectionState::All;
  custom.Rescan(kScanSizes);
  // The folder is one item, not one per file, and the missing paths give no items.
  EXPECT_EQ(Paths(custom, root), (std::vector<std::string>{"loose.bin", "mine"}));
  const TFileDetails& mine = *custom.Items.Find(Utf8ToWide(root + "/mine"));
  EXPECT_TRUE(mine.Folder);
  // The hidden file in mine is not counted, so the count is 2.
  EXPECT_EQ(mine.FileCount, 2);
  // One loose file plus the folder's two files makes 3.
  EXPECT_EQ(custom.Items.TotalCount, 3);
  EXPECT_EQ(custom.Items.SelectedCount, 3);
  // The missing paths stay in the user's lists.
  EXPECT_EQ(custom.CustomFiles.size(), 2u);
}

TEST_F(Scanner, MacrosThatStandForSeveralFolders) {
  const std::string home = std::getenv("HOME");
  WriteFile(std::string(std::getenv("XDG_CONFIG_HOME")) + "/user-dirs.dirs",
            "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_MUSIC_DIR=\"$HOME/Docs/Music\"\n");
  WriteFile(home + "/.mozilla/firefox/profiles.ini", "[Profile0]\nName=a\nIsRelative=1\nPath=p.default\n");
  InitSpecialFolders();
  TScanner scanner;
  // %libraries%, in any letter case, stands for each library folder (here Docs and Docs/Music), so
  // one call adds two folders.
  scanner.AddFolder(u"%libraries%/sub", 1);
  // Gives one entry per Firefox profile listed in profiles.ini.
  scanner.AddFile(u"%PROFILES_FIREFOX%/places.sqlite");
  scanner.AddSkipFolder(u"%MYDOCUMENTS%/x");
  scanner.AddSkipFile(u"x/%LIBRARIES%");  // not at the start: left as written
  const WideString docs = Utf8ToWide(home + "/Docs");
  // The entries are listed in path order, so Music/sub comes before sub.
  EXPECT_EQ(scanner.Folders, (TScanList{{docs + u"/Music/sub", 0}, {docs + u"/sub", 0}}));
  EXPECT_EQ(scanner.Files, (TScanList{{Utf8ToWide(home + "/.mozilla/firefox/p.default/places.sqlite"), 0}}));
  EXPECT_EQ(scanner.SkipFolders, (TScanList{{docs + u"/x", 0}}));
  EXPECT_EQ(scanner.SkipFiles, (TScanList{{u"x/%LIBRARIES%", 0}}));
}

TEST_F(Scanner, ScanThreadReloadsTheSelectionFirst) {
  const std::string root = Tree({"d/a.doc", "d/b.doc"});
  Define(root, "<library id=\"DOCS\"><dirs><dir>$/d</dir></dirs><extensions><ext>.doc</ext></extensions></library>");
  // The saved settings mark only b.doc as selected, and the scan thread has to read them before it
  // scans.
  WriteFile(SettingsFile(), "<brimstow><libraries><library id=\"DOCS\" selection=\"partly\"><selection>" + root +
                                "/d/b.doc\r\n</selection></library></libraries></brimstow>");
  bool done = false;
  // The callback runs when the scan ends, and done shows that it ran.
  auto thread = set.StartScan(kScanSizes, false, [&](TBWThread&) { done = true; });
  ASSERT_TRUE(thread);
  // Waits for the thread to finish; the reset then releases it before the library is read.
  ASSERT_TRUE(bwtest::WaitUntil([&] { return thread->IsFinished(); }));
  thread.reset();
  EXPECT_TRUE(done);
  const TLibrary& docs = set.Item(0);
  EXPECT_EQ(docs.State, TSelectionState::Partly);
  EXPECT_EQ(docs.Items.Count(), 2);
  EXPECT_EQ(docs.Items.SelectedCount, 1);
  EXPECT_TRUE(docs.Items.Find(Utf8ToWide(root + "/d/b.doc"))->Selected);
}

TEST_F(Scanner, UnreadableAndMissingFoldersAreSkipped) {
  const std::string root = Tree({"d/a.doc", "d/locked/b.doc"});
  // Mode 0 makes the folder unreadable to an ordinary user.
  chmod((root + "/d/locked").c_str(), 0);
  // A missing folder and an empty entry must not stop the walk.
  TLibrary& library = Define(root,
                             "<library id=\"DOCS\"><dirs><dir>$/d</dir><dir>$/nope</dir><dir></dir></dirs>"
                             "<extensions><ext>.doc</ext></extensions></library>");
  library.Rescan(kScanSizes);
  // Restores access so the tree can be removed afterwards.
  chmod((root + "/d/locked").c_str(), 0700);
  const auto paths = Paths(library, root);
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths.front(), "d/a.doc");  // (root may read the locked folder anyway)
}

TEST_F(Scanner, BuiltInBrowserAndMailLibrariesOnLinux) {
  const std::string home = std::getenv("HOME");
  const std::string config = std::getenv("XDG_CONFIG_HOME");
  const std::string data = std::getenv("XDG_DATA_HOME");
  // Written before InitSpecialFolders, so the Firefox macro resolves to p.default.
  WriteFile(home + "/.mozilla/firefox/profiles.ini", "[Profile0]\nName=a\nIsRelative=1\nPath=p.default\n");
  const std::string firefox = home + "/.mozilla/firefox/p.default/";
  // Of these, cookies.sqlite and notes.bin are not expected among the favourites.
  for (const char* name : {"places.sqlite", "bookmarks.html", "favicons.sqlite", "cookies.sqlite",
                           "bookmarkbackups/bookmarks-2026-01-01.jsonlz4", "bookmarkbackups/notes.bin"}) {
    WriteFile(firefox + name, "x");
  }
  WriteFile(config + "/google-chrome/Default/Bookmarks", "{}");
  WriteFile(config + "/google-chrome/Profile 2/Bookmarks", "{}");
  WriteFile(config + "/google-chrome/Profile 2/History", "x");
  WriteFile(config + "/chromium/Default/Bookmarks", "{}");
  const std::string thunderbird = home + "/.thunderbird/t.default/";
  // lock.bin is not expected among the mail items.
  for (const char* name : {"Mail/Local Folders/Inbox", "Mail/Local Folders/Inbox.msf", "prefs.js", "lock.bin"}) {
    WriteFile(thunderbird + name, "x");
  }
  WriteFile(data + "/evolution/mail/local/.Sent/cur/1.host:2,S", "x");
  WriteFile(data + "/evolution/addressbook/system/contacts.db", "x");
  InitSpecialFolders();
  // Loaded after the folders are resolved, so the macros in the definitions expand.
  set.LoadDefinitions();
  TLibrary& favorites = *set.FindById("FAVORITES");
  favorites.Rescan(kScanSizes);
  auto sorted = [](std::vector<std::string> paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
  };
  // Items are in path order, so the expected lists are sorted the same way. Chrome's History file
  // is left out, and only Bookmarks files count.
  EXPECT_EQ(Paths(favorites, ""), sorted({config + "/chromium/Default/Bookmarks",
                                          config + "/google-chrome/Default/Bookmarks",
                                          config + "/google-chrome/Profile 2/Bookmarks",
                                          firefox + "bookmarkbackups/bookmarks-2026-01-01.jsonlz4",
                                          firefox + "bookmarks.html", firefox + "favicons.sqlite",
                                          firefox + "places.sqlite"}));
  TLibrary& email = *set.FindById("EMAIL");
  email.Rescan(kScanSizes);
  EXPECT_EQ(Paths(email, ""), sorted({data + "/evolution", thunderbird + "Mail/Local Folders/Inbox",
                                      thunderbird + "Mail/Local Folders/Inbox.msf", thunderbird + "prefs.js"}));
  // Evolution's folder is one item, its Maildir folders (named with a leading '.') included.
  EXPECT_EQ(email.Items.Find(Utf8ToWide(data + "/evolution"))->FileCount, 2);
}
