/*
 * Checks how path macros such as %MYDOCUMENTS% resolve from the XDG user folders, how they expand
 * into paths and collapse back out of them, and how path characters are escaped and unescaped. It
 * also checks that local paths map to and from the ID[root]:\rest server form without ever
 * climbing out of their root, and how the program's temporary folder is chosen, checked and
 * emptied. The PathMacros fixture writes user-dirs.dirs and calls InitSpecialFolders before each
 * test. The ProgramTemp fixture changes TMPDIR and resolves the folders again, because the
 * temporary folder is fixed only when they are resolved.
 */
#include "selection/path_macros.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "tests/fakes/hermetic_env.h"

namespace {

using platform::Utf8ToWide;
using platform::WideToUtf8;

// Reads HOME afresh on each call, so a test sees whatever the environment holds at that moment.
std::string Home() { return std::getenv("HOME"); }

// Writes the text byte for byte and replaces any earlier content. The temporary stream closes at
// the end of the statement, so the file is complete before the next line reads it.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string ConfigHome() { return std::getenv("XDG_CONFIG_HOME"); }

// Gives the user documents, music and pictures folders and resolves the macros again.
class PathMacros : public ::testing::Test {
 protected:
  void SetUp() override {
    // The config folder may already exist; in that case mkdir just returns an error, which is
    // ignored.
    mkdir(ConfigHome().c_str(), 0700);
    // Music lies inside Documents, so collapsing a music path has two matching folders and must
    // pick the deeper one.
    WriteFile(ConfigHome() + "/user-dirs.dirs",
              "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n"
              "XDG_MUSIC_DIR=\"$HOME/Documents/Music\"\n"
              "XDG_PICTURES_DIR=\"$HOME/Pictures\"\n");
    // Must come after the write, because the folders are read when they are resolved, not on each
    // lookup.
    InitSpecialFolders();
    docs = Utf8ToWide(Home() + "/Documents");
  }
  WideString docs;
};


}  // namespace

TEST_F(PathMacros, SpecialFoldersComeFromTheXdgFolders) {
  EXPECT_EQ(SpecialFolder(kMacroMyDocuments), docs);
  // Macro names match whatever their letter case.
  EXPECT_EQ(SpecialFolder(u"%mydocuments%"), docs);
  EXPECT_EQ(SpecialFolder(kMacroProfile), Utf8ToWide(Home()));
  EXPECT_EQ(SpecialFolder(kMacroAppData), Utf8ToWide(ConfigHome()));
  EXPECT_EQ(SpecialFolder(kMacroCommonDocuments), u"");  // no all-users folders here
  // An unknown macro gives an empty folder, not an error.
  EXPECT_EQ(SpecialFolder(u"%NOSUCH%"), u"");
  const WideString temp = ProgramTempFolder();
  // Guards the substr below, which would throw on a string shorter than four characters.
  ASSERT_GE(temp.size(), 4u);
  EXPECT_EQ(temp.substr(temp.size() - 4), u"/BW/");
  // The Facebook folder is a fixed subfolder of the temporary folder, which already ends in a
  // slash.
  EXPECT_EQ(SpecialFolder(kMacroFacebook), temp + u"FCB_Pics");
}

// Only the leading macro is replaced, so a second %MYDOCUMENTS% stays as written. Unknown macros
// are left alone, and %NET% stands for the double slash that starts a network path.
TEST_F(PathMacros, ExpandReplacesEachKnownMacroOnce) {
  const struct {
    WideString in, out;
  } cases[] = {
      {u"/plain/path", u"/plain/path"},
      {u"%MYDOCUMENTS%/x", docs + u"/x"},
      {u"%mydocuments%/x", docs + u"/x"},
      {u"%MYDOCUMENTS%/%MYDOCUMENTS%", docs + u"/%MYDOCUMENTS%"},  // once per path
      {u"%UNKNOWN%/x", u"%UNKNOWN%/x"},
      {u"%COMMON_DOCUMENTS%/x", u"/x"},  // an empty folder expands to nothing
      {u"%NET%srv/share", u"//srv/share"},
  };
  // Streaming the input after the check names the failing case in the report.
  for (const auto& c : cases) EXPECT_EQ(ExpandPathMacros(c.in), c.out) << WideToUtf8(c.in);
}

