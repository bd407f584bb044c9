#include "socialphotos/fb_plugin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/files.h"
#include "core/folders.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "platform/file_info.h"
#include "selection/path_macros.h"
#include "socialphotos/fb_auth_store.h"
#include "tests/fakes/fake_photo_service.h"
#include "tests/fakes/hermetic_env.h"
#include "tests/fakes/test_files.h"


namespace {

using bwtest::TFakePhotoService;
using platform::Utf8ToWide;
using platform::WideToUtf8;

// What the host's progress callback saw, and what it answers.
std::vector<std::pair<uint32_t, uint32_t>> gProgress;
int gCancelAfter = -1;  // calls before the host asks to stop; -1: never

int32_t RecordProgress(uint32_t done, uint32_t total, int32_t* cancel) {
  gProgress.emplace_back(done, total);
  *cancel = (gCancelAfter >= 0 && static_cast<int>(gProgress.size()) > gCancelAfter)
                ? BW_PLUGIN_CANCEL
                : BW_PLUGIN_CONTINUE;
  return 0;
}

class FbPlugin : public ::testing::Test {
 protected:
  FbPlugin() {
    gProgress.clear();
    gCancelAfter = -1;
    // The cases of one run share the data folder: no ID map and no kept photos from an earlier
    // case (whose fake handed out the same ids).
    ForceDelete(DataFolder() + kFcbIdMapFileName);
    std::string kept = DataFolder() + kFcbKeptPhotosFolder;
    kept.pop_back();  // the folder itself, without its final '/'
    DeleteTree(kept, false);
  }

  std::unique_ptr<TFcbObj> Make(int32_t mode, WideString work = WideString()) {
    if (work.empty()) work = SpecialFolder(kMacroFacebook) + u"/";
    return std::make_unique<TFcbObj>(
        nullptr, mode, TFBEndpoints{fake.GraphBase(), fake.RestBase(), fake.WebBase()}, work,
        DataFolder());
  }

  static std::string U8(const WideString& text) { return WideToUtf8(text); }
  static WideString BufferText(const char16_t* buffer) { return WideString(buffer); }

  bwtest::ScopedFreshHives hives;
  TFakePhotoService fake;
};

TEST_F(FbPlugin, BacksUpEveryPhotoIntoItsAlbumFolder) {
  const std::string summer = fake.AddAlbum("Summer", "sand");
  fake.AddAlbum("Empty");
  const std::string winter = fake.AddAlbum("Winter/Snow");
  const std::string p1 = fake.AddPhoto(summer, "Us", {{"7", "Ann", "12.5", "40"}});
  const std::string p2 = fake.AddPhoto(summer, "");
  const std::string p3 = fake.AddPhoto(winter, "Ski");

  // Left over from an earlier run: the work folder starts empty.
  const std::string work = U8(SpecialFolder(kMacroFacebook));
  bwtest::WriteFile(work + "/Old_1/1.jpg", "old");

  auto fcb = Make(BW_PLUGIN_MODE_BACKUP);
  char16_t buffer[BW_PLUGIN_PATH_UNITS] = {};
  ASSERT_EQ(fcb->Init(buffer), BW_PLUGIN_OK);
  EXPECT_EQ(U8(BufferText(buffer)), DataFolder() + "fcbiddb.bwdat");
  EXPECT_FALSE(bwtest::PathExists(work));
  EXPECT_FALSE(LoadAuthUrl().empty());

  int64_t size = 0;
  int32_t count = 0;
  ASSERT_EQ(fcb->GetFilesInfo(&size, &count), BW_PLUGIN_OK);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(size, 3 * static_cast<int64_t>(TFakePhotoService::SmallJpeg().size()));

  const std::vector<std::string> expected = {work + "/Summer_" + summer + "/" + p1 + ".jpg",
                                             work + "/Summer_" + summer + "/" + p2 + ".jpg",
                                             work + "/Winter_Snow_" + winter + "/" + p3 + ".jpg"};
  std::vector<std::string> handed;
  for (int i = 0;; ++i) {
    gProgress.clear();
    const int32_t result = fcb->BackupFile(i == 0, buffer, RecordProgress);
    ASSERT_FALSE(gProgress.empty());
    EXPECT_EQ(gProgress.back().first, gProgress.back().second);  // every item ends complete
    if (result == BW_PLUGIN_NO_MORE_ITEMS) {
      EXPECT_EQ(gProgress, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 1}}));
      break;
    }
    ASSERT_EQ(result, BW_PLUGIN_OK);
    handed.push_back(U8(BufferText(buffer)));
    const std::string bytes = bwtest::ReadFile(handed.back());
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xD8");
    // The comment: the album's JSON text and the photo's, each on its line.
    const std::string id = std::filesystem::path(handed.back()).stem().string();
    std::string albumJson, photoJson;
    EXPECT_TRUE(FcbReadPhotoComment(handed.back(), albumJson, photoJson));
    EXPECT_EQ(photoJson.rfind("{\"id\":\"" + id + "\"", 0), 0u) << photoJson;
    EXPECT_NE(albumJson.find(id == p3 ? "\"name\":\"Winter\\/Snow\"" : "\"name\":\"Summer\""),
              std::string::npos) << albumJson;
  }
  // A host asking again after the end still gets the end.
  EXPECT_EQ(fcb->BackupFile(false, buffer, nullptr), BW_PLUGIN_NO_MORE_ITEMS);
  EXPECT_EQ(handed, expected);
  fcb->BackupClose();
  EXPECT_FALSE(bwtest::PathExists(work));
}

