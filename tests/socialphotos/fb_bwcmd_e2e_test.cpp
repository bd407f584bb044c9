// The photo plug-in end to end: the real socialphotos.so, loaded by the real bwcmd from its
// Plugins folder, against the real bwservice and the fake photo service on loopback. bwcmd has
// no window: the plug-in logs in by following the fake's login redirects.
//
// The program folder is a folder of this test (named by the machine-wide APP_PATH value, as an
// installation names it), so that bwcmd finds the plug-in there and other tests' runs of bwcmd
// never load it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/folders.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "selection/path_macros.h"
#include "core/files.h"
#include "socialphotos/fb_plugin.h"
#include "tests/fakes/fake_photo_service.h"
#include "tests/fakes/hermetic_env.h"
#include "tests/fakes/http_test_server.h"
#include "tests/fakes/service_fixture.h"
#include "tests/fakes/test_files.h"

namespace fs = std::filesystem;

namespace {

using bwtest::TFakePhotoService;

constexpr const char* kLogin = "photos@example.com";
constexpr const char* kPassword = "Pw-photos-4711";

struct TRun {
  int Code = -1;
  std::string Out, Err;
};

std::string Describe(const TRun& run) {
  return "exit " + std::to_string(run.Code) + "\nout:\n" + run.Out + "err:\n" + run.Err;
}

TRun Bwcmd(const std::vector<std::string>& args) {
  const std::string dir = bwtest::MakeTempDir("run");
  const std::string outPath = dir + "/out", errPath = dir + "/err";
  std::vector<std::string> argvText = {BWTEST_BWCMD};
  argvText.insert(argvText.end(), args.begin(), args.end());
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  TRun run;
  run.Code = bwtest::WaitChild(pid);
  run.Out = bwtest::ReadFile(outPath);
  run.Err = bwtest::ReadFile(errPath);
  return run;
}

// Every regular file below `root`, relative path -> content.
std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = bwtest::ReadFile(entry.path());
  return files;
}

void SetFlag(const char* name, uint32_t value) {
  ASSERT_TRUE(WriteNumber(THive::CurrentUser, regname::kPluginFcbKey, name, value));
}

class FbBwcmdEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cases share the data folder, and every case's fake hands out the same photo ids and
    // times: neither a kept photo nor the ID map of an earlier case may stand in for this one's.
    std::string kept = DataFolder() + kFcbKeptPhotosFolder;
    kept.pop_back();
    DeleteTree(kept, false);
    ForceDelete(DataFolder() + kFcbIdMapFileName);
    // The program folder with the plug-in in its Plugins folder.
    const fs::path program = bwtest::MakeTempDir("program");
    fs::create_directories(program / "Plugins");
    fs::copy_file(BWTEST_SOCIALPHOTOS_SO, program / "Plugins" / "socialphotos.so");
    ASSERT_TRUE(WriteText(THive::LocalMachine, kAppKey, regname::kAppPath, (program / "BW").string()));
    // The plug-in talks to the fake.
    ASSERT_TRUE(WriteText(THive::CurrentUser, kAppKey, regname::kFcbGraphUrl, fake.GraphBase()));
    ASSERT_TRUE(WriteText(THive::CurrentUser, kAppKey, regname::kFcbRestUrl, fake.RestBase()));
    ASSERT_TRUE(WriteText(THive::CurrentUser, kAppKey, regname::kFcbWebUrl, fake.WebBase()));
    ASSERT_TRUE(service.CreateAccount(kLogin, kPassword));
    const std::string password = bwtest::MakeTempDir("pw") + "/password";
    bwtest::WriteFile(password, std::string(kPassword) + "\n");
    const TRun login =
        Bwcmd({"login", "--service", service.BaseUrl(), "--user", kLogin, "--password-file", password});
    ASSERT_EQ(login.Code, 0) << Describe(login);
  }

  // Photo files the photo service handed out.
  size_t Downloads() const {
    size_t n = 0;
    for (const auto& call : fake.Calls()) n += call.Base == "files" && call.Method == "GET";
    return n;
  }

  // Photos added by the restore: uploads the photo service took.
  size_t Uploads() const {
    size_t n = 0;
    for (const auto& call : fake.Calls())
      n += call.Base == "graph" && call.Method == "POST" && !call.FileBytes.empty() && call.Status == 200;
    return n;
  }

  bwtest::TServiceFixture service;
  TFakePhotoService fake;
};