// Matching is by whole leading components with exact letter case. Documents2 is not inside
// Documents, and lower-case documents is not the documents folder, so both fall back to %PROFILE%.
// A path equal to the folder collapses to the bare macro.
TEST_F(PathMacros, CollapseMatchesWholeLeadingComponentsWithLetterCase) {
  const WideString home = Utf8ToWide(Home());
  const struct {
    WideString in, out;
  } cases[] = {
      {docs + u"/a.doc", u"%MYDOCUMENTS%/a.doc"},
      {docs, u"%MYDOCUMENTS%"},
      {docs + u"/Music/a.mp3", u"%MYMUSIC%/a.mp3"},  // the deeper folder wins
      {docs + u"2/a.doc", u"%PROFILE%/Documents2/a.doc"},
      {home + u"/documents/a.doc", u"%PROFILE%/documents/a.doc"},
      {u"/mnt/copy" + docs, u"/mnt/copy" + docs},  // only at the start
      {u"//srv/share", u"%NET%srv/share"},
  };
  for (const auto& c : cases) EXPECT_EQ(CollapsePathMacros(c.in), c.out) << WideToUtf8(c.in);
}

TEST_F(PathMacros, EscapeAndUnescape) {
  // Each escaped character becomes '?' and the two upper-case hex digits of its code, for example
  // '%' (0x25) gives ?25 and '|' (0x7C) gives ?7C. Control characters such as 0x01 are escaped as
  // well.
  EXPECT_EQ(EscapePathChars(u"/a%b?c*d\"e<f>g|h\\i\x01j"), u"/a?25b?3Fc?2Ad?22e?3Cf?3Eg?7Ch?5Ci?01j");
  // A component that starts with "._" has both characters escaped as ?2E?5F, but the same pair
  // later in a name is left alone.
  EXPECT_EQ(EscapePathChars(u"/x/._y/a._b"), u"/x/?2E?5Fy/a._b");
  EXPECT_EQ(EscapePathChars(u"/c:/d"), u"/c:/d");  // the colon is never escaped
  // Decoding never yields a separator or a NUL, because ?2F and ?00 both turn into '_'. A '?'
  // without two valid hex digits after it, as in ?zz or a trailing ?3, is replaced along with its
  // tail by one space.
  const struct {
    WideString in, out;
  } back[] = {
      {u"a?25b", u"a%b"},    {u"a?3Ab", u"a:b"}, {u"a?5Cb", u"a\\b"}, {u"a?0Ab", u"a\nb"},
      {u"a?2Fb", u"a_b"},    {u"a?00b", u"a_b"}, {u"a?zzb", u"a b"},  {u"a?3", u"a "},
      {u"?2E?5Fy", u"._y"},  {u"plain", u"plain"},
  };
  for (const auto& c : back) EXPECT_EQ(UnescapePathChars(c.in), c.out) << WideToUtf8(c.in);
}