TEST_F(FbPlugin, AnEmptyAccountHasNothingToBackUp) {
  auto fcb = Make(BW_PLUGIN_MODE_BACKUP);
  ASSERT_EQ(fcb->Init(nullptr), BW_PLUGIN_OK);
  int64_t size = -5;
  int32_t count = -5;
  EXPECT_EQ(fcb->GetFilesInfo(&size, &count), BW_PLUGIN_OK);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(count, 0);
  char16_t buffer[BW_PLUGIN_PATH_UNITS] = {};
  EXPECT_EQ(fcb->BackupFile(true, buffer, RecordProgress), BW_PLUGIN_FAILED);
  EXPECT_EQ(gProgress, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 1}}));
}

TEST_F(FbPlugin, AFailedDownloadIsThatItemsErrorAndAStopEndsTheLibrary) {
  const std::string album = fake.AddAlbum("A");
  const std::string kept = fake.AddPhoto(album, "kept");
  const std::string gone = fake.AddPhoto(album, "gone");
  fake.AddPhoto(album, "stopped");
  auto fcb = Make(BW_PLUGIN_MODE_BACKUP);
  ASSERT_EQ(fcb->Init(nullptr), BW_PLUGIN_OK);
  char16_t buffer[BW_PLUGIN_PATH_UNITS] = {};
  EXPECT_EQ(fcb->BackupFile(true, buffer, RecordProgress), BW_PLUGIN_OK);
  EXPECT_NE(U8(BufferText(buffer)).find(kept + ".jpg"), std::string::npos);
  fake.DeleteObject(gone);  // listed, then deleted before its download
  EXPECT_EQ(fcb->BackupFile(false, buffer, RecordProgress), BW_PLUGIN_ITEM_FAILED);
  EXPECT_NE(U8(BufferText(buffer)).find(gone + ".jpg"), std::string::npos);
  // The host stops: the transfer ends, the library stops, the progress still completes.
  gProgress.clear();
  gCancelAfter = 0;
  EXPECT_EQ(fcb->BackupFile(false, buffer, RecordProgress), BW_PLUGIN_FAILED);
  ASSERT_FALSE(gProgress.empty());
  EXPECT_EQ(gProgress.back().first, gProgress.back().second);
  EXPECT_EQ(fcb->BackupFile(false, buffer, RecordProgress), BW_PLUGIN_NO_MORE_ITEMS);
}

