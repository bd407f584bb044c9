// Loading the backed-up contents against the reference service on loopback: from the service
// into the cache, from the cache without the service, and the retry question while the
// service fails.

#include "selection/contents_thread.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "core/dispatcher.h"
#include "core/folders.h"
#include "core/message_box.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "selection/path_macros.h"
#include "selection/server_libraries.h"
#include "server/api_threads.h"
#include "server/bw_server.h"
#include "server/login_threads.h"
#include "server/upload_thread.h"
#include "support/md5.h"
#include "support/stream_writer.h"
#include "tests/fakes/hermetic_env.h"
#include "tests/fakes/logged_in_session.h"
#include "tests/fakes/scoped_retry_policy.h"
#include "tests/fakes/service_fixture.h"

namespace {

constexpr const char* kLogin = "ann@example.com";
constexpr const char16_t* kPassword = u"pw for ann";
constexpr const char16_t* kRoot = u"DOCS[%MYDOCUMENTS%]:";
constexpr const char16_t* kSub = u"DOCS[%MYDOCUMENTS%]:\\sub";

// Answers the retry question from a script and counts the questions.
class TScriptedBoxes : public TMessageBoxPresenter {
 public:
  // Each question is counted and its text kept. While retries is above zero the answer is 1 and
  // the budget drops by one; after that every answer is 2. With retries = 1 the first question
  // gets 1 and the second gets 2, so a test sets retries to the number of questions it expects
  // answered with 1.
  TMessageBoxAnswer Present(const TMessageBoxRequest& request) override {
    ++asked;
    lastText = request.text;
    TMessageBoxAnswer answer;
    answer.result = retries > 0 ? 1 : 2;
    if (retries > 0) --retries;
    return answer;
  }
  int retries = 0;
  int asked = 0;
  WideString lastText;
};

// Installed before any session exists, so the session's contents are server libraries.
struct TInstallContents {
  // Creates $HOME/Documents and a user-dirs file under XDG_CONFIG_HOME that names it as the
  // documents folder, then reads the special folders and installs server libraries. Both variables
  // must be set, since a null from std::getenv cannot build a std::string; a mkdir on a folder
  // that already exists just fails and is ignored.
  TInstallContents() {
    const std::string home = std::getenv("HOME");
    const std::string config = std::getenv("XDG_CONFIG_HOME");
    mkdir((home + "/Documents").c_str(), 0700);
    mkdir(config.c_str(), 0700);
    std::ofstream(config + "/user-dirs.dirs", std::ios::binary)
        << "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n";
    // This must follow the user-dirs write, or the documents macro would not resolve to the folder
    // just made.
    InitSpecialFolders();
    InstallServerLibraries();
  }
};

class ContentsThread : public ::testing::Test {
 protected:
  void SetUp() override {
    // Proxy variables are removed so nothing from the environment sits between the client and the
    // loopback service.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
    // Points the API global URL at the fixture's service, so the session's requests go there.
    WriteText(THive::CurrentUser, kAppKey, regname::kApiGlobalUrl, service.BaseUrl());
    ASSERT_TRUE(service.CreateAccount(kLogin, platform::WideToUtf8(kPassword)));
    SetMessageBoxPresenter(&boxes);
  }
  // Clearing the presenter keeps later code from reaching the boxes member after the fixture is
  // destroyed.
  void TearDown() override { SetMessageBoxPresenter(nullptr); }

  // Pumps the dispatcher in 10 ms steps until the thread reports finished, for at most 60 s, then
  // hands back the thread so the caller can read its status. Expectation failures here do not stop
  // the test.
  template <class T>
  T& Wait(TThreadPtr<T>& call) {
    EXPECT_TRUE(call);
    EXPECT_TRUE(bwtest::WaitUntil([&] {
      PumpOrSleep(std::chrono::milliseconds(10));
      return call->IsFinished();
    }, std::chrono::seconds(60)));
    return *call;
  }
  std::string Status(TBWServerAPIThread& call) { return platform::WideToUtf8(call.Status()); }

  // Logs in, takes this machine's set and stores one file in DOCS\sub.
  void LogInAndStoreOneFile() {
    // Each step waits for its thread and requires status OK: begin the job, record the root and
    // sub folders, upload one file with its MD5 and size, end the job, then reload the sets so the
    // file count shows 1.
    ASSERT_NO_FATAL_FAILURE(bwtest::LogInWithSet(session, kLogin, kPassword));
    auto begin = session.RequestBeginBackupJob("", false);
    ASSERT_EQ(Status(Wait(begin)), "OK");
    for (const char16_t* folder : {kRoot, kSub}) {
      auto dir = session.RequestDirRecord("", true, 0x10, 45000.5, folder, false);
      ASSERT_EQ(Status(Wait(dir)), "OK");
    }
    const std::string content = "stored text";
    const std::string local = bwtest::MakeTempDir("up") + "/a.txt";
    std::ofstream(local, std::ios::binary) << content;
    {
      TFileStream source(local, TFileStream::TMode::Read);
      auto upload = RequestUpload(session, "", source, false, nullptr, 0x20, 45000.5, 45000.5,
                                  MD5Text(content), static_cast<int64_t>(content.size()),
                                  WideString(kSub) + u"\\a.txt");
      ASSERT_EQ(Status(Wait(upload)), "OK");
    }
    auto end = session.RequestEndBackupJob("", 0, false);
    ASSERT_EQ(Status(Wait(end)), "OK");
    auto refreshed = session.RequestBackupSets(session.CurrentSetId(), false, false, false, false);
    ASSERT_EQ(Status(Wait(refreshed)), "OK");
    ASSERT_EQ(session.CurrentSetFileCount(), 1);
  }