// The mapping table of docs/paths.md, both ways.
TEST_F(PathMacros, ServerPathTableBothWays) {
  // The root in brackets is the first component, collapsed to a macro when a user folder matches,
  // and the rest uses backslashes. A colon is escaped in the root (a?3Ab) but not in the rest
  // (c:d). A one-component path such as /x.txt goes wholly into the brackets with an empty rest,
  // "/" itself becomes [/], and doubled slashes survive as doubled backslashes.
  const struct {
    const char* id;
    WideString local;
    WideString server;
  } table[] = {
      {"DOCS", docs + u"/a%b.doc", u"DOCS[%MYDOCUMENTS%]:\\a?25b.doc"},
      {"DOCS", docs + u"/Reports/q1.doc", u"DOCS[%MYDOCUMENTS%]:\\Reports\\q1.doc"},
      {"DOCS", docs, u"DOCS[%MYDOCUMENTS%]:\\"},
      {"MUSIC", docs + u"/Music/x.mp3", u"MUSIC[%MYMUSIC%]:\\x.mp3"},
      {"CUSTOM", u"/data/x.txt", u"CUSTOM[data]:\\x.txt"},
      {"CUSTOM", u"/x/._y", u"CUSTOM[x]:\\?2E?5Fy"},
      {"CUSTOM", u"/._x/y", u"CUSTOM[?2E?5Fx]:\\y"},
      {"CUSTOM", u"/", u"CUSTOM[/]:\\"},
      {"CUSTOM", u"/data", u"CUSTOM[data]:\\"},
      {"CUSTOM", u"/x.txt", u"CUSTOM[x.txt]:\\"},
      {"CUSTOM", u"//srv/share/f.txt", u"CUSTOM[%NET%srv]:\\share\\f.txt"},
      {"CUSTOM", u"/a:b/c:d", u"CUSTOM[a?3Ab]:\\c:d"},
      {"CUSTOM", u"/data/a\\b", u"CUSTOM[data]:\\a?5Cb"},
      {"CUSTOM", u"/data/a//b", u"CUSTOM[data]:\\a\\\\b"},
      {"CUSTOM", u"/data/l\nf", u"CUSTOM[data]:\\l?0Af"},
      {"CUSTOM", u"/data/[x]:\\y", u"CUSTOM[data]:\\[x]:?5Cy"},
      {"CUSTOM", u"/data/Obr\u00e1zky/\u017e.txt", u"CUSTOM[data]:\\Obr\u00e1zky\\\u017e.txt"},
      {"CUSTOM", Utf8ToWide(Home()) + u"/Documents2/x", u"CUSTOM[%PROFILE%]:\\Documents2\\x"},
      {"FCB", u"/data/%MYDOCUMENTS%", u"FCB[data]:\\?25MYDOCUMENTS?25"},
  };
  for (const auto& row : table) {
    const std::string what = WideToUtf8(row.local);
    EXPECT_EQ(ToServerPath(row.id, row.local), row.server) << what;
    // Each row must hold both ways: decoding has to give back the same id and exactly the local
    // path the encoding started from.
    const TServerPathParts parts = FromServerPath(row.server);
    EXPECT_EQ(parts.LibraryId, row.id) << what;
    EXPECT_EQ(parts.LocalPath, row.local) << what;
  }
}

TEST_F(PathMacros, ServerPathsNeverLeaveTheirRoot) {
  const WideString temp = ProgramTempFolder();
  // Components are cleaned after decoding. ".." becomes "__", while "." and an empty root become
  // "_", and '/' or NUL inside a name becomes '_'. Forward slashes in the rest split components
  // just as backslashes do, so ?2E?2E, which decodes to "..", still ends as "__". The NUL case
  // passes its length, 17, so the literal is not cut at the embedded zero. Without brackets the id
  // defaults to CUSTOM, and "FCB[abc" keeps FCB with "abc" as its path.
  const struct {
    WideString server;
    std::string id;
    WideString local;
  } cases[] = {
      {u"CUSTOM[data]:\\..\\..\\etc\\passwd", "CUSTOM", u"/data/__/__/etc/passwd"},
      {u"CUSTOM[data]:\\a/../../x", "CUSTOM", u"/data/a/__/__/x"},
      {u"CUSTOM[data]:\\?2E?2E\\x", "CUSTOM", u"/data/__/x"},
      {u"CUSTOM[data]:\\a?2Fb", "CUSTOM", u"/data/a_b"},
      {WideString(u"CUSTOM[data]:\\a\0b", 17), "CUSTOM", u"/data/a_b"},
      {u"CUSTOM[..]:\\etc", "CUSTOM", u"/__/etc"},
      {u"CUSTOM[.]:\\etc", "CUSTOM", u"/_/etc"},
      {u"CUSTOM[]:\\etc", "CUSTOM", u"/_/etc"},
      {u"CUSTOM[a/b]:\\c", "CUSTOM", u"/a_b/c"},
      {u"CUSTOM[%NET%..]:\\x", "CUSTOM", u"//__/x"},
      {u"DOCS[%MYDOCUMENTS%]:\\..\\x", "DOCS", docs + u"/__/x"},
      {u"FCB[%FACEBOOK%]:\\p.jpg", "FCB", temp + u"FCB_Pics/p.jpg"},
      // From another machine: a drive root, and macros this machine has no folder for.
      {u"CUSTOM[C]:\\Users\\a.txt", "CUSTOM", u"/C/Users/a.txt"},
      {u"DOCS[%COMMON_DOCUMENTS%]:\\x.doc", "DOCS", u"/%COMMON_DOCUMENTS%/x.doc"},
      {u"DOCS[%ELSEWHERE%]:\\x.doc", "DOCS", u"/%ELSEWHERE%/x.doc"},
      // Without the root form the path is used as it stands, but cannot climb either.
      {u"x.txt", "CUSTOM", u"x.txt"},
      {u"..\\..\\x", "CUSTOM", u"__/__/x"},
      {u"FCB[abc", "FCB", u"abc"},
      {u"rsrc://album/1", "CUSTOM", u"rsrc://album/1"},
  };
  for (const auto& c : cases) {
    const TServerPathParts parts = FromServerPath(c.server);
    EXPECT_EQ(parts.LibraryId, c.id) << WideToUtf8(c.server);
    EXPECT_EQ(parts.LocalPath, c.local) << WideToUtf8(c.server);
  }
}