TEST_F(FbPlugin, AlbumFolderNamesKeepRoomForTheFileName) {
  struct Case {
    size_t workLength;
    std::u16string name;
    std::u16string id;
    std::u16string expected;
  } cases[] = {
      {20, u"Summer", u"987", u"Summer_987"},
      {20, u"a/b\\c", u"1", u"a_b_c_1"},
      // 100 + 240 + 1 + 3 + 25 = 369: the name loses its last 109 characters.
      {100, std::u16string(240, u'x'), u"987", std::u16string(131, u'x') + u"_987"},
      // Exactly 260 fits as it is.
      {100, std::u16string(131, u'y'), u"987", std::u16string(131, u'y') + u"_987"},
      // Not even an empty name fits: the id alone.
      {240, u"Summer", u"987", u"987"},
  };
  for (const Case& c : cases) {
    WideString work(c.workLength - 1, u'w');
    work = u"/" + work.substr(1) + u"/";
    auto fcb = Make(BW_PLUGIN_MODE_STARTUP, work);
    EXPECT_EQ(fcb->AlbumFolderName(c.id, c.name), c.expected) << U8(c.name);
  }
}

TEST_F(FbPlugin, ARestoredCopyBacksUpUnderItsOriginalId) {
  const std::string album = fake.AddAlbum("Summer");
  const std::string copy = fake.AddPhoto(album, "Us");
  TIDTransDB map;
  map.RecordRestored(u"{\"id\":\"1234\",\"updated_time\":\"t\"}", Utf8ToWide(copy),
                     Utf8ToWide("{\"id\":\"" + copy + "\"}"));
  ASSERT_TRUE(map.Save(DataFolder() + kFcbIdMapFileName));
  auto fcb = Make(BW_PLUGIN_MODE_BACKUP);
  ASSERT_EQ(fcb->Init(nullptr), BW_PLUGIN_OK);
  char16_t buffer[BW_PLUGIN_PATH_UNITS] = {};
  ASSERT_EQ(fcb->BackupFile(true, buffer, nullptr), BW_PLUGIN_OK);
  EXPECT_EQ(U8(BufferText(buffer)),
            U8(SpecialFolder(kMacroFacebook)) + "/Summer_" + album + "/1234.jpg");
}

TEST_F(FbPlugin, LoginIsKeptRenewedAndRefused) {
  {
    auto fcb = Make(BW_PLUGIN_MODE_BACKUP);
    ASSERT_EQ(fcb->Init(nullptr), BW_PLUGIN_OK);
  }
  EXPECT_EQ(fake.LoginCount(), 1);
  const std::string first = LoadAuthUrl();
  {
    auto fcb = Make(BW_PLUGIN_MODE_RESTORE);
    ASSERT_EQ(fcb->Init(nullptr), BW_PLUGIN_OK);  // the kept login serves
  }
  EXPECT_EQ(fake.LoginCount(), 1);
  fake.ExpireToken();
  {
    auto fcb = Make(BW_PLUGIN_MODE_BACKUP);
    ASSERT_EQ(fcb->Init(nullptr), BW_PLUGIN_OK);  // the expired one is replaced
  }
  EXPECT_EQ(fake.LoginCount(), 2);
  EXPECT_NE(LoadAuthUrl(), first);
  {
    // The token expires during a run: the listing logs in again and goes on.
    fake.AddAlbum("A");
    auto fcb = Make(BW_PLUGIN_MODE_BACKUP);
    ASSERT_EQ(fcb->Init(nullptr), BW_PLUGIN_OK);
    fake.ExpireToken();
    EXPECT_TRUE(fcb->ListAll());
    EXPECT_EQ(fcb->AlbumList().size(), 1u);
  }
  EXPECT_EQ(fake.LoginCount(), 3);

  // The service stops accepting the login: the user is asked, agrees, the new login fails too,
  // and the login that was kept is written back.
  auto fcb = Make(BW_PLUGIN_MODE_BACKUP);
  ASSERT_EQ(fcb->Init(nullptr), BW_PLUGIN_OK);
  const std::string kept = LoadAuthUrl();
  int asked = 0;
  fcb->Windows.AskYesNo = [&](const WideString& title, const WideString& text) {
    ++asked;
    EXPECT_EQ(title, u"Request for permission");
    EXPECT_NE(text.find(u"permission to access your Facebook account"), WideString::npos);
    return true;
  };
  fake.SetRejectAllTokens(true);
  EXPECT_FALSE(fcb->ListAll());
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(LoadAuthUrl(), kept);

  // A refused login: no plug-in object, nothing kept.
  ClearAuthUrl();
  fake.SetRejectAllTokens(false);
  fake.SetDenyLogin(true);
  auto refused = Make(BW_PLUGIN_MODE_BACKUP);
  EXPECT_EQ(refused->Init(nullptr), BW_PLUGIN_FAILED);
  EXPECT_EQ(LoadAuthUrl(), "");
  auto startup = Make(BW_PLUGIN_MODE_STARTUP);
  EXPECT_EQ(startup->Init(nullptr), BW_PLUGIN_OK);  // the start-up query does not log in
  int64_t size = 0;
  int32_t count = 0;
  EXPECT_EQ(startup->Start(&size, &count), BW_PLUGIN_FAILED);
  EXPECT_EQ(size, -1);
  EXPECT_EQ(count, -1);
}

