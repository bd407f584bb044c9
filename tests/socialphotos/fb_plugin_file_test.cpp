// socialphotos.so as the host sees it: the file's resources, and the exports bound and called
// through the host's guarded calls against the fake photo service.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/folders.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "platform/known_folders.h"
#include "pluginhost/plugin_resources.h"
#include "pluginhost/plugin_system.h"
#include "socialphotos/fb_auth_store.h"
#include "socialphotos/fb_client.h"
#include "tests/fakes/fake_photo_service.h"
#include "tests/fakes/hermetic_env.h"
#include "tests/fakes/test_files.h"

namespace {

using platform::Utf8ToWide;
using platform::WideToUtf8;

// Reads the built library's resources without loading it. Strings 1 and 2 carry the plug-in id and
// the project version, and the DATA text carries the library definition with its captions and info
// texts in several languages.
TEST(FbPluginFile, CarriesItsResources) {
  ASSERT_TRUE(IsPluginFile(BWTEST_SOCIALPHOTOS_SO));
  TPluginResourceSet set;
  ASSERT_TRUE(ReadPluginResources(BWTEST_SOCIALPHOTOS_SO, set));
  EXPECT_EQ(set.Strings[1], "FCB");
  EXPECT_EQ(set.Strings[2], BWTEST_PROJECT_VERSION);
  EXPECT_EQ(set.Strings[698], "BWPlugin");
  const std::string data = set.Data["DATA"];
  EXPECT_EQ(data.substr(0, 3), "\xEF\xBB\xBF");
  for (const char* text : {"<library id=\"FCB\" type=\"plugin\" priority=\"550\">",
                           "<caption>Facebook Pictures</caption>", "<caption lng=\"cs\">",
                           "<infoinit>Retrieving picture info from your Facebook profile</infoinit>",
                           "<infobackup lng=\"es\">",
                           "<infobackup>Retrieving picture data from your Facebook profile</infobackup>"})
    EXPECT_NE(data.find(text), std::string::npos) << text;
  EXPECT_EQ(data.find("<infoinit lng=\"cs\">"), std::string::npos);  // Czech only for the caption
  // EMPTYSETTINGS selects all items for backup and none for restore. The OFF text differs only in
  // the backup selection, so it is built from the same text with that attribute replaced; 15 is
  // the length of selection="all".
  const std::string on =
      "<brimstow ver=\"1.0.0.0\">\r\n <libraries>\r\n  <library id=\"FCB\" selection=\"all\" "
      "selection_restore=\"none\">\r\n   <selection/>\r\n   <selection_restore/>\r\n  </library>\r\n"
      " </libraries>\r\n</brimstow>\r\n";
  EXPECT_EQ(set.Data["EMPTYSETTINGS"], on);
  std::string off = on;
  off.replace(off.find("selection=\"all\""), 15, "selection=\"none\"");
  EXPECT_EQ(set.Data["EMPTYSETTINGS_OFF"], off);
  // CONFIG must exist as an entry even though it is empty.
  EXPECT_TRUE(set.Data.count("CONFIG"));
  EXPECT_EQ(set.Data["CONFIG"], "");
  EXPECT_NE(set.Data["TLOGINFORM"].find("TLoginForm"), std::string::npos);
  EXPECT_NE(set.Data["TFORMFBDIALOG"].find("'Save data to local folder:'"), std::string::npos);
  TPluginBitmap icon;
  ASSERT_TRUE(LoadPluginBitmap(set.Data["LIBIMG"], icon));
  EXPECT_EQ(icon.Width, 16);
  EXPECT_EQ(std::abs(icon.Height), 16);
  // A 54-byte header plus 16 × 16 pixels at four bytes each gives 1078 bytes. The height is
  // compared by its absolute value because a bitmap may store it as negative.
  EXPECT_EQ(set.Data["LIBIMG"].size(), 54u + 16 * 16 * 4);  // 32 bits per pixel
}

// Loads a copy of the library through the host's plug-in system with fresh registry hives. The
// fake service's URLs are written where the plug-in reads them, and a pictures folder is declared.
// The test then goes through the startup, backup and restore modes.
TEST(FbPluginFile, TheHostBindsAndCallsIt) {
  bwtest::ScopedFreshHives hives;
  bwtest::TFakePhotoService fake;
  const std::string album = fake.AddAlbum("Summer");
  fake.AddPhoto(album, "Us");
  ASSERT_TRUE(WriteText(THive::CurrentUser, kAppKey, regname::kFcbGraphUrl, fake.GraphBase()));
  ASSERT_TRUE(WriteText(THive::CurrentUser, kAppKey, regname::kFcbRestUrl, fake.RestBase()));
  ASSERT_TRUE(WriteText(THive::CurrentUser, kAppKey, regname::kFcbWebUrl, fake.WebBase()));
  // This entry gives the plug-in a pictures folder, in which the startup run creates the restore
  // folder checked below.
  bwtest::WriteFile(platform::KnownFolder(platform::TKnownFolder::AppData) + "/user-dirs.dirs",
                    "XDG_PICTURES_DIR=\"$HOME/Pictures\"\n");
  const std::filesystem::path folder = bwtest::MakeTempDir("Plugins");
  std::filesystem::copy_file(BWTEST_SOCIALPHOTOS_SO, folder / "socialphotos.so");

  TPluginSystem plugins;
  plugins.LoadPlugins(folder.string());
  ASSERT_EQ(plugins.Count(), 1);
  TPlugin& fcb = plugins.Item(0);
  EXPECT_EQ(fcb.Name(), u"FCB");
  EXPECT_NE(plugins.DefinitionsText().find(u"Facebook Pictures"), WideString::npos);
  // Loading alone already writes the plug-in's settings file, with everything selected for backup.
  EXPECT_NE(bwtest::ReadFile(DataFolder() + "settings_FCB.xml").find("selection=\"all\""),
            std::string::npos);

  // The start-up query: no login at Init, one at Start.
  ASSERT_EQ(fcb.Init(nullptr, BW_PLUGIN_MODE_STARTUP, nullptr), BW_PLUGIN_OK);
  EXPECT_EQ(fake.LoginCount(), 0);
  EXPECT_EQ(fcb.Start(), BW_PLUGIN_OK);
  EXPECT_EQ(fake.LoginCount(), 1);
  fcb.UnInit(BW_PLUGIN_MODE_STARTUP, nullptr);
  // The first load chose the restore folder in the user's pictures and the account.
  std::string dest;
  EXPECT_TRUE(ReadText(THive::CurrentUser, regname::kPluginFcbKey, regname::kRestoreDestDir, dest));
  EXPECT_NE(dest.find("Facebook_Pictures"), std::string::npos);
  EXPECT_TRUE(bwtest::PathExists(dest));

  WideString map;
  // In backup mode, Init hands back the path of the ID map file through its out parameter.
  ASSERT_EQ(fcb.Init(nullptr, BW_PLUGIN_MODE_BACKUP, &map), BW_PLUGIN_OK);
  EXPECT_EQ(WideToUtf8(map), DataFolder() + "fcbiddb.bwdat");
  ASSERT_EQ(fcb.GetFilesInfo(), BW_PLUGIN_OK);
  EXPECT_EQ(fcb.FilesCount(), 1);
  EXPECT_EQ(fcb.FilesSize(), static_cast<int64_t>(bwtest::TFakePhotoService::SmallJpeg().size()));
  WideString path;
  ASSERT_EQ(fcb.BackupFirstFile(path, nullptr), BW_PLUGIN_OK);
  EXPECT_TRUE(bwtest::PathExists(WideToUtf8(path)));
  // With one photo on the service there is one file, so the next call reports no more items.
  EXPECT_EQ(fcb.BackupNextFile(path, nullptr), BW_PLUGIN_NO_MORE_ITEMS);
  fcb.BackupClose();
  fcb.UnInit(BW_PLUGIN_MODE_BACKUP, nullptr);

  // A host window but no window library beside the plug-in: the run goes on without windows.
  int window = 0;
  ASSERT_EQ(fcb.Init(&window, BW_PLUGIN_MODE_RESTORE, nullptr), BW_PLUGIN_OK);
  fcb.UnInit(BW_PLUGIN_MODE_RESTORE, nullptr);

  // A refused login: Init fails and leaves no object behind.
  ASSERT_TRUE(ClearAuthUrl());
  fake.SetDenyLogin(true);
  EXPECT_EQ(fcb.Init(nullptr, BW_PLUGIN_MODE_RESTORE, nullptr), BW_PLUGIN_FAILED);
  EXPECT_FALSE(fcb.Initialised());
}

}  // namespace