TEST_F(FbBwcmdEndToEnd, BackUpRestoreToTheAccountAndToAFolder) {
  const std::string summer = fake.AddAlbum("Summer", "sand & sea");
  const std::string winter = fake.AddAlbum("Winter");
  const std::string p1 = fake.AddPhoto(summer, "Us", {{"7", "Ann", "12.5", "40"}, {"", "dog", "3", "4"}});
  const std::string p2 = fake.AddPhoto(summer, "Sea");
  const std::string p3 = fake.AddPhoto(winter, "Ski");
  fake.SetPageSize(1);   // every listing comes in pages
  fake.SetFail500(1);    // and the service fails once on the way

  const TRun backup = Bwcmd({"backup"});
  ASSERT_EQ(backup.Code, 0) << Describe(backup);
  EXPECT_NE(backup.Out.find("3 uploaded"), std::string::npos) << backup.Out;
  EXPECT_EQ(fake.LoginCount(), 1);

  // Restored to a folder: the files the backup stored, each with its description.
  const fs::path folder = bwtest::MakeTempDir("pictures");
  SetFlag(regname::kRestoreToFbAccount, 0);
  ASSERT_TRUE(WriteText(THive::CurrentUser, regname::kPluginFcbKey, regname::kRestoreDestDir, folder.string()));
  const TRun toFolder = Bwcmd({"restore"});
  ASSERT_EQ(toFolder.Code, 0) << Describe(toFolder);
  const auto files = Tree(folder);
  ASSERT_EQ(files.size(), 3u) << Describe(toFolder);
  const std::string first = "Summer_" + summer + "/" + p1 + ".jpg";
  ASSERT_TRUE(files.count(first)) << Describe(toFolder);
  EXPECT_EQ(files.at(first).substr(0, 2), "\xFF\xD8");
  EXPECT_NE(files.at(first).find("\"name\":\"Summer\",\"description\":\"sand & sea\""), std::string::npos);
  EXPECT_NE(files.at(first).find("\"id\":\"" + p1 + "\""), std::string::npos);
  EXPECT_TRUE(files.count("Winter_" + winter + "/" + p3 + ".jpg"));
  EXPECT_EQ(Uploads(), 0u);

  // The album is deleted on the account; a restore to the account, with an expired token on
  // the way, creates it once more and puts both photos and their tags back.
  fake.DeleteObject(p1);
  fake.DeleteObject(p2);
  fake.DeleteObject(summer);
  fake.ExpireToken();
  SetFlag(regname::kRestoreToFbAccount, 1);
  const TRun toAccount = Bwcmd({"restore"});
  ASSERT_EQ(toAccount.Code, 0) << Describe(toAccount);
  EXPECT_EQ(fake.LoginCount(), 2);
  std::vector<bwtest::TFakeAlbum> albums = fake.Albums();
  int summers = 0;
  std::string newSummer;
  for (const auto& a : fake.Albums()) {
    if (a.Name != "Summer" || a.Id == summer) continue;
    ++summers;
    newSummer = a.Id;
    EXPECT_EQ(a.Description, "sand & sea");
  }
  EXPECT_EQ(summers, 1);
  ASSERT_EQ(fake.Photos(newSummer).size(), 2u);
  EXPECT_EQ(Uploads(), 2u);
  EXPECT_EQ(fake.LastTagList(), "[{\"tag_uid\":\"7\",\"x\":\"12.5\",\"y\":\"40\"},{\"tag_text\":\"dog\",\"x\":\"3\",\"y\":\"4\"}]");

  // Once more: everything is there, nothing is uploaded.
  const TRun again = Bwcmd({"restore"});
  ASSERT_EQ(again.Code, 0) << Describe(again);
  EXPECT_EQ(Uploads(), 2u);

  // The next backup keeps the photos under their original ids and album folders: nothing new
  // appears in the backup set.
  const TRun second = Bwcmd({"backup"});
  ASSERT_EQ(second.Code, 0) << Describe(second);
  const TRun list = Bwcmd({"ls", platform::WideToUtf8(SpecialFolder(kMacroFacebook))});
  ASSERT_EQ(list.Code, 0) << Describe(list);
  EXPECT_NE(list.Out.find(p1 + ".jpg"), std::string::npos) << list.Out;
  EXPECT_NE(list.Out.find(p2 + ".jpg"), std::string::npos) << list.Out;
  EXPECT_EQ(list.Out.find(newSummer), std::string::npos) << "a second folder: " << list.Out;
}