// Every photo file one backup run hands over, in order (the work folder is emptied at the end).
std::vector<std::string> BackUpAll(TFcbObj& fcb) {
  std::vector<std::string> handed;
  char16_t buffer[BW_PLUGIN_PATH_UNITS] = {};
  for (int32_t r = fcb.BackupFile(true, buffer, nullptr); r != BW_PLUGIN_NO_MORE_ITEMS;
       r = fcb.BackupFile(false, buffer, nullptr)) {
    EXPECT_EQ(r, BW_PLUGIN_OK) << WideToUtf8(WideString(buffer));
    if (r == BW_PLUGIN_FAILED) break;
    handed.push_back(WideToUtf8(WideString(buffer)));
  }
  return handed;
}

TEST_F(FbPlugin, ATokenThatExpiresDuringARunIsReplacedByANewLogin) {
  // Three albums of two photos: after the login a backup lists four times (albums, then each
  // album's photos) to count, and four times again to hand the files over.
  for (const char* name : {"A", "B", "C"}) {
    const std::string album = fake.AddAlbum(name);
    fake.AddPhoto(album, "1");
    fake.AddPhoto(album, "2");
  }
  for (const int calls : {2, 3, 5}) {
    SCOPED_TRACE("token ends after call " + std::to_string(calls));
    ClearAuthUrl();
    const int logins = fake.LoginCount();
    auto fcb = Make(BW_PLUGIN_MODE_BACKUP);
    ASSERT_EQ(fcb->Init(nullptr), BW_PLUGIN_OK);
    fake.ExpireTokenAfter(calls);
    int64_t size = 0;
    int32_t count = 0;
    EXPECT_EQ(fcb->GetFilesInfo(&size, &count), BW_PLUGIN_OK);
    EXPECT_EQ(count, 6);
    EXPECT_EQ(BackUpAll(*fcb).size(), 6u);
    fcb->BackupClose();
    // Init's login and one more after the token ended; the new login is the kept one now.
    EXPECT_EQ(fake.LoginCount(), logins + 2);
    EXPECT_NE(LoadAuthUrl().find(fake.CurrentToken()), std::string::npos);
  }
  for (const auto& call : fake.Calls()) {
    const auto token = call.Params.find("access_token");
    EXPECT_TRUE(token == call.Params.end() || token->second != "invalid") << call.Path;
  }
}

