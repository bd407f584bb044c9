/*
 * Tests for the typed registry accessors, which store values by hive, key path and name through
 * the platform registry layer, and for the configuration lookup built on them. WriteRaw bypasses
 * the typed writers to plant a value of any stored type, so the type checks and length rules of
 * the readers can be probed. The cases fix the contract: each reader accepts only its own stored
 * types, a failed read resets its out value to empty, off or zero, value names compare without
 * case, and a damaged hive makes every call fail quietly. The hold_key child role keeps a key open
 * from another process to show where a recursive key delete stops.
 */
#include "core/registry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/config_resource.h"
#include "core/registry_names.h"
#include "tests/fakes/hermetic_env.h"

namespace {

// Short names for the two hives. Every case here works under kAppKey.
constexpr THive kCU = THive::CurrentUser;
constexpr THive kLM = THive::LocalMachine;
const std::string kKey = kAppKey;

// Maps THive onto the platform's hive enum; any hive other than kCU is taken as the machine hive.
bool WriteRaw(THive hive, const std::string& key, const std::string& name, TRegType type, const std::string& data) {
  return platform::RegWriteValue(hive == kCU ? platform::RegHive::CurrentUser : platform::RegHive::LocalMachine,
                                 key, name, type, data);
}

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace

// Holds one key open until told to go.
BWTEST_CHILD_ROLE(hold_key) {
  // Opens the key named by args[0], signals readiness by creating the file args[1], then keeps the
  // handle open until the file args[2] appears. Exit codes 20 and 21 tell the parent whether the
  // open or the wait failed.
  platform::RegKeyHandle handle(platform::RegHive::CurrentUser, args.at(0), false);
  if (!handle.IsOpen()) return 20;
  std::ofstream(args.at(1)) << "x";
  return bwtest::WaitUntil([&] { return FileExists(args.at(2)); }, std::chrono::seconds(60)) ? 0 : 21;
}

TEST(Registry, EachReaderAcceptsOnlyItsOwnType) {
  struct Writer {
    const char* name;
    std::function<bool()> write;
  };
  // Each writer overwrites the same name "v" with the value 1 in a different stored type. The
  // expandable and multi-string rows store raw bytes with their NUL terminators, and the
  // multi-string ends in two.
  const std::vector<Writer> writers = {
      {"text", [] { return WriteText(kCU, kKey, "v", "1"); }},
      {"wide", [] { return WriteWideText(kCU, kKey, "v", u"1"); }},
      {"number", [] { return WriteNumber(kCU, kKey, "v", 1); }},
      {"flag", [] { return WriteFlag(kCU, kKey, "v", 1); }},
      {"date-time", [] { return WriteDateTime(kCU, kKey, "v", 1.0); }},
      {"expandable", [] { return WriteRaw(kCU, kKey, "v", TRegType::kExpandString, std::string("1\0", 2)); }},
      {"multi", [] { return WriteRaw(kCU, kKey, "v", TRegType::kMultiString, std::string("1\0\0", 3)); }},
  };
  // Which reader succeeds after which writer: text, UTF-8 text, wide, number, flag, date-time.
  const std::vector<std::vector<bool>> expected = {
      {true, true, false, false, false, false},   // text
      {false, false, true, false, false, false},  // wide
      {false, false, false, true, true, false},   // number
      {false, false, false, true, true, false},   // flag
      {false, false, false, false, false, true},  // date-time
      {false, false, false, false, false, false}, // expandable
      {false, false, false, false, false, false}, // multi
  };
  for (size_t w = 0; w < writers.size(); ++w) {
    SCOPED_TRACE(writers[w].name);
    ASSERT_TRUE(writers[w].write());
    // The out values start non-empty, so the checks below prove that a failed read clears them
    // rather than leaving them alone.
    std::string text = "stale";
    WideString utf8 = u"stale", wide = u"stale";
    uint32_t number = 77;
    bool flag = true;
    TDateTime stamp = 99;
    // The plain text reader and the UTF-8 reader both accept ordinary text, and the number and
    // flag readers both accept numbers. None of these six accepts the expandable or multi-string
    // types.
    const std::vector<bool> got = {
        ReadText(kCU, kKey, "v", text),       ReadUtf8Text(kCU, kKey, "v", utf8),
        ReadWideText(kCU, kKey, "v", wide),   ReadNumber(kCU, kKey, "v", number),
        ReadFlag(kCU, kKey, "v", flag),       ReadDateTime(kCU, kKey, "v", stamp),
    };
    EXPECT_EQ(got, expected[w]);
    // Failed reads leave their out values empty, off or 0.
    EXPECT_EQ(text, got[0] ? "1" : "");
    EXPECT_EQ(utf8, got[1] ? u"1" : u"");
    EXPECT_EQ(wide, got[2] ? u"1" : u"");
    EXPECT_EQ(number, got[3] ? 1u : 0u);
    // The value written is 1, so a successful ReadFlag gives on; flag therefore equals the success
    // of the read.
    EXPECT_EQ(flag, got[4]);
    EXPECT_EQ(stamp, got[5] ? 1.0 : 0.0);
  }
}

TEST(Registry, ValuesRoundTripExactly) {
  ASSERT_TRUE(WriteText(kCU, kKey, "text", "a=b;c"));
  ASSERT_TRUE(WriteText(kCU, kKey, "empty", ""));
  ASSERT_TRUE(WriteUtf8Text(kCU, kKey, "utf8", u"C:\\D\u00f6k\u20ac\U0001F600"));
  ASSERT_TRUE(WriteWideText(kCU, kKey, "wide", u"Add to \u00c9 backup \U0001F600"));
  ASSERT_TRUE(WriteNumber(kCU, kKey, "number", 0xFFFFFFFFu));
  ASSERT_TRUE(WriteDateTime(kCU, kKey, "stamp", -1.25));
  std::string text;
  WideString wide;
  uint32_t number = 0;
  TDateTime stamp = 0;
  // The value is looked up as "TEXT" though it was written as "text", because value names compare
  // without case.
  EXPECT_TRUE(ReadText(kCU, kKey, "TEXT", text));
  EXPECT_EQ(text, "a=b;c");
  EXPECT_TRUE(ReadText(kCU, kKey, "empty", text));
  EXPECT_EQ(text, "");
  // The UTF-8 writer stores the wide text as ordinary text holding UTF-8 bytes. The same value
  // therefore reads back as wide through ReadUtf8Text and as those bytes through ReadText. The
  // \U0001F600 character, above U+FFFF, survives both ways.
  EXPECT_TRUE(ReadUtf8Text(kCU, kKey, "utf8", wide));
  EXPECT_EQ(wide, u"C:\\D\u00f6k\u20ac\U0001F600");
  EXPECT_TRUE(ReadText(kCU, kKey, "utf8", text));
  EXPECT_EQ(text, "C:\\D\xC3\xB6k\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_TRUE(ReadWideText(kCU, kKey, "wide", wide));
  EXPECT_EQ(wide, u"Add to \u00c9 backup \U0001F600");
  EXPECT_TRUE(ReadNumber(kCU, kKey, "number", number));
  EXPECT_EQ(number, 0xFFFFFFFFu);
  EXPECT_TRUE(ReadDateTime(kCU, kKey, "stamp", stamp));
  EXPECT_EQ(stamp, -1.25);
  // Stored as the system stores them: 8-bit text with its NUL, the double's 8 raw bytes.
  TRegType type{};
  std::string raw;
  ASSERT_TRUE(platform::RegReadValue(platform::RegHive::CurrentUser, kKey, "text", type, raw));
  // The stored text keeps its terminating NUL: six bytes for five characters.
  EXPECT_EQ(raw, std::string("a=b;c\0", 6));
  ASSERT_TRUE(platform::RegReadValue(platform::RegHive::CurrentUser, kKey, "stamp", type, raw));
  EXPECT_EQ(raw, std::string("\0\0\0\0\0\0\xF4\xBF", 8));
}

TEST(Registry, FlagKeepsTheLowByteAndIsOnOnlyForOne) {
  struct Case {
    uint32_t stored;
    bool on;
  } cases[] = {{1, true}, {0, false}, {2, false}, {0x101, false}, {0xFFFFFFFF, false}};
  for (const auto& c : cases) {
    ASSERT_TRUE(WriteNumber(kCU, kKey, "flag", c.stored));
    bool on = !c.on;
    EXPECT_TRUE(ReadFlag(kCU, kKey, "flag", on));
    EXPECT_EQ(on, c.on) << c.stored;
  }
  // The flag written as 0xFF reads back through ReadNumber as the same number 0xFF.
  ASSERT_TRUE(WriteFlag(kCU, kKey, "flag", 0xFF));
  uint32_t number = 0;
  ASSERT_TRUE(ReadNumber(kCU, kKey, "flag", number));
  EXPECT_EQ(number, 0xFFu);
}

TEST(Registry, DateTimeOfAnyOtherLengthReadsAsMissing) {
  // A date-time must be exactly 8 binary bytes, the size of a double. Every other length fails and
  // resets the out value to 0.
  for (size_t length : {0u, 4u, 7u, 9u, 16u}) {
    ASSERT_TRUE(WriteRaw(kCU, kKey, "LAST_BACKUP", TRegType::kBinary, std::string(length, '\x01')));
    TDateTime value = 5;
    EXPECT_FALSE(ReadDateTime(kCU, kKey, "LAST_BACKUP", value)) << length;
    EXPECT_EQ(value, 0.0) << length;
  }
  // A number of the right size is still no date-time.
  ASSERT_TRUE(WriteRaw(kCU, kKey, "n", TRegType::kDword, std::string(8, '\0')));
  TDateTime value = 5;
  EXPECT_FALSE(ReadDateTime(kCU, kKey, "n", value));
}

TEST(Registry, ReadAnyTextStripsTheFinalNulsOfEachTextKind) {
  struct Case {
    const char* name;
    TRegType type;
    std::string stored;
    bool ok;
    std::string text;
  } cases[] = {
      {"string", TRegType::kString, std::string("abc\0", 4), true, "abc"},
      {"expandable", TRegType::kExpandString, std::string("%TEMP%\\x\0", 9), true, "%TEMP%\\x"},
      {"binary with NUL", TRegType::kBinary, std::string("ab\0", 3), true, "ab"},
      {"binary without NUL", TRegType::kBinary, std::string("ab", 2), true, "ab"},
      {"multi", TRegType::kMultiString, std::string("one\0two\0\0", 9), true, std::string("one\0two", 7)},
      {"empty multi", TRegType::kMultiString, std::string("\0", 1), true, ""},
      {"wide", TRegType::kWideString, std::string("h\0\xe9\0\0\0", 6), true, "h\xC3\xA9"},
      {"number", TRegType::kDword, std::string(4, '\0'), false, ""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(WriteRaw(kCU, kKey, c.name, c.type, c.stored));
    TRegType type{};
    std::string text = "stale";
    EXPECT_EQ(ReadAnyText(kCU, kKey, c.name, type, text), c.ok) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
    // The reported type is checked only after a successful read.
    if (c.ok) {
      EXPECT_EQ(type, c.type) << c.name;
    }
  }
  TRegType type{};
  std::string text;
  EXPECT_FALSE(ReadAnyText(kCU, kKey, "missing", type, text));
}

TEST(Registry, ExistsAndDelete) {
  // DeleteValue reports false when there is nothing to delete.
  EXPECT_FALSE(ValueExists(kCU, kKey, "FILE_LIST"));
  EXPECT_FALSE(DeleteValue(kCU, kKey, "FILE_LIST"));
  ASSERT_TRUE(WriteText(kCU, kKey, "FILE_LIST", "/tmp/list"));
  EXPECT_TRUE(ValueExists(kCU, kKey, "file_list"));
  // A value written in the user hive is not visible in the machine hive.
  EXPECT_FALSE(ValueExists(kLM, kKey, "FILE_LIST"));
  EXPECT_TRUE(DeleteValue(kCU, kKey, "FILE_LIST"));
  EXPECT_FALSE(ValueExists(kCU, kKey, "FILE_LIST"));
}

TEST(Registry, DeleteKeyTreeRemovesEverythingBelowOnlyWhenRecursing) {
  ASSERT_TRUE(WriteText(kCU, kKey, "top", "1"));
  ASSERT_TRUE(WriteText(kCU, kKey + "\\Plugins\\FCB", "RestoreDestDir", "x"));
  ASSERT_TRUE(WriteNumber(kCU, kKey + "\\Plugins\\Other\\Deep", "n", 1));
  // Without recursion, a key that has subkeys is not deleted and its own values stay.
  EXPECT_FALSE(DeleteKeyTree(kCU, kKey, false));
  EXPECT_TRUE(ValueExists(kCU, kKey, "top"));
  // A trailing backslash on the key path is accepted. The recursive delete removes the key with
  // all its subkeys but leaves its parent Software.
  EXPECT_TRUE(DeleteKeyTree(kCU, kKey + "\\", true));
  EXPECT_FALSE(platform::RegKeyExists(platform::RegHive::CurrentUser, kKey));
  EXPECT_FALSE(ValueExists(kCU, kKey + "\\Plugins\\FCB", "RestoreDestDir"));
  EXPECT_TRUE(platform::RegKeyExists(platform::RegHive::CurrentUser, "Software"));
  EXPECT_FALSE(DeleteKeyTree(kCU, kKey, true)) << "a missing key cannot be deleted";
}

TEST(Registry, DeleteKeyTreeStopsAtASubkeyOpenElsewhereAndLeavesTheKey) {
  for (const char* sub : {"\\A", "\\B\\Held", "\\C"}) ASSERT_TRUE(WriteText(kCU, kKey + sub, "v", "1"));
  const std::string dir = bwtest::MakeTempDir("hold");
  // The child holds B\Held open; the ready file tells the test that the handle is open before the
  // delete is tried.
  const pid_t child = bwtest::SpawnChild("hold_key", {kKey + "\\B\\Held", dir + "/ready", dir + "/go"});
  ASSERT_TRUE(bwtest::WaitUntil([&] { return FileExists(dir + "/ready"); }));

  EXPECT_FALSE(DeleteKeyTree(kCU, kKey, true));
  // Last subkey first: C went, B stopped the walk at its held child, A was never reached.
  EXPECT_TRUE(platform::RegKeyExists(platform::RegHive::CurrentUser, kKey));
  EXPECT_FALSE(ValueExists(kCU, kKey + "\\C", "v"));
  EXPECT_TRUE(ValueExists(kCU, kKey + "\\B\\Held", "v"));
  EXPECT_TRUE(platform::RegKeyExists(platform::RegHive::CurrentUser, kKey + "\\B"));
  EXPECT_TRUE(ValueExists(kCU, kKey + "\\A", "v"));

  // The go file lets the child close its handle and exit with 0; after that the same delete
  // succeeds.
  std::ofstream(dir + "/go") << "x";
  EXPECT_EQ(bwtest::WaitChild(child), 0);
  EXPECT_TRUE(DeleteKeyTree(kCU, kKey, true));
  EXPECT_FALSE(platform::RegKeyExists(platform::RegHive::CurrentUser, kKey));
}

TEST(Registry, ConfigLookupTakesUserThenMachineThenResourceThenDefault) {
  // With both hives empty, CFG_ID comes from the built-in configuration resource, and the
  // lowercase name finds the same entry.
  EXPECT_EQ(ConfigLookup("CFG_ID", "1"), "106");
  EXPECT_EQ(ConfigLookup("cfg_id", "1"), "106") << "resource names compare like registry names";
  // A name found nowhere falls through to the default passed in.
  EXPECT_EQ(ConfigLookup("NOT_CONFIGURED", "dflt"), "dflt");
  EXPECT_EQ(ConfigLookup("API_GLOBAL_URL", ""), kDeploymentServiceUrl);
  ASSERT_TRUE(WriteText(kLM, kKey, "CFG_ID", "200"));
  // A machine value overrides the resource.
  EXPECT_EQ(ConfigLookup("CFG_ID", "1"), "200");
  ASSERT_TRUE(WriteNumber(kCU, kKey, "CFG_ID", 300));
  EXPECT_EQ(ConfigLookup("CFG_ID", "1"), "200") << "a user value that is no text is skipped";
  ASSERT_TRUE(WriteText(kCU, kKey, "CFG_ID", ""));
  EXPECT_EQ(ConfigLookup("CFG_ID", "1"), "") << "an empty user text is still the user's value";
  ASSERT_TRUE(WriteText(kCU, kKey, "CFG_ID", "300"));
  EXPECT_EQ(ConfigLookup("CFG_ID", "1"), "300");
}

TEST(Registry, ConfigResourceHoldsItsEntriesAsCrLfLines) {
  const std::string& text = ConfigResourceText();
  // The first '\n' sits one place after the first "\r\n", so the first line ends in CR LF and not
  // in a bare LF.
  EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1);
  struct Entry {
    const char* name;
    const char* value;
  } entries[] = {{"CFG_ID", "106"}, {"SHOW_LOGIN", "1"}, {"TRACK_USER", "0"}, {"LARGE_BACKUP_SIZE", "2000"},
                 {"LARGE_BACKUP_UPLOAD_LIMIT", "500"}, {"RENEW_UPLOAD_LIMIT", "75"}, {"SHOWNEWWIZARD", "0"},
                 {"FCB_OFF", "0"}, {"SHOWNEWWIZARD_NOTHANKS", "0"}, {"THANKYOU_SHOW", "0"},
                 {"HOME_URL", kDeploymentServiceUrl}, {"HOMESEC_URL", kDeploymentServiceUrl},
                 {"PHONE_US", kDeploymentPhoneUs}, {"PHONE_NONUS", kDeploymentPhoneNonUs},
                 {"UPGRADESETUP_URL", kDeploymentUpgradeSetupUrl}};
  for (const auto& e : entries) {
    std::string value;
    EXPECT_TRUE(ConfigResourceValue(text, e.name, value)) << e.name;
    EXPECT_EQ(value, e.value) << e.name;
  }
  std::string value;
  // UPLOAD_LIMIT is absent from the resource, which is why the compiled-in UploadLimit survives a
  // load in the settings tests.
  EXPECT_FALSE(ConfigResourceValue(text, "UPLOAD_LIMIT", value));
  // Each line is split at its first '=', so the value may hold further '='. "b=2" names the same
  // entry as "B" but comes later, so it loses.
  EXPECT_TRUE(ConfigResourceValue("A=1\r\nB=x=y\r\nb=2", "B", value));
  EXPECT_EQ(value, "x=y") << "the first line of a name wins and a value may hold '='";
}

TEST(Registry, DamagedHiveFailsEveryAccessorQuietly) {
  // The machine value is written before the damage so the final lookup can show that the machine
  // hive still answers.
  ASSERT_TRUE(WriteText(kLM, kKey, "CFG_ID", "200"));
  const std::string path = platform::RegHivePath(platform::RegHive::CurrentUser);
  ASSERT_TRUE(WriteText(kCU, kKey, "x", "1"));
  unlink((path + "-wal").c_str());
  unlink((path + "-shm").c_str());
  // The -wal and -shm files beside the user hive are removed, and the hive file itself is
  // overwritten with text.
  std::ofstream(path, std::ios::trunc) << "garbage garbage garbage garbage garbage garbage garbage garbage";
  std::string text = "stale";
  WideString wide = u"stale";
  uint32_t number = 7;
  bool flag = true;
  TDateTime stamp = 3;
  TRegType type{};
  EXPECT_FALSE(ReadText(kCU, kKey, "x", text));
  EXPECT_FALSE(ReadWideText(kCU, kKey, "x", wide));
  EXPECT_FALSE(ReadNumber(kCU, kKey, "x", number));
  EXPECT_FALSE(ReadFlag(kCU, kKey, "x", flag));
  EXPECT_FALSE(ReadDateTime(kCU, kKey, "x", stamp));
  EXPECT_FALSE(ReadAnyText(kCU, kKey, "x", type, text));
  EXPECT_TRUE(text.empty());
  EXPECT_TRUE(wide.empty());
  EXPECT_EQ(number, 0u);
  EXPECT_FALSE(flag);
  EXPECT_EQ(stamp, 0.0);
  // Writes and deletes fail as well, and the lookup passes over the broken user hive to the
  // machine value.
  EXPECT_FALSE(WriteText(kCU, kKey, "x", "2"));
  EXPECT_FALSE(DeleteValue(kCU, kKey, "x"));
  EXPECT_FALSE(DeleteKeyTree(kCU, kKey, true));
  EXPECT_EQ(ConfigLookup("CFG_ID", "1"), "200");
}