TEST_F(FbBwcmdEndToEnd, ARefusedAlbumSendsPhotosToTheDefaultAlbum) {
  const std::string summer = fake.AddAlbum("Summer");
  const std::string p1 = fake.AddPhoto(summer, "Us");
  const TRun backup = Bwcmd({"backup"});
  ASSERT_EQ(backup.Code, 0) << Describe(backup);

  fake.DeleteObject(p1);
  fake.DeleteObject(summer);
  fake.SetRefuseAlbums(true);
  // Without a default album the photo cannot go anywhere: reported as that file's failure.
  const TRun refused = Bwcmd({"restore"});
  EXPECT_EQ(refused.Code, 3) << Describe(refused);
  EXPECT_NE(refused.Err.find(p1 + ".jpg"), std::string::npos) << refused.Err;
  EXPECT_EQ(Uploads(), 0u);

  const std::string fallback = fake.AddAlbum("Restored Pictures by Brimstow");
  const TRun restore = Bwcmd({"restore"});
  ASSERT_EQ(restore.Code, 0) << Describe(restore);
  ASSERT_EQ(fake.Photos(fallback).size(), 1u);
  EXPECT_EQ(fake.Photos(fallback)[0].Name, "Us");
}

// A photo the service still has as it was costs neither a download nor an upload: the second
// backup finds every photo unchanged; an edited one travels again, alone.
TEST_F(FbBwcmdEndToEnd, AnUnchangedPhotoIsNeitherFetchedNorStoredAgain) {
  const std::string album = fake.AddAlbum("Summer");
  fake.AddPhoto(album, "Us");
  const std::string sea = fake.AddPhoto(album, "Sea");
  fake.AddPhoto(album, "Sand");

  const TRun first = Bwcmd({"backup"});
  ASSERT_EQ(first.Code, 0) << Describe(first);
  EXPECT_NE(first.Out.find("3 uploaded"), std::string::npos) << first.Out;
  EXPECT_EQ(Downloads(), 3u);

  const TRun second = Bwcmd({"backup"});
  ASSERT_EQ(second.Code, 0) << Describe(second);
  EXPECT_NE(second.Out.find("0 uploaded, 0 records updated, 3 unchanged"), std::string::npos)
      << second.Out;
  EXPECT_EQ(Downloads(), 3u);

  fake.ChangePhoto(sea, "Sea at night");
  const TRun third = Bwcmd({"backup"});
  ASSERT_EQ(third.Code, 0) << Describe(third);
  EXPECT_NE(third.Out.find("1 uploaded, 0 records updated, 2 unchanged"), std::string::npos)
      << third.Out;
  EXPECT_EQ(Downloads(), 4u);
}