TEST_F(FbPlugin, AnUnchangedPhotoIsNotDownloadedAgainAndMakesTheSameFile) {
  const std::string album = fake.AddAlbum("Summer");
  const std::string same = fake.AddPhoto(album, "Us");
  const std::string edited = fake.AddPhoto(album, "Sea");
  const std::string gone = fake.AddPhoto(album, "Sand");
  // One backup run: a digest of what each handed file holds and its last-write time, by photo
  // id.
  using TFiles = std::map<std::string, std::pair<size_t, TFileTime>>;
  const auto run = [&] {
    TFiles files;
    auto fcb = Make(BW_PLUGIN_MODE_BACKUP);
    EXPECT_EQ(fcb->Init(nullptr), BW_PLUGIN_OK);
    int64_t size = 0;
    int32_t count = 0;
    EXPECT_EQ(fcb->GetFilesInfo(&size, &count), BW_PLUGIN_OK);
    int64_t bytes = 0;  // what the service holds, whether announced or taken from a kept copy
    for (const auto& photo : fake.Photos()) bytes += static_cast<int64_t>(photo.Jpeg.size());
    EXPECT_EQ(size, bytes);
    for (const std::string& path : BackUpAll(*fcb)) {
      platform::TFileInfo info;
      EXPECT_TRUE(platform::GetFileInfo(path, info));
      files[std::filesystem::path(path).stem().string()] = {
          std::hash<std::string>()(bwtest::ReadFile(path)), info.lastWriteTime};
    }
    fcb->BackupClose();
    return files;
  };
  const auto downloads = [&] {
    size_t n = 0;
    for (const auto& call : fake.Calls()) n += call.Base == "files" && call.Method == "GET";
    return n;
  };

  const TFiles first = run();
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(downloads(), 3u);
  // A file's time is its photo's update time on the service.
  TFileTime updated = 0;
  ASSERT_TRUE(FcbPhotoTime(Utf8ToWide(fake.Photo(same).UpdatedTime), updated));
  EXPECT_EQ(first.at(same).second, updated);

  // Nothing changed: nothing is fetched, and every file is the same again, bytes and time.
  EXPECT_EQ(run(), first);
  EXPECT_EQ(downloads(), 3u);

  // One photo edited, one deleted on the service: only the edited one travels.
  fake.ChangePhoto(edited, "Sea at night");
  fake.DeleteObject(gone);
  const TFiles third = run();
  EXPECT_EQ(downloads(), 4u);
  ASSERT_EQ(third.size(), 2u);
  EXPECT_EQ(third.at(same), first.at(same));
  EXPECT_NE(third.at(edited).first, first.at(edited).first);
  EXPECT_GT(third.at(edited).second, first.at(edited).second);
  // The deleted photo's kept copy went with it.
  const std::string kept = DataFolder() + kFcbKeptPhotosFolder;
  EXPECT_TRUE(FileExists(kept + same + ".jpg"));
  EXPECT_FALSE(FileExists(kept + gone + ".jpg"));
}

TEST(FbPhotoTime, ReadsTheServicesTimesWithTheirZone) {
  const TFileTime march4 = kUnixEpochTicks + 1330837560LL * kTicksPerSecond;  // 05:06 UTC
  const struct {
    const char16_t* text;
    bool ok;
    TFileTime time;
  } cases[] = {
      {u"2012-03-04T05:06:00+0000", true, march4},
      {u"2012-03-04T05:06:00Z", true, march4},
      {u"2012-03-04T06:06:00+0100", true, march4},
      {u"2012-03-04T00:06:00-05:00", true, march4},
      {u"1970-01-01T00:00:00+0000", true, kUnixEpochTicks},
      {u"2012-03-04 05:06:00+0000", false, 0},
      {u"2012-13-04T05:06:00+0000", false, 0},
      {u"2012-03-04T05:06:00+01", false, 0},
      {u"2012-03-04T05:06:00", false, 0},
      {u"", false, 0},
  };
  for (const auto& c : cases) {
    TFileTime time = 0;
    EXPECT_EQ(FcbPhotoTime(c.text, time), c.ok) << WideToUtf8(c.text);
    if (c.ok) {
      EXPECT_EQ(time, c.time) << WideToUtf8(c.text);
    }
  }
}