// Only the exact lower-case prefix at the very start counts; an empty string is not a resource
// path.
TEST_F(PathMacros, ResourcePaths) {
  EXPECT_TRUE(IsResourcePath(u"rsrc://x"));
  EXPECT_FALSE(IsResourcePath(u"RSRC://x"));
  EXPECT_FALSE(IsResourcePath(u"/rsrc://x"));
  EXPECT_FALSE(IsResourcePath(u""));
}

TEST_F(PathMacros, FirefoxProfilesFromProfilesIni) {
  EXPECT_EQ(FirefoxProfileFolders(), u"");  // no profiles.ini
  const std::string base = Home() + "/.mozilla/firefox/";
  // mkdir -p makes the nested folders in one step, and a non-zero exit status stops the test
  // before profiles.ini is written.
  ASSERT_EQ(std::system(("mkdir -p '" + base + "'").c_str()), 0);
  // Profile0's relative path is joined to the firefox folder and Profile1's absolute one is taken
  // as it stands. Profile2, which has no Path, is skipped. Profile4, after the gap at Profile3, is
  // not listed.
  WriteFile(base + "profiles.ini",
            "[General]\nStartWithLastProfile=1\n\n"
            "[Profile0]\nName=default\nIsRelative=1\nPath=abc.default\n\n"
            "[Profile1]\nName=work\nIsRelative=0\nPath=/srv/ff/work\n\n"
            "[Profile2]\nName=nopath\nIsRelative=1\n\n"
            "[Profile4]\nName=after-a-gap\nIsRelative=1\nPath=never\n");
  // Every folder, the last one included, is followed by CR LF.
  EXPECT_EQ(FirefoxProfileFolders(), Utf8ToWide(base) + u"abc.default\r\n/srv/ff/work\r\n");
}

TEST_F(PathMacros, LibraryFoldersAreTheUserFoldersAndBookmarks) {
  mkdir((ConfigHome() + "/gtk-3.0").c_str(), 0700);
  // The first bookmark has its %20 decoded and its label after the space dropped. The sftp
  // bookmark is left out, and the last bookmark loses its trailing slash.
  WriteFile(ConfigHome() + "/gtk-3.0/bookmarks",
            "file:///srv/My%20Stuff My stuff\n"
            "sftp://host/remote\n"
            "file:///srv/plain/\n");
  const WideString home = Utf8ToWide(Home());
  // The user folders come before the bookmarks, and each entry ends in CR LF.
  EXPECT_EQ(LibraryFolders(), docs + u"\r\n" + docs + u"/Music\r\n" + home +
                                  u"/Pictures\r\n/srv/My Stuff\r\n/srv/plain\r\n");
}

