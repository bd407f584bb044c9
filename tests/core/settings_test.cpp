/*
 * Tests for TBWSettings and for the functions that load it from the registry and save it back, and
 * for the machine identifier and the upload speed rule built on it. Every case starts from fresh
 * hives through SettingsTest. On load, configuration fields come from the user hive, then the
 * machine hive, then the built-in resource. A missing value, or one of the wrong stored type,
 * leaves its field as it was. SaveSettings writes only the user's choices, to the user hive.
 * Settings() is the one process-wide instance that the argument-less overloads use.
 */
#include "core/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "core/registry.h"
#include "core/registry_names.h"
#include "tests/fakes/hermetic_env.h"

using namespace regname;

namespace {

constexpr THive kCU = THive::CurrentUser;
constexpr THive kLM = THive::LocalMachine;

// True only for a non-empty run of ASCII digits, the form every machine identifier must have.
bool IsDecimal(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Every case starts from empty registry hives and gives the process's environment back as it
// found it, so the cases pass alike alone and run together in one process.
class SettingsTest : public ::testing::Test {
 protected:
  bwtest::ScopedFreshHives hives_;
};

}  // namespace

TEST_F(SettingsTest, CompiledInDefaults) {
  const TBWSettings s;
  EXPECT_FALSE(s.SkipWizard);
  EXPECT_EQ(s.ScheduleTime, 0.5);
  EXPECT_EQ(s.RestoreConflict, 3);
  EXPECT_EQ(s.CfgId, "1");
  // The compiled-in addresses keep placeholders such as %HOMEPAGE% and %LNG% unexpanded.
  EXPECT_EQ(s.HomeUrl, "http://127.0.0.1:8410/");
  EXPECT_EQ(s.HelpUrl, "%HOMEPAGE%/Faqs.aspx?lng=%LNG%");
  EXPECT_EQ(s.AccountUrl, "%HOMESEC%/user/myaccount.aspx?cu=%TOKEN%&lng=%LNG%");
  EXPECT_EQ(s.RenewUploadLimit, 75);
  EXPECT_EQ(s.UploadLimit, 300);
  EXPECT_EQ(s.LargeBackupSize, 2000);
  EXPECT_EQ(s.LargeBackupUploadLimit, 500);
  EXPECT_EQ(s.ShowNewWizard, "0");
}

TEST_F(SettingsTest, FirstLoadGeneratesAndKeepsTheMachineIdAndReadsTheResource) {
  TBWSettings s;
  // The first load finds no identifier under kUid in the machine hive, so it makes one and stores
  // it there. The second load reads the same identifier back.
  LoadSettings(s);
  EXPECT_TRUE(IsDecimal(s.MachineId)) << s.MachineId;
  std::string stored;
  ASSERT_TRUE(ReadText(kLM, kAppKey, kUid, stored));
  EXPECT_EQ(stored, s.MachineId);
  TBWSettings again;
  LoadSettings(again);
  EXPECT_EQ(again.MachineId, s.MachineId);

  // These come from the configuration resource, because neither hive holds them.
  EXPECT_EQ(s.CfgId, "106");
  EXPECT_TRUE(s.ShowLogin);
  EXPECT_FALSE(s.TrackUser);
  EXPECT_EQ(s.SubId, "");
  EXPECT_EQ(s.ApiGlobalUrl, "http://127.0.0.1:8410/");
  EXPECT_EQ(s.UploadLimit, 300) << "not in the resource: the compiled-in value stays";
}

TEST_F(SettingsTest, EmptyOrUnstorableMachineIdIsReplaced) {
  // An empty stored identifier counts as absent and is replaced by a new decimal one.
  ASSERT_TRUE(WriteText(kLM, kAppKey, kUid, ""));
  TBWSettings s;
  LoadSettings(s);
  EXPECT_TRUE(IsDecimal(s.MachineId));
  // Without a writable machine hive every load makes a new identifier.
  const std::string dir = bwtest::MakeTempDir("nolm");
  std::ofstream(dir + "/file") << "x";
  // The environment variable points the machine hive at a path below a regular file, where no hive
  // can be created. The identifier cannot be stored, so each load makes a fresh one.
  const bwtest::ScopedEnv unusable("BRIMSTOW_HKLM", (dir + "/file/hklm.db").c_str());
  TBWSettings a, b;
  LoadSettings(a);
  LoadSettings(b);
  EXPECT_TRUE(IsDecimal(a.MachineId));
  EXPECT_NE(a.MachineId, b.MachineId);
}

TEST_F(SettingsTest, AddressesGetATrailingSlash) {
  // The user hive supplies HOME_URL and the machine hive the other two addresses. The slash is
  // added whichever hive the address comes from, and it is not doubled when already present.
  ASSERT_TRUE(WriteText(kCU, kAppKey, kHomeUrl, "https://backup.example.test"));
  ASSERT_TRUE(WriteText(kLM, kAppKey, kHomeSecUrl, "https://secure.example.test/"));
  ASSERT_TRUE(WriteText(kLM, kAppKey, kApiGlobalUrl, "https://api.example.test/v1"));
  ASSERT_TRUE(WriteText(kCU, kAppKey, kHelpUrl, "https://help.example.test"));
  TBWSettings s;
  LoadSettings(s);
  EXPECT_EQ(s.HomeUrl, "https://backup.example.test/");
  EXPECT_EQ(s.HomeSecUrl, "https://secure.example.test/");
  EXPECT_EQ(s.ApiGlobalUrl, "https://api.example.test/v1/");
  EXPECT_EQ(s.HelpUrl, "https://help.example.test") << "only the three base addresses get one";
}

TEST_F(SettingsTest, UserConfigurationWinsOverMachineAndResource) {
  ASSERT_TRUE(WriteText(kLM, kAppKey, kCfgId, "200"));
  TBWSettings s;
  LoadSettings(s);
  EXPECT_EQ(s.CfgId, "200");
  ASSERT_TRUE(WriteText(kCU, kAppKey, kCfgId, "300"));
  LoadSettings(s);
  // Loading into the same object again picks up the later user value over the machine value.
  EXPECT_EQ(s.CfgId, "300");
  ASSERT_TRUE(WriteText(kLM, kAppKey, kTrackUser, "1"));
  ASSERT_TRUE(WriteText(kCU, kAppKey, kShowLogin, "0"));
  LoadSettings(s);
  // The text "1" reads as on. The machine "1" turns TrackUser on, and the user "0" turns ShowLogin
  // off, overriding the resource values.
  EXPECT_TRUE(s.TrackUser);
  EXPECT_FALSE(s.ShowLogin);
}

TEST_F(SettingsTest, ValuesOfTheWrongTypeOrAbsentLeaveFieldsAlone) {
  TBWSettings s;
  s.ScheduleType = 2;
  s.SkipWizard = true;
  s.LastBackup = 45000.25;
  s.RestoreDestPath = u"/home/me/Restored";
  s.RestoreConflict = 1;
  ASSERT_TRUE(WriteText(kCU, kAppKey, kScheduleType, "1"));          // text instead of a number
  ASSERT_TRUE(WriteNumber(kCU, kAppKey, kSkipWizard, 0));           // number instead of flag text
  ASSERT_TRUE(platform::RegWriteValue(platform::RegHive::CurrentUser, kAppKey, kLastBackup,
                                      platform::RegType::kBinary, std::string(7, '\0')));  // 7-byte date
  ASSERT_TRUE(WriteText(kLM, kAppKey, kRenewUploadLimit, "fast"));  // no number
  ASSERT_TRUE(WriteText(kCU, kAppKey, kLargeBackupSize, "12.5"));   // no whole number
  // Set just before the load, so the unchanged 60 shows that the machine text "fast" is ignored
  // and not applied.
  s.RenewUploadLimit = 60;
  LoadSettings(s);
  EXPECT_EQ(s.ScheduleType, 2);
  EXPECT_TRUE(s.SkipWizard);
  EXPECT_EQ(s.LastBackup, 45000.25);
  EXPECT_EQ(s.RestoreDestPath, u"/home/me/Restored");
  EXPECT_EQ(s.RestoreConflict, 1);
  EXPECT_EQ(s.RenewUploadLimit, 60);
  EXPECT_EQ(s.LargeBackupSize, 2000) << "the resource's text is not consulted when a user value exists";
}

TEST_F(SettingsTest, LoadReadsEachKindOfValue) {
  ASSERT_TRUE(WriteText(kCU, kAppKey, kScheduleEnabled, "1"));
  ASSERT_TRUE(WriteText(kCU, kAppKey, kShowSignup, "yes"));  // anything but "1" is off
  // 0x102 stored as a number gives ScheduleType 2 (the low byte, as the message below notes).
  ASSERT_TRUE(WriteNumber(kCU, kAppKey, kScheduleType, 0x102));
  ASSERT_TRUE(WriteNumber(kCU, kAppKey, kRestoreDest, 1));
  ASSERT_TRUE(WriteText(kCU, kAppKey, kScheduleBattery, "1"));
  ASSERT_TRUE(WriteDateTime(kCU, kAppKey, kScheduleTime, 0.75));
  ASSERT_TRUE(WriteDateTime(kCU, kAppKey, kNextScheduledBackup, 46001.5));
  ASSERT_TRUE(WriteUtf8Text(kCU, kAppKey, kRestoreDestPath, u"/home/me/R\u00e9stored"));
  ASSERT_TRUE(WriteText(kLM, kAppKey, kSubId, "partner-7"));
  ASSERT_TRUE(WriteText(kLM, kAppKey, kLargeBackupUploadLimit, "800"));
  ASSERT_TRUE(WriteText(kCU, kAppKey, kPhoneUs, "+1 555 0142"));
  TBWSettings s;
  // ShowSignup starts on, so the stored "yes" is seen to turn it off.
  s.ShowSignup = true;
  LoadSettings(s);
  EXPECT_TRUE(s.ScheduleEnabled);
  EXPECT_FALSE(s.ShowSignup);
  EXPECT_EQ(s.ScheduleType, 2) << "only the low byte is kept";
  EXPECT_EQ(s.RestoreDest, 1);
  EXPECT_TRUE(s.ScheduleBattery);
  EXPECT_EQ(s.ScheduleTime, 0.75);
  EXPECT_EQ(s.NextScheduledBackup, 46001.5);
  EXPECT_EQ(s.RestoreDestPath, u"/home/me/R\u00e9stored");
  EXPECT_EQ(s.SubId, "partner-7");
  EXPECT_EQ(s.LargeBackupUploadLimit, 800);
  EXPECT_EQ(s.PhoneUs, "+1 555 0142");
}

TEST_F(SettingsTest, LoginIgnoreIsDecimalTextAndZeroWhenNotANumber) {
  struct Case {
    const char* stored;
    uint8_t expected;
  } cases[] = {{"5", 5}, {"abc", 0}, {"", 0}, {"258", 2}};
  for (const auto& c : cases) {
    ASSERT_TRUE(WriteText(kCU, kAppKey, kLoginIgnore, c.stored));
    TBWSettings s;
    s.LoginIgnore = 9;
    LoadSettings(s);
    EXPECT_EQ(s.LoginIgnore, c.expected) << c.stored;
  }
}

TEST_F(SettingsTest, SaveThenLoadRoundTripsTheUsersChoices) {
  TBWSettings saved;
  saved.ShowSignup = true;
  saved.SkipWizard = true;
  saved.LoginIgnore = 1;
  saved.LoginLast = 46000.125;
  saved.ScheduleType = 1;
  saved.ScheduleBattery = true;
  saved.ScheduleInterval = 2;
  saved.ScheduleTime = 0.25;
  saved.RestoreConflict = 0;
  saved.RestoreDest = 1;
  saved.RestoreDestPath = u"/srv/\u00e9t\u00e9";
  saved.ScheduleEnabled = true;  // not the settings' to save
  saved.LastBackup = 46000;      // nor this
  // The checks below show that the save skips ScheduleEnabled, LastBackup and CfgId, and puts
  // nothing into the machine hive.
  SaveSettings(saved);

  TBWSettings loaded;
  LoadSettings(loaded);
  EXPECT_EQ(loaded.ShowSignup, true);
  EXPECT_EQ(loaded.SkipWizard, true);
  EXPECT_EQ(loaded.LoginIgnore, 1);
  EXPECT_EQ(loaded.LoginLast, 46000.125);
  EXPECT_EQ(loaded.ScheduleType, 1);
  EXPECT_EQ(loaded.ScheduleBattery, true);
  EXPECT_EQ(loaded.ScheduleInterval, 2);
  EXPECT_EQ(loaded.ScheduleTime, 0.25);
  EXPECT_EQ(loaded.RestoreConflict, 0);
  EXPECT_EQ(loaded.RestoreDest, 1);
  EXPECT_EQ(loaded.RestoreDestPath, u"/srv/\u00e9t\u00e9");
  EXPECT_FALSE(ValueExists(kCU, kAppKey, kScheduleEnabled));
  EXPECT_FALSE(ValueExists(kCU, kAppKey, kLastBackup));
  EXPECT_FALSE(ValueExists(kCU, kAppKey, kCfgId));
  EXPECT_FALSE(ValueExists(kLM, kAppKey, kShowSignup));

  // The stored forms other programs (the tray) read.
  std::string text;
  uint32_t number = 0;
  // Flags are stored as the text "1", LoginIgnore as decimal text and ScheduleType as a number.
  // These are the forms LoadSettings reads back.
  ASSERT_TRUE(ReadText(kCU, kAppKey, kShowSignup, text));
  EXPECT_EQ(text, "1");
  ASSERT_TRUE(ReadText(kCU, kAppKey, kScheduleBattery, text));
  EXPECT_EQ(text, "1");
  ASSERT_TRUE(ReadText(kCU, kAppKey, kLoginIgnore, text));
  EXPECT_EQ(text, "1");
  ASSERT_TRUE(ReadNumber(kCU, kAppKey, kScheduleType, number));
  EXPECT_EQ(number, 1u);
}

TEST_F(SettingsTest, ProcessWideInstanceIsShared) {
  // Settings() returns the same object on every call, and LoadSettings() and SaveSettings()
  // without an argument work on it.
  Settings().CfgId = "x";
  EXPECT_EQ(&Settings(), &Settings());
  ASSERT_TRUE(WriteText(kCU, kAppKey, kCfgId, "77"));
  LoadSettings();
  EXPECT_EQ(Settings().CfgId, "77");
  Settings().ScheduleType = 2;
  SaveSettings();
  uint32_t number = 0;
  ASSERT_TRUE(ReadNumber(kCU, kAppKey, kScheduleType, number));
  EXPECT_EQ(number, 2u);
}

TEST_F(SettingsTest, MachineIdsAreDecimalAndUnique) {
  std::set<std::string> seen;
  // Two thousand calls in quick succession must give two thousand different decimal texts.
  for (int i = 0; i < 2000; ++i) {
    const std::string id = NewMachineId();
    ASSERT_TRUE(IsDecimal(id)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 2000u);
}

TEST_F(SettingsTest, MachineIdHashIsFixedAndSpreads) {
  // The hash of the empty text is fixed at 1.
  EXPECT_EQ(MachineIdHash(""), 1u);
  EXPECT_EQ(MachineIdHash("0123ABCD1700000000000"), MachineIdHash("0123ABCD1700000000000"));
  // Texts one byte apart land far apart: the table entry of the byte changes the low bits.
  std::set<uint64_t> hashes;
  for (int c = 0; c < 256; ++c) hashes.insert(MachineIdHash(std::string(1, static_cast<char>(c))));
  EXPECT_EQ(hashes.size(), 256u);
  // The identifier is the magnitude of the hash read as signed, never with a sign.
  for (const char* text : {"a", "b", "ABCDEF", "9B2E5C1A0D7F4E3B8A6C5D4E3F2A1B0C46000123456789"}) {
    const uint64_t hash = MachineIdHash(text);
    // When the hash read as int64_t is negative, ~hash + 1 is its two's-complement negation
    // computed unsigned. This also covers the smallest int64_t, whose magnitude 2^63 fits only
    // unsigned.
    const uint64_t magnitude = static_cast<int64_t>(hash) < 0 ? ~hash + 1 : hash;
    EXPECT_EQ(MachineIdText(text), std::to_string(magnitude)) << text;
  }
}

// The speed rule, with `now` fixed so that the window arithmetic is exact.
TEST_F(SettingsTest, UploadSpeedRule) {
  constexpr TDateTime kNow = 46000.5;
  constexpr int64_t kMiB = 1024 * 1024;
  // The rule the table pins down, with each limit multiplied by 1024 / 8. A backup larger than
  // LargeBackupSize MiB (2000 MiB exactly is not larger) gets LargeBackupUploadLimit. A positive
  // account number caps the result, a negative one means no cap, and text that is not a number
  // falls back to UploadLimit. A window younger than 7 days gets RenewUploadLimit until more than
  // 90 % of its size is uploaded, which closes it. The smallest limit that applies wins.
  struct Case {
    const char* what;
    std::string backupSize;     // BACKUP_SIZE, "-" = absent
    double windowAge;           // days since UPLOAD_LIMIT_START; < 0 = absent
    const char* windowSize;     // UPLOAD_LIMIT_SIZE
    const char* uploaded;       // UPLOAD_SIZE
    const char* account;        // the account's speed limit
    int64_t expected;
    bool windowClosed;          // UPLOAD_LIMIT_START deleted and UPLOAD_LIMIT_SIZE "0"
  } cases[] = {
      {"small backup, no limits", "1000", -1, nullptr, nullptr, "0", kUnlimitedUploadSpeed, false},
      {"absent backup size", "-", -1, nullptr, nullptr, "0", kUnlimitedUploadSpeed, false},
      {"exactly the large size", std::to_string(2000 * kMiB), -1, nullptr, nullptr, "0", kUnlimitedUploadSpeed, false},
      {"one byte over", std::to_string(2000 * kMiB + 1), -1, nullptr, nullptr, "0", 500 * 1024 / 8, false},
      {"account limit", "1000", -1, nullptr, nullptr, "300", 300 * 1024 / 8, false},
      {"account limit above the large-backup one", std::to_string(3000 * kMiB), -1, nullptr, nullptr, "900", 500 * 1024 / 8, false},
      {"account text no number: UPLOAD_LIMIT", "1000", -1, nullptr, nullptr, "n/a", 300 * 1024 / 8, false},
      {"negative account limit is none", "1000", -1, nullptr, nullptr, "-5", kUnlimitedUploadSpeed, false},
      {"open window", "1000", 1, "1000", "900", "0", 75 * 1024 / 8, false},
      {"open window with nothing sent yet", "1000", 6.9, nullptr, nullptr, "0", 75 * 1024 / 8, false},
      {"open window, account limit smaller", "1000", 1, "1000", "10", "50", 50 * 1024 / 8, false},
      {"open window, account limit larger", "1000", 1, "1000", "10", "1000", 75 * 1024 / 8, false},
      {"90 % passed closes the window", "1000", 1, "1000", "901", "0", kUnlimitedUploadSpeed, true},
      {"90 % passed, large backup", std::to_string(2001 * kMiB), 2, "1000", "1000", "0", 500 * 1024 / 8, true},
      {"window over after 7 days", "1000", 7, "1000", "10", "0", kUnlimitedUploadSpeed, false},
      {"old window past 90 % is left alone", "1000", 8, "1000", "990", "0", kUnlimitedUploadSpeed, false},
  };
  TBWSettings s;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The four values are cleared before each case so that no window state from the previous case
    // leaks in. A failed delete of an absent value is ignored.
    for (const char* name : {kBackupSize, kUploadLimitStart, kUploadLimitSize, kUploadSize})
      DeleteValue(kCU, kAppKey, name);
    if (c.backupSize != "-") {
      ASSERT_TRUE(WriteText(kCU, kAppKey, kBackupSize, c.backupSize));
    }
    if (c.windowAge >= 0) {
      ASSERT_TRUE(WriteDateTime(kCU, kAppKey, kUploadLimitStart, kNow - c.windowAge));
    }
    if (c.windowSize) {
      ASSERT_TRUE(WriteText(kCU, kAppKey, kUploadLimitSize, c.windowSize));
    }
    if (c.uploaded) {
      ASSERT_TRUE(WriteText(kCU, kAppKey, kUploadSize, c.uploaded));
    }

    // The account limit is passed as text, and how it is parsed is part of the rule. The "0" of
    // most rows means no account cap.
    EXPECT_EQ(UploadSpeedLimit(s, c.account, kNow), c.expected);

    std::string size;
    // Closing a window deletes its start and sets its size to "0". Otherwise the planted values
    // must be left exactly as they were.
    if (c.windowClosed) {
      EXPECT_FALSE(ValueExists(kCU, kAppKey, kUploadLimitStart));
      ASSERT_TRUE(ReadText(kCU, kAppKey, kUploadLimitSize, size));
      EXPECT_EQ(size, "0");
    } else {
      EXPECT_EQ(ValueExists(kCU, kAppKey, kUploadLimitStart), c.windowAge >= 0);
      EXPECT_EQ(ReadText(kCU, kAppKey, kUploadLimitSize, size), c.windowSize != nullptr);
      if (c.windowSize) {
        EXPECT_EQ(size, c.windowSize);
      }
    }
  }
}

TEST_F(SettingsTest, UploadSpeedRuleFollowsTheLoadedConfiguration) {
  // Both limits come from the machine hive and are loaded into the shared Settings(). With a
  // window opened now, the account text "0" gives the renew limit 16 and a non-numeric account
  // text gives UploadLimit 8, each times 1024 / 8.
  ASSERT_TRUE(WriteText(kLM, kAppKey, kRenewUploadLimit, "16"));
  ASSERT_TRUE(WriteText(kLM, kAppKey, kUploadLimit, "8"));
  LoadSettings();
  ASSERT_TRUE(WriteDateTime(kCU, kAppKey, kUploadLimitStart, Now()));
  EXPECT_EQ(UploadSpeedLimit("0"), 16 * 1024 / 8);
  EXPECT_EQ(UploadSpeedLimit("not a number"), 8 * 1024 / 8);
}