TEST_F(FbPlugin, RestoreDestinationOfAnItem) {
  auto fcb = Make(BW_PLUGIN_MODE_RESTORE);
  struct Case {
    uint32_t toAccount;
    const char* folder;
    const char16_t* item;
    int32_t result;
    const char16_t* dest;
  } cases[] = {
      {1, "/home/u/Pics", u"/tmp/BW/FCB_Pics/Summer_987/1234.jpg", -1, u""},
      {0, "", u"/tmp/BW/FCB_Pics/Summer_987/1234.jpg", -1, u""},
      {0, "/home/u/Pics", u"/tmp/BW/FCB_Pics/Summer_987/1234.jpg", 0,
       u"/home/u/Pics/Summer_987/1234.jpg"},
      {0, "/home/u/Pics/", u"/tmp/BW/FCB_Pics/Summer_987/1234.jpg", 0,
       u"/home/u/Pics/Summer_987/1234.jpg"},
      {0, "/home/u/Pics", u"/home/u/.local/share/Brimstow/fcbiddb.bwdat", 0, u""},
      {0, "/home/u/Pics", u"/tmp/BW/FCB_Pics/../../etc/x.jpg", 0, u""},
      {0, "/home/u/Pics", u"/tmp/BW/FCB_Pics/A_1/..", 0, u""},
      {0, "/home/u/Pics", u"/tmp/BW/FCB_Pics/ab", 0, u"/home/u/Pics/ab"},
      {0, "/home/u/Pics", u"/tmp/BW/FCB_Pics/..x_1/y..jpg", 0, u"/home/u/Pics/..x_1/y..jpg"},
  };
  for (const Case& c : cases) {
    WriteNumber(THive::CurrentUser, regname::kPluginFcbKey, regname::kRestoreToFbAccount,
                c.toAccount);
    WriteText(THive::CurrentUser, regname::kPluginFcbKey, regname::kRestoreDestDir, c.folder);
    auto plugin = Make(BW_PLUGIN_MODE_RESTORE);
    char16_t buffer[BW_PLUGIN_PATH_UNITS] = {u'x', 0};
    EXPECT_EQ(plugin->GetRestoreFileInfo(c.item, buffer), c.result) << U8(c.item);
    EXPECT_EQ(BufferText(buffer), c.dest) << U8(c.item);
  }
}

// Backs up every photo of the account and keeps the files outside the work folder (a restore
// clears it), as the host would have them after restoring them to their place.
std::vector<std::string> BackedUpFiles(TFcbObj& fcb) {
  std::vector<std::string> files;
  const std::string keep = bwtest::MakeTempDir("backed-up");
  char16_t buffer[BW_PLUGIN_PATH_UNITS] = {};
  for (int32_t r = fcb.BackupFile(true, buffer, nullptr); r != BW_PLUGIN_NO_MORE_ITEMS;
       r = fcb.BackupFile(false, buffer, nullptr)) {
    EXPECT_EQ(r, BW_PLUGIN_OK);
    if (r != BW_PLUGIN_OK) break;
    const std::filesystem::path from(WideToUtf8(WideString(buffer)));
    const std::string to = keep + "/" + from.parent_path().filename().string() + "/" +
                           from.filename().string();
    bwtest::WriteFile(to, bwtest::ReadFile(from.string()));
    files.push_back(to);
  }
  fcb.BackupClose();
  return files;
}

size_t TakenUploads(const TFakePhotoService& fake) {
  size_t n = 0;
  for (const auto& call : fake.Calls())
    n += call.Method == "POST" && !call.FileBytes.empty() && call.Status == 200;
  return n;
}