// When the photo service fails, bwcmd's log says why (the plug-in's lines reach it), and so does
// --verbose on stderr.
TEST_F(FbBwcmdEndToEnd, APhotoServiceFailureIsExplainedInTheLog) {
  fake.AddPhoto(fake.AddAlbum("A"), "1");
  const TRun kept = Bwcmd({"backup"});  // a login to keep
  ASSERT_EQ(kept.Code, 0) << Describe(kept);
  const std::string log = DataFolder() + "Logs/bwcmd.log";
  const std::string unused =
      "http://127.0.0.1:" + std::to_string(bwtest::UnusedLoopbackPort()) + "/graph/";
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::string reason;
  } cases[] = {
      {"service failing", [&] { fake.SetFail500(1000); }, "me: HTTP 500"},
      {"token expired, new login refused",
       [&] {
         fake.ExpireToken();
         fake.SetDenyLogin(true);
       },
       "Photo service login failed: the login was refused"},
      {"no service at the address",
       [&] { WriteText(THive::CurrentUser, kAppKey, regname::kFcbGraphUrl, unused); },
       "me: no connection"},
      {"address not secure",
       [&] {
         WriteText(THive::CurrentUser, kAppKey, regname::kFcbGraphUrl, "http://photos.example/graph/");
       },
       "http://photos.example/graph/ is neither HTTPS nor on this machine"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const std::string before = bwtest::ReadFile(log);
    const TRun quiet = Bwcmd({"backup"});
    EXPECT_NE(quiet.Code, 0) << Describe(quiet);
    const std::string added = bwtest::ReadFile(log).substr(before.size());
    EXPECT_NE(added.find(c.reason), std::string::npos) << added;
    const TRun verbose = Bwcmd({"--verbose", "backup"});
    EXPECT_NE(verbose.Err.find(c.reason), std::string::npos) << verbose.Err;
    // Back to a working service for the next case.
    fake.SetFail500(0);
    fake.SetDenyLogin(false);
    WriteText(THive::CurrentUser, kAppKey, regname::kFcbGraphUrl, fake.GraphBase());
  }
}

// The photo service's values are configuration values like the others; the client id is never
// printed.
TEST_F(FbBwcmdEndToEnd, ThePhotoServiceValuesAreConfigurable) {
  struct TStep {
    std::vector<std::string> Args;
    int Code;
    std::string Out;  // the whole standard output, or for a listing a line it holds
  };
  const TStep steps[] = {
      {{"config", "FCB_GRAPH_URL"}, 0, fake.GraphBase() + "\n"},
      {{"config", "fcb_rest_url", "https://rest.example"}, 0, ""},
      {{"config", "FCB_REST_URL"}, 0, "https://rest.example/\n"},
      {{"config", "--unset", "FCB_REST_URL"}, 0, ""},
      {{"config", "FCB_REST_URL"}, 0, "https://api.facebook.com/\n"},
      {{"config", "FCB_WEB_URL", "ftp://web.example"}, 2, ""},
      {{"config", "FCB_API_KEY"}, 0, "***\n"},
      {{"config", "FCB_API_KEY", "987654321"}, 0, ""},
      {{"config", "FCB_API_KEY"}, 0, "***\n"},
      {{"config"}, 0, "FCB_API_KEY                user      ***\n"},
      {{"config", "FCB_API_KEY", "98&x=1"}, 2, ""},
      {{"config", "--unset", "FCB_API_KEY"}, 0, ""},
  };
  for (const TStep& step : steps) {
    const TRun run = Bwcmd(step.Args);
    std::string what;
    for (const auto& a : step.Args) what += a + " ";
    EXPECT_EQ(run.Code, step.Code) << what << Describe(run);
    if (step.Args.size() == 1) {
      EXPECT_NE(run.Out.find(step.Out), std::string::npos) << what << Describe(run);
    } else if (step.Code == 0) {
      EXPECT_EQ(run.Out, step.Out) << what << Describe(run);
    }
    // The key is in no output, refused or not.
    EXPECT_EQ((run.Out + run.Err).find("987654321"), std::string::npos) << what << Describe(run);
    EXPECT_EQ((run.Out + run.Err).find("98&x"), std::string::npos) << what << Describe(run);
  }
}

}  // namespace