  // This is the local path that the stored DOCS\sub\a.txt maps to: the documents special folder
  // plus sub/a.txt.
  std::string StoredLocalPath() const {
    return platform::WideToUtf8(SpecialFolder(kMacroMyDocuments)) + "/sub/a.txt";
  }

  // Members are built in declaration order, so TInstallContents runs before the session is
  // constructed, as its comment requires.
  TScopedHeadlessDispatcher dispatcher;
  bwtest::TServiceFixture service;
  TInstallContents install;
  TBWServer session;
  TScriptedBoxes boxes;
};

TEST_F(ContentsThread, LoadsFromTheServiceThenFromTheCacheAlone) {
  LogInAndStoreOneFile();
  ASSERT_FALSE(session.ContentsLoaded());
  const TContentsLoadResult loaded = LoadContentsModal(session);
  EXPECT_TRUE(loaded.Success);
  EXPECT_TRUE(session.ContentsLoaded());
  TServerLibraries* contents = ServerLibrariesOf(session);
  ASSERT_NE(contents, nullptr);
  TLibrary* docs = contents->FindById(kLibraryDocs);
  ASSERT_NE(docs, nullptr);
  ASSERT_EQ(docs->Items.Count(), 1);
  EXPECT_EQ(platform::WideToUtf8(docs->Items.Items().begin()->first), StoredLocalPath());
  // A successful load leaves a cache file for this login and set.
  const std::string cache = BackupCacheFile(kLogin, session.CurrentSetId());
  struct stat st {};
  ASSERT_EQ(stat(cache.c_str(), &st), 0);

  // Without the service, a new session of the same login and set takes the cache.
  TBWBackupSet set;
  // The set is copied while the first session still knows it. The service is then stopped, so only
  // the cache can answer.
  ASSERT_TRUE(session.FindBackupSetCopy(session.CurrentSetId(), set));
  service.Stop();
  TBWServer later;
  later.AddBackupSet(set);
  ASSERT_EQ(later.CurrentSetId(), set.Id);
  bool done = false;
  // The callback flags completion and checks the thread's own result; the wait below pumps until
  // the flag is set.
  StartFreeOnTerminate<TGetBackupContentThread>(later, [&done](TBWThread& thread) {
    done = true;
    EXPECT_TRUE(static_cast<TGetBackupContentThread&>(thread).Result());
  });
  ASSERT_TRUE(bwtest::WaitUntil([&] {
    PumpOrSleep(std::chrono::milliseconds(10));
    return done;
  }));
  EXPECT_TRUE(later.ContentsLoaded());
  EXPECT_EQ(ServerLibrariesOf(later)->FileCount(), 1);
  // No retry question was needed, since the cache served the load.
  EXPECT_EQ(boxes.asked, 0);
}

TEST_F(ContentsThread, AFailingServiceIsRetriedWhileTheUserAsks) {
  LogInAndStoreOneFile();
  // A 500 fault is armed. With one retry scripted, the single question is answered 1 and the load
  // then succeeds.
  ASSERT_TRUE(service.SetFault("fail-status", 500, 1));
  boxes.retries = 1;
  const TContentsLoadResult loaded = LoadContentsModal(session);
  EXPECT_TRUE(loaded.Success);
  EXPECT_EQ(boxes.asked, 1);
  EXPECT_EQ(boxes.lastText, ServerText(srvtext::kBackupSetCommon));
  EXPECT_EQ(ServerLibrariesOf(session)->FileCount(), 1);
}

// With nobody to ask, a failure that may pass is tried again after a pause, not asked about.
TEST_F(ContentsThread, AnUnattendedRunRidesOutA500WithoutAQuestion) {
  LogInAndStoreOneFile();
  // An unattended retry policy is in force for this scope, so the 500 is expected to be retried
  // after a pause with no question shown.
  bwtest::ScopedRetryPolicy unattended(3);
  ASSERT_TRUE(service.SetFault("fail-status", 500, 1));
  const TContentsLoadResult loaded = LoadContentsModal(session);
  EXPECT_TRUE(loaded.Success) << platform::WideToUtf8(loaded.ErrorText);
  EXPECT_EQ(boxes.asked, 0);
  EXPECT_EQ(ServerLibrariesOf(session)->FileCount(), 1);
}

TEST_F(ContentsThread, DecliningTheRetryEndsWithTheError) {
  LogInAndStoreOneFile();
  // With the service stopped and no retries scripted, the one question is declined. The load fails
  // with an error text and the contents stay unloaded.
  service.Stop();
  boxes.retries = 0;
  const TContentsLoadResult loaded = LoadContentsModal(session);
  EXPECT_FALSE(loaded.Success);
  EXPECT_EQ(boxes.asked, 1);
  EXPECT_FALSE(loaded.ErrorText.empty());
  EXPECT_FALSE(session.ContentsLoaded());
}

}  // namespace
