// Destination rules, root re-mapping, the "keep both" name and the checks that keep a stored
// path from leading outside the restore's destination.

#include <gtest/gtest.h>

#include <set>

#include "platform/text.h"
#include "restore/restore_options.h"
#include "restore/restore_paths.h"

namespace {

// A server path is unsafe when any part, the bracketed root included, is "." or ".."; either slash
// separates parts. Dots inside a name, as in a..b.txt, are allowed.
TEST(RestorePaths, UnsafeServerPathsAreRecognised) {
  struct TCase {
    const char16_t* path;
    bool unsafe;
  } cases[] = {
      {u"DOCS[%MYDOCUMENTS%]:\\Work\\a.txt", false},
      {u"CUSTOM[data]:\\x\\y.txt", false},
      {u"CUSTOM[/]:\\etc.txt", false},
      {u"C:\\Users\\a.txt", false},
      {u"a..b.txt", false},
      {u"DOCS[%MYDOCUMENTS%]:\\..\\..\\etc\\passwd", true},
      {u"DOCS[%MYDOCUMENTS%]:\\Work\\..", true},
      {u"CUSTOM[data]:\\x/../../y", true},
      {u"CUSTOM[..]:\\y", true},
      {u"CUSTOM[.]:\\y", true},
      {u"..:\\y", true},
      {u"CUSTOM[data]:\\.\\y", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsUnsafeServerPath(c.path), c.unsafe) << platform::WideToUtf8(c.path);
  // The path is built with + so the embedded NUL stays in it; a literal would end there. A NUL
  // anywhere makes the path unsafe.
  EXPECT_TRUE(IsUnsafeServerPath(WideString(u"CUSTOM[data]:\\a") + u'\0' + u"b"));
}

TEST(RestorePaths, SafeAbsolutePathsAndRoots) {
  // Safe means absolute with no empty, "." or ".." part; a leading // and a trailing slash are
  // both allowed.
  EXPECT_TRUE(IsSafeAbsolutePath(u"/home/u/a.txt"));
  EXPECT_TRUE(IsSafeAbsolutePath(u"//server/share/a"));
  EXPECT_TRUE(IsSafeAbsolutePath(u"/home/u/"));
  EXPECT_FALSE(IsSafeAbsolutePath(u"home/u/a.txt"));
  EXPECT_FALSE(IsSafeAbsolutePath(u""));
  EXPECT_FALSE(IsSafeAbsolutePath(u"/home/../etc/passwd"));
  EXPECT_FALSE(IsSafeAbsolutePath(u"/home/./a"));
  EXPECT_FALSE(IsSafeAbsolutePath(u"/home//a"));

  // The root is the first part, or //server/share for a network path; "/" and relative paths have
  // none.
  EXPECT_EQ(PathRoot(u"/C/Users/a.txt"), u"/C");
  EXPECT_EQ(PathRoot(u"/media"), u"/media");
  EXPECT_EQ(PathRoot(u"//server/share/x/y"), u"//server/share");
  EXPECT_EQ(PathRoot(u"/"), u"");
  EXPECT_EQ(PathRoot(u"rel/a"), u"");
}

TEST(RestorePaths, DriveRemapsReplaceAWholeLeadingRoot) {
  const TDriveRemaps remaps{{u"/E", u"/home/u/old"}, {u"//srv/share", u"/mnt/s"}};
  EXPECT_EQ(ApplyDriveRemaps(u"/E/x/y.txt", remaps), u"/home/u/old/x/y.txt");
  // A remap matches a whole first part only, and letter case counts: /Ex and /e are left as they
  // are.
  EXPECT_EQ(ApplyDriveRemaps(u"/Ex/y.txt", remaps), u"/Ex/y.txt");  // not the root /E
  EXPECT_EQ(ApplyDriveRemaps(u"/e/x.txt", remaps), u"/e/x.txt");    // Linux names differ by case
  EXPECT_EQ(ApplyDriveRemaps(u"//srv/share/d/f", remaps), u"/mnt/s/d/f");
}

// The mode picks the result: kOriginal keeps the local path after remaps, kFolderWithStructure
// appends it below the folder, and kFolderFlat keeps only the file name. An empty or relative
// folder, or a local or plug-in path containing "..", gives an empty result.
TEST(RestorePaths, DestinationByRule) {
  const TDriveRemaps remaps{{u"/E", u"/data/old"}};
  struct TCase {
    const char16_t* local;
    const char16_t* pluginDest;
    bool hasPlugin;
    uint8_t mode;
    const char16_t* folder;
    const char16_t* expected;
  } cases[] = {
      {u"/home/u/a.txt", u"", false, restore_dest::kOriginal, u"/r", u"/home/u/a.txt"},
      {u"/E/x/y.txt", u"", false, restore_dest::kOriginal, u"", u"/data/old/x/y.txt"},
      {u"/home/u/a.txt", u"", false, restore_dest::kFolderWithStructure, u"/r", u"/r/home/u/a.txt"},
      {u"/home/u/a.txt", u"", false, restore_dest::kFolderWithStructure, u"/r/", u"/r/home/u/a.txt"},
      {u"/C/Users/a.txt", u"", false, restore_dest::kFolderWithStructure, u"/r", u"/r/C/Users/a.txt"},
      {u"/home/u/a.txt", u"", false, restore_dest::kFolderFlat, u"/r", u"/r/a.txt"},
      // A plug-in's destination wins; without one the local path stays, whatever the rule.
      {u"/home/u/p.jpg", u"/pics/p.jpg", true, restore_dest::kFolderFlat, u"/r", u"/pics/p.jpg"},
      {u"/home/u/p.jpg", u"", true, restore_dest::kFolderFlat, u"/r", u"/home/u/p.jpg"},
      // No usable destination.
      {u"/home/u/a.txt", u"", false, restore_dest::kFolderWithStructure, u"", u""},
      {u"/home/u/a.txt", u"", false, restore_dest::kFolderFlat, u"relative", u""},
      {u"/home/../a.txt", u"", false, restore_dest::kOriginal, u"", u""},
      {u"/home/u/p.jpg", u"/pics/../../etc/p", true, restore_dest::kOriginal, u"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RestoreDestination(c.local, c.pluginDest, c.hasPlugin, c.mode, c.folder, remaps),
              c.expected);
  }
}

TEST(RestorePaths, AlternativeNameTakesTheSmallestFreeNumber) {
  std::set<WideString> present;
  auto exists = [&](const WideString& p) { return present.count(p) != 0; };
  // Numbering starts at 0 and takes the smallest number that `exists` does not report; the number
  // goes before the last extension only.
  EXPECT_EQ(AlternativeName(u"/d/a.txt", exists), u"/d/a(0).txt");
  present.insert(u"/d/a(0).txt");
  EXPECT_EQ(AlternativeName(u"/d/a.txt", exists), u"/d/a(1).txt");
  EXPECT_EQ(AlternativeName(u"/d/archive.tar.gz", exists), u"/d/archive.tar(0).gz");
  // A name whose only dot is its first character has no extension, so the number goes at the end.
  EXPECT_EQ(AlternativeName(u"/d/.profile", exists), u"/d/.profile(0)");
  EXPECT_EQ(AlternativeName(u"/d/noext", exists), u"/d/noext(0)");
}

TEST(RestorePaths, OriginalFolderOfAStructuredRestore) {
  // The restore folder may end in a slash or not, but it must match whole parts, so /rx is not
  // under /r; when nothing is left after it, the result is empty.
  EXPECT_EQ(OriginalFolderOf(u"/r/home/u/", u"/r"), u"/home/u/");
  EXPECT_EQ(OriginalFolderOf(u"/r/home/u/", u"/r/"), u"/home/u/");
  EXPECT_EQ(OriginalFolderOf(u"/rx/home/", u"/r"), u"");
  EXPECT_EQ(OriginalFolderOf(u"/r/", u"/r"), u"");
}

}  // namespace