TEST_F(PathMacros, ResetProgramTempFolderEmptiesIt) {
  // Taken before any reset; emptying does not change the path.
  const std::string folder = WideToUtf8(ProgramTempFolder());
  // The first call makes sure the folder exists, so the file below can be written into it.
  ASSERT_TRUE(ResetProgramTempFolder());
  WriteFile(folder + "left-over", "x");
  ASSERT_TRUE(ResetProgramTempFolder());
  struct stat st {};
  // stat returns -1 because the left-over file is gone, while the folder itself is still there.
  EXPECT_EQ(stat((folder + "left-over").c_str(), &st), -1);
  EXPECT_EQ(stat(folder.c_str(), &st), 0);
}

namespace {

// Points TMPDIR at `temp` (or unsets it) for one test and resolves the folders again after.
class ProgramTemp : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keeps the TMPDIR value, if there is one, for TearDown.
    if (const char* value = std::getenv("TMPDIR")) saved = value;
  }
  void TearDown() override {
    setenv("TMPDIR", saved.c_str(), 1);
    // Resolving again after restoring keeps later tests from seeing this test's temporary folder.
    InitSpecialFolders();
  }
  // Passing nullptr removes TMPDIR. Either way the folders are resolved again, since the temporary
  // folder is chosen only then.
  void UseTemp(const char* temp) {
    if (temp)
      setenv("TMPDIR", temp, 1);
    else
      unsetenv("TMPDIR");
    InitSpecialFolders();
  }
  std::string saved;
};

TEST_F(ProgramTemp, WithoutTmpdirTheFolderIsTheUsersOwn) {
  UseTemp(nullptr);
  // The expected folder is compared against the real path of /tmp, so a /tmp that is a link still
  // matches. The name carries the effective user id.
  char* real = realpath("/tmp", nullptr);
  ASSERT_NE(real, nullptr);
  const std::string expected = std::string(real) + "/BW-" + std::to_string(geteuid()) + "/";
  std::free(real);
  EXPECT_EQ(WideToUtf8(ProgramTempFolder()), expected);
}

TEST_F(ProgramTemp, ASharedTemporaryFolderGetsAPrivateFolderOfOurOwn) {
  const std::string shared = bwtest::MakeTempDir("shared");
  // 01777 makes the folder world-writable with the sticky bit, as a shared temporary folder is,
  // and the folder name then gets the user id.
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  UseTemp(shared.c_str());
  const std::string folder = WideToUtf8(ProgramTempFolder());
  EXPECT_EQ(folder, shared + "/BW-" + std::to_string(geteuid()) + "/");
  WriteFile(shared + "/keep", "not ours to delete");
  ASSERT_TRUE(ResetProgramTempFolder());
  struct stat st {};
  // lstat does not follow links, so a link at that name would fail the S_ISDIR check.
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Emptying keeps the folder (no moment in which someone else could create it) and touches
  // nothing beside it.
  const ino_t inode = st.st_ino;
  WriteFile(folder + "old", "x");
  mkdir((folder + "sub").c_str(), 0700);
  WriteFile(folder + "sub/inner", "x");
  ASSERT_TRUE(ResetProgramTempFolder());
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, inode);
  struct stat gone {};
  EXPECT_NE(lstat((folder + "old").c_str(), &gone), 0);
  EXPECT_NE(lstat((folder + "sub").c_str(), &gone), 0);
  // The file placed beside the program's folder is still there after both resets.
  EXPECT_EQ(lstat((shared + "/keep").c_str(), &gone), 0);
}

