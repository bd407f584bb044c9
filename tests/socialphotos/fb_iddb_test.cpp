/*
 * Tests the map that pairs photo ids with the ids of their restored copies, and the plain text
 * search for a string field in JSON that it relies on. The map is filled by RecordRestored,
 * queried through LookupRestored and OriginalFileName, and kept in a file through Load and Save.
 * The tests check both the map's contents and the exact bytes of its file.
 */
#include "socialphotos/fb_iddb.h"

#include <gtest/gtest.h>

#include <string>

#include "core/files.h"
#include "core/folders.h"

namespace {

using platform::Utf8ToWide;

// JsonTextField finds only string members and decodes their escapes. A number, or a name that is
// absent, gives an empty value.
TEST(FbJsonTextField, FoundByPlainSearch) {
  struct Case {
    const char* json;
    const char16_t* name;
    const char16_t* value;
  } cases[] = {
      {"{\"id\":\"987\",\"name\":\"Summer\",\"updated_time\":\"t\"}", u"id", u"987"},
      {"{\"id\":\"987\",\"name\":\"Summer\",\"updated_time\":\"t\"}", u"name", u"Summer"},
      {"{\"id\":\"987\",\"name\":\"Summer\"}", u"name", u"Summer"},  // the last member
      {"{\"id\":\"1\",\"name\":\"Caf\\u00e9 \\\"x\\\"\",\"a\":\"b\"}", u"name", u"Café \"x\""},
      {"{\"id\":987}", u"id", u""},  // not a string
      {"{\"name\":\"a\"}", u"id", u""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(JsonTextField(Utf8ToWide(c.json), c.name), c.value) << c.json;
}

TEST(FbIdMap, RecordsLooksUpAndRenamesRestoredCopies) {
  TIDTransDB map;
  const WideString photo = u"{\"id\":\"1234\",\"updated_time\":\"t1\"}";
  EXPECT_EQ(map.LookupRestored(photo), u"");
  map.RecordRestored(photo, u"5678", u"{\"id\":\"5678\",\"updated_time\":\"t2\"}");
  map.RecordRestored(u"{\"id\":\"77\",\"x\":\"y\"}", u"88", u"{\"id\":\"88\",\"a\":\"b\"}");
  EXPECT_EQ(map.LookupRestored(photo), u"{\"id\":\"5678\",\"updated_time\":\"t2\"}");
  // Restored again: the older pair goes.
  map.RecordRestored(photo, u"9999", u"{\"id\":\"9999\",\"updated_time\":\"t3\"}");
  // Recording the same original again replaced its earlier pair instead of adding one. Each pair
  // takes two lines: original=copy id, then the copy's JSON.
  EXPECT_EQ(map.Lines(), (std::vector<WideString>{u"77=88", u"{\"id\":\"88\",\"a\":\"b\"}",
                                                  u"1234=9999",
                                                  u"{\"id\":\"9999\",\"updated_time\":\"t3\"}"}));
  // Nothing recorded without both ids and the new JSON.
  map.RecordRestored(u"{}", u"1", u"{\"id\":\"1\"}");
  map.RecordRestored(photo, u"", u"{}");
  EXPECT_EQ(map.Lines().size(), 4u);

  // A copy's file name maps back to its original id and keeps its extension. Names of replaced
  // copies, or of originals, come back unchanged.
  EXPECT_EQ(map.OriginalFileName(u"9999.jpg"), u"1234.jpg");
  EXPECT_EQ(map.OriginalFileName(u"5678.jpg"), u"5678.jpg");
  EXPECT_EQ(map.OriginalFileName(u"1234.jpg"), u"1234.jpg");
}

TEST(FbIdMap, FileRoundTripAndNoOverwriteOfAnUnreadMap) {
  const std::string path = DataFolder() + kFcbIdMapFileName;
  TIDTransDB map;
  // Loading a file that does not exist still succeeds and leaves the map empty.
  ASSERT_TRUE(map.Load(path));  // no file yet
  map.RecordRestored(u"{\"id\":\"1\",\"name\":\"Léto\"}", u"2", u"{\"id\":\"2\",\"name\":\"Léto\"}");
  ASSERT_TRUE(map.Save(path));
  std::string bytes;
  ASSERT_TRUE(ReadWholeFile(path, bytes));
  // The saved file starts with a two-byte mark followed by UTF-16 text, and each line ends in a CR
  // LF pair, as the last four bytes show.
  EXPECT_EQ(bytes.substr(0, 8), std::string("\xFF\xFE" "1\0=\0", 6) + std::string("2\0", 2));
  EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string("\r\0\n\0", 4));

  TIDTransDB again;
  ASSERT_TRUE(again.Load(path));
  EXPECT_EQ(again.Lines(), map.Lines());
  EXPECT_EQ(again.OriginalFileName(u"2.jpg"), u"1.jpg");

  // A map that was only read, or never read, leaves the file as it is.
  ASSERT_TRUE(again.Save(path));
  TIDTransDB never;
  ASSERT_TRUE(never.Save(path));
  std::string after;
  ASSERT_TRUE(ReadWholeFile(path, after));
  EXPECT_EQ(after, bytes);

  // A pair whose id is not an object id never names a file.
  TIDTransDB hostile;
  hostile.RecordRestored(u"{\"id\":\"../x\"}", u"5", u"{\"id\":\"5\"}");
  EXPECT_EQ(hostile.OriginalFileName(u"5.jpg"), u"5.jpg");
}

}  // namespace