TEST_F(FbPlugin, RestoresToTheAccountOnceAndRemembersTheCopies) {
  const std::string summer = fake.AddAlbum("Summer", "sand");
  const std::string p1 = fake.AddPhoto(summer, "Us", {{"7", "Ann", "1", "2"}});
  const std::string p2 = fake.AddPhoto(summer, "Sea");
  auto backup = Make(BW_PLUGIN_MODE_BACKUP);
  ASSERT_EQ(backup->Init(nullptr), BW_PLUGIN_OK);
  const std::vector<std::string> files = BackedUpFiles(*backup);
  backup.reset();
  ASSERT_EQ(files.size(), 2u);
  const std::string notes = bwtest::MakeTempDir("n") + "/notes.txt";
  bwtest::WriteFile(notes, "not a photo");

  {
    // Everything still there: nothing uploaded, the map stays as it was.
    auto fcb = Make(BW_PLUGIN_MODE_RESTORE);
    ASSERT_EQ(fcb->Init(nullptr), BW_PLUGIN_OK);
    EXPECT_EQ(fcb->RestoreFile(true, Utf8ToWide(files[0]), nullptr), BW_PLUGIN_OK);
    EXPECT_TRUE(fcb->IdMap()->Empty());
  }
  EXPECT_EQ(TakenUploads(fake), 0u);
  EXPECT_FALSE(FileExists(DataFolder() + kFcbIdMapFileName));

  fake.DeleteObject(p1);
  fake.DeleteObject(p2);
  fake.DeleteObject(summer);
  {
    auto fcb = Make(BW_PLUGIN_MODE_RESTORE);
    ASSERT_EQ(fcb->Init(nullptr), BW_PLUGIN_OK);
    gProgress.clear();
    EXPECT_EQ(fcb->RestoreFile(true, Utf8ToWide(notes), RecordProgress), BW_PLUGIN_OK);
    EXPECT_EQ(gProgress, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 1}}));
    for (const std::string& file : files) {
      // The host names the item as restored, in whatever letter case.
      WideString path = Utf8ToWide(file);
      if (file == files[1]) path.replace(path.size() - 4, 4, u".JPG");
      if (file == files[1]) std::filesystem::rename(file, WideToUtf8(path));
      gProgress.clear();
      EXPECT_EQ(fcb->RestoreFile(false, path, RecordProgress), BW_PLUGIN_OK) << file;
      ASSERT_FALSE(gProgress.empty());
      EXPECT_EQ(gProgress.back().first, gProgress.back().second);
      // The upload's progress reached the host: the whole request with the photo in it.
      EXPECT_GT(gProgress.back().second, TFakePhotoService::SmallJpeg().size()) << file;
    }
    fcb->RestoreClose();
    EXPECT_EQ(fcb->IdMap()->Lines().size(), 4u);
    char16_t buffer[BW_PLUGIN_PATH_UNITS] = {};
    fcb->UnInit(BW_PLUGIN_MODE_RESTORE, buffer);
    EXPECT_EQ(WideToUtf8(WideString(buffer)), DataFolder() + kFcbIdMapFileName);
  }
  // The album came back once, with both photos in it.
  std::string again;
  for (const auto& album : fake.Albums())
    if (album.Name == "Summer" && album.Id != summer) {
      EXPECT_TRUE(again.empty()) << "created twice";
      again = album.Id;
    }
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(fake.Photos(again).size(), 2u);
  EXPECT_EQ(TakenUploads(fake), 2u);

  // Restored a second time: the map finds the copies, which exist; nothing travels.
  auto fcb = Make(BW_PLUGIN_MODE_RESTORE);
  ASSERT_EQ(fcb->Init(nullptr), BW_PLUGIN_OK);
  EXPECT_EQ(fcb->RestoreFile(true, Utf8ToWide(files[0]), nullptr), BW_PLUGIN_OK);
  EXPECT_EQ(TakenUploads(fake), 2u);
  EXPECT_EQ(fcb->RestoreFile(false, Utf8ToWide(notes), nullptr), BW_PLUGIN_OK);
  // A photo file without its description cannot be placed.
  const std::string bare = bwtest::MakeTempDir("b") + "/1.jpg";
  bwtest::WriteFile(bare, TFakePhotoService::SmallJpeg());
  EXPECT_EQ(fcb->RestoreFile(false, Utf8ToWide(bare), nullptr), BW_PLUGIN_ITEM_FAILED);
}