// Each case plants something unsuitable at the exact name the program would use. Both
// ResetProgramTempFolder and EnsureProgramTempFolder must then throw runtime_error with a message
// that starts with that folder's path.
TEST_F(ProgramTemp, AFolderPlantedByOthersIsRefused) {
  const std::string shared = bwtest::MakeTempDir("shared");
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const std::string name = shared + "/BW-" + std::to_string(geteuid());
  const std::string elsewhere = bwtest::MakeTempDir("elsewhere");
  WriteFile(elsewhere + "/victim", "must survive");
  const struct {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"writable by others",
       [&] {
         mkdir(name.c_str(), 0777);
         chmod(name.c_str(), 0777);
       }},
      {"a link to another folder", [&] { (void)!symlink(elsewhere.c_str(), name.c_str()); }},
      {"a file", [&] { WriteFile(name, "x"); }},
      {"owned by another user",
       [&] {
         mkdir(name.c_str(), 0700);
         (void)!chown(name.c_str(), 65534, 65534);  // takes effect only when the test runs as root
       }},
  };
  UseTemp(shared.c_str());
  for (const auto& k : cases) {
    // Clears what the previous case planted, so each case meets only its own object.
    std::filesystem::remove_all(name);
    k.plant();
    // Without root the chown fails and the folder stays ours, so that case is skipped.
    if (std::string(k.what) == "owned by another user") {
      struct stat st {};
      if (lstat(name.c_str(), &st) != 0 || st.st_uid == geteuid()) continue;
    }
    EXPECT_THROW(ResetProgramTempFolder(), std::runtime_error) << k.what;
    try {
      EnsureProgramTempFolder();
      ADD_FAILURE() << k.what << ": accepted";
    } catch (const std::runtime_error& e) {
      // rfind from position 0 can only match at the start, so this checks for a prefix.
      EXPECT_EQ(std::string(e.what()).rfind("The temporary folder " + name + " is not safe to use (", 0), 0u) << e.what();
    }
  }
  std::filesystem::remove_all(name);
  struct stat st {};
  // Nothing was deleted through the link: the file in the linked folder still exists.
  EXPECT_EQ(lstat((elsewhere + "/victim").c_str(), &st), 0);
}

// Planted before the folders are resolved (another user was first at the name in the shared
// folder): the user's jobs move to the user's own cache folder instead of all being refused.
TEST_F(ProgramTemp, AFolderPlantedBeforeTheStartLeadsToTheUsersOwnCacheFolder) {
  const std::string shared = bwtest::MakeTempDir("shared");
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const std::string name = shared + "/BW-" + std::to_string(geteuid());
  const std::string elsewhere = bwtest::MakeTempDir("elsewhere");
  // The name continues after "tmp-", so only this prefix is compared.
  const std::string fallback = std::string(std::getenv("XDG_CACHE_HOME")) + "/brimstow/tmp-";
  const struct {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"writable by others", [&] { mkdir(name.c_str(), 0777); chmod(name.c_str(), 0777); }},
      {"a link to another folder", [&] { (void)!symlink(elsewhere.c_str(), name.c_str()); }},
      {"a file", [&] { WriteFile(name, "x"); }},
  };
  for (const auto& k : cases) {
    std::filesystem::remove_all(name);
    k.plant();
    // Resolving after planting matters, because the fallback is chosen when the folders are
    // resolved.
    UseTemp(shared.c_str());
    const std::string folder = WideToUtf8(ProgramTempFolder());
    EXPECT_EQ(folder.rfind(fallback, 0), 0u) << k.what << ": " << folder;
    EXPECT_TRUE(ResetProgramTempFolder()) << k.what;
    struct stat st {};
    ASSERT_EQ(lstat(folder.c_str(), &st), 0) << k.what;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << k.what;
    // The link case must not place anything in the folder the link points to.
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << k.what;
  }
  std::filesystem::remove_all(name);
}

// A temporary folder only the user can reach gets the plain BW name, without the user id.
TEST_F(ProgramTemp, APrivateTemporaryFolderKeepsThePlainName) {
  const std::string own = bwtest::MakeTempDir("own");
  ASSERT_EQ(chmod(own.c_str(), 0700), 0);
  UseTemp(own.c_str());
  EXPECT_EQ(WideToUtf8(ProgramTempFolder()), own + "/BW/");
  EXPECT_TRUE(ResetProgramTempFolder());
}

}  // namespace