TEST_F(FbPlugin, ARefusedAlbumsPhotosGoToTheDefaultAlbumMadeOnFirstUse) {
  const std::string summer = fake.AddAlbum("Summer");
  const std::string p1 = fake.AddPhoto(summer, "Us");
  const std::string p2 = fake.AddPhoto(summer, "Sea");
  auto backup = Make(BW_PLUGIN_MODE_BACKUP);
  ASSERT_EQ(backup->Init(nullptr), BW_PLUGIN_OK);
  const std::vector<std::string> files = BackedUpFiles(*backup);
  backup.reset();
  ASSERT_EQ(files.size(), 2u);
  fake.DeleteObject(p1);
  fake.DeleteObject(p2);
  fake.DeleteObject(summer);
  fake.SetRefuseAlbumName("Summer");

  auto fcb = Make(BW_PLUGIN_MODE_RESTORE);
  ASSERT_EQ(fcb->Init(nullptr), BW_PLUGIN_OK);
  EXPECT_EQ(fcb->RestoreFile(true, Utf8ToWide(files[0]), nullptr), BW_PLUGIN_OK);
  EXPECT_EQ(fcb->RestoreFile(false, Utf8ToWide(files[1]), nullptr), BW_PLUGIN_OK);
  std::vector<bwtest::TFakeAlbum> defaults;
  for (const auto& album : fake.Albums())
    if (album.Name == "Restored Pictures by Brimstow") defaults.push_back(album);
  ASSERT_EQ(defaults.size(), 1u);
  EXPECT_EQ(fake.Photos(defaults[0].Id).size(), 2u);
}

TEST_F(FbPlugin, RestoreSettingsAreAskedForOnceWhenThereIsAWindow) {
  auto fcb = Make(BW_PLUGIN_MODE_RESTORE);
  // Headless: nothing is shown, and it is not marked as shown either.
  fcb->CallFunction(BW_PLUGIN_CMD_SHOW_PRERESTORESETTINGS);
  uint32_t shown = 7;
  EXPECT_FALSE(ReadNumber(THive::CurrentUser, regname::kPluginFcbKey, kFcbFirstRstSettShowed, shown));

  const std::string folder = bwtest::MakeTempDir("dest");
  int dialogs = 0;
  fcb->Windows.ShowRestoreSettings = [&] {
    ++dialogs;
    WriteNumber(THive::CurrentUser, regname::kPluginFcbKey, regname::kRestoreToFbAccount, 0);
    WriteText(THive::CurrentUser, regname::kPluginFcbKey, regname::kRestoreDestDir, folder);
  };
  fcb->CallFunction(u"SHOW_PREBACKUPSETTINGS");
  fcb->CallFunction(u"show_prerestoresettings");
  EXPECT_EQ(dialogs, 0);
  fcb->CallFunction(BW_PLUGIN_CMD_SHOW_PRERESTORESETTINGS);
  fcb->CallFunction(BW_PLUGIN_CMD_SHOW_PRERESTORESETTINGS);
  EXPECT_EQ(dialogs, 1);
  EXPECT_TRUE(ReadNumber(THive::CurrentUser, regname::kPluginFcbKey, kFcbFirstRstSettShowed, shown));
  EXPECT_EQ(shown, 1u);
  // The choice made in the dialog holds at once.
  char16_t buffer[BW_PLUGIN_PATH_UNITS] = {};
  EXPECT_EQ(fcb->GetRestoreFileInfo(u"/t/FCB_Pics/A_1/2.jpg", buffer), BW_PLUGIN_OK);
  EXPECT_EQ(WideToUtf8(WideString(buffer)), folder + "/A_1/2.jpg");
}

TEST(FbPluginBuffer, WritesAtMost260UnitsAndTheZero) {
  char16_t buffer[BW_PLUGIN_PATH_UNITS + 1];
  buffer[BW_PLUGIN_PATH_UNITS] = u'!';
  EXPECT_TRUE(WritePluginBuffer(buffer, WideString(260, u'a')));
  EXPECT_EQ(buffer[259], u'a');
  EXPECT_EQ(buffer[260], 0);
  EXPECT_EQ(buffer[BW_PLUGIN_PATH_UNITS], u'!');
  EXPECT_FALSE(WritePluginBuffer(buffer, WideString(261, u'a')));
  EXPECT_EQ(buffer[0], 0);
  EXPECT_FALSE(WritePluginBuffer(nullptr, u"x"));
}

}  // namespace
