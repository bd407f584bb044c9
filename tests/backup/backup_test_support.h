/*
 * A gtest fixture that runs the service fixture, creates an account and logs a session in, then
 * loads the backup set and its server-side contents. It also makes a fresh local tree for each
 * test. Tests call MakeTree and SelectTree to write files and select them in the custom library,
 * then RunBackup to run a job to its end, then Download and the contents to check what was stored.
 * SetUp keeps a fixed order: the API URL is written before login, the login finishes before backup
 * sets are requested, and contents are taken only after SetContentsLoaded. TearDown drops any
 * message box presenter a test installed.
 */
#pragma once
// A logged-in session against the real bwservice, with a fresh backup set and the server-side
// contents as the backup jobs use them, and a tree of local files to back up.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup/backup_common.h"
#include "backup/backup_thread.h"
#include "core/dispatcher.h"
#include "core/format.h"
#include "core/message_box.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "selection/libraries.h"
#include "selection/path_macros.h"
#include "selection/server_libraries.h"
#include "server/api_threads.h"
#include "server/bw_server.h"
#include "server/login_threads.h"
#include "platform/file_info.h"
#include "support/md5.h"
#include "tests/fakes/hermetic_env.h"
#include "tests/fakes/service_fixture.h"

namespace backuptest {

using platform::Utf8ToWide;
using platform::WideToUtf8;

inline constexpr const char* kLogin = "bea@example.com";
inline constexpr const char* kPassword = "pass word 1";

// Creates missing parent folders first, so nested tree paths can be written in one call; an
// existing file is truncated.
inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

// Deterministic bytes: with seed 7, byte 0 is 7 and byte 1 is 131+7=138. The i/4093 term shifts
// each 4093-byte block, so the 256-byte cycle of i*131 does not repeat exactly. Different seeds
// give other bytes of the same size.
inline std::string Pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed + i / 4093) & 0xFF);
  return s;
}

// Moves a file's last-write time by `seconds`.
inline void ShiftModified(const std::string& path, int seconds) {
  // ASSERT here only returns from this helper. The access time is kept and only the seconds of the
  // modification time move, so 1000.5 s shifted by 120 becomes 1120.5 s.
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  timespec times[2] = {st.st_atim, st.st_mtim};
  times[1].tv_sec += seconds;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Answers every message box with the given button.
class TAnswering : public TMessageBoxPresenter {
 public:
  explicit TAnswering(int answer) : answer_(answer) {}
  TMessageBoxAnswer Present(const TMessageBoxRequest& request) override {
    shown.push_back(request.text);
    return TMessageBoxAnswer{answer_, false};
  }
  std::vector<WideString> shown;

 private:
  int answer_;
};

class TBackupServiceTest : public ::testing::Test {
 protected:
  // A chunk limit of 262144 bytes; the stop-during-upload test checks that the saved position is a
  // multiple of it.
  explicit TBackupServiceTest(std::vector<std::string> serviceArgs = {"--max-chunk", "262144"})
      : service(std::move(serviceArgs)) {}

  void SetUp() override {
    // Proxy variables are cleared so requests reach the service directly; a test that relays
    // through http_proxy sets it after SetUp.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
    InstallServerLibraries();
    WriteText(THive::CurrentUser, kAppKey, regname::kApiGlobalUrl, service.BaseUrl());
    ASSERT_TRUE(service.CreateAccount(kLogin, kPassword));
    session = std::make_unique<TBWServer>();
    session->InstallAsAccountStateReporter();
    auto login = MakeThread<TLoginThread>(*session, true, false, false, false,
                                          Utf8ToWide(kPassword), Utf8ToWide(kLogin), nullptr);
    Wait([&] { return login->IsFinished(); });
    ASSERT_EQ(login->Status(), "OK");
    auto sets = session->RequestBackupSets("", false, false, false, false);
    ASSERT_TRUE(sets);
    Wait([&] { return sets->IsFinished(); });
    ASSERT_EQ(WideToUtf8(sets->Status()), "OK");
    ASSERT_FALSE(session->CurrentSetId().empty());
    session->SetContentsLoaded(true);
    contents = ServerLibrariesOf(*session);
    ASSERT_NE(contents, nullptr);

    libraries.LoadDefinitions();
    tree = bwtest::MakeTempDir("tree");
  }

  void TearDown() override { SetMessageBoxPresenter(nullptr); }

  // Pumps the main dispatcher every 10 ms while polling, so work posted to the main thread (such
  // as progress reports) runs during the wait. A failed limit (90 s by default) marks the test
  // failed but returns only from Wait.
  void Wait(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(90)) {
    ASSERT_TRUE(bwtest::WaitUntil(
        [&] {
          PumpOrSleep(std::chrono::milliseconds(10));
          return done();
        },
        limit));
  }

  // The files of the usual tree: nested folders, an empty file, a 5 MB file, names with
  // blanks, "%", "?" and letters beyond ASCII, and a hidden file the job leaves out.
  std::map<std::string, std::string> MakeTree() {
    // Only files the job should store go in the returned map; the hidden file is written apart so
    // counts and downloads match the map.
    std::map<std::string, std::string> files = {
        {"top.txt", "top level"},
        {"empty.bin", ""},
        {"big.bin", Pattern(5 * 1024 * 1024, 7)},
        {"dir one/sub %20 ?/a?b%c.txt", "odd names"},
        {"dir one/sub %20 ?/deeper/\u00fcn\u00efc\u00f6d\u00e9 \u0444\u0430\u0439\u043b.txt",
         "unicode"},
    };
    for (const auto& f : files) WriteFile(tree + "/" + f.first, f.second);
    WriteFile(tree + "/dir one/.hidden", "not backed up");
    return files;
  }

  void SelectTree() {
    TLibrary* custom = libraries.FindById(kLibraryCustom);
    ASSERT_NE(custom, nullptr);
    ASSERT_TRUE(custom->AddFolderItem(Utf8ToWide(tree), kScanSizes, true));
  }

  WideString ServerPathOf(const std::string& relative) const {
    return ToServerPath(kLibraryCustom, Utf8ToWide(tree + "/" + relative));
  }

  // Options with waits short enough for a test ("NoSlot" minutes, the connection's return).
  static TBackupOptions Fast(TJobHost* host = nullptr, TJobObserver* observer = nullptr) {
    TBackupOptions options;
    options.Host = host;
    options.Observer = observer;
    options.Timings.NoSlotMinuteMs = 20;
    options.Timings.NoSlotExtraMs = 50;
    options.Timings.InternetSettleMs = 50;
    options.Timings.InternetRetryMs = 20;
    return options;
  }

  // Waits on Ended rather than the thread's end; a countOnly run is expected to fill
  // PendingFileCount without beginning a job on the service.
  TThreadPtr<TBWBackupThread> RunBackup(bool countOnly = false, TBackupOptions options = Fast()) {
    auto job = MakeThread<TBWBackupThread>(*session, libraries, countOnly, nullptr, options);
    Wait([&] { return job->Ended(); });
    return job;
  }

  // What the service returns for a stored file ("" with a status other than 200).
  std::string Download(const WideString& serverPath) {
    const std::string target = bwtest::MakeTempDir("down") + "/file";
    // Any status other than 200 becomes text such as "<404>", so stored contents and absence are
    // compared as one string.
    const int status = session->DownloadFile("", serverPath, target, false, nullptr);
    return status == 200 ? ReadFile(target) : "<" + std::to_string(status) + ">";
  }

  static std::vector<std::string> LinesStarting(const std::vector<std::string>& lines,
                                                const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& line : lines)
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
  }

  // Members are built in this order and destroyed in reverse, so the session goes before the
  // service fixture and the dispatcher outlives both.
  TScopedHeadlessDispatcher dispatcher;
  bwtest::TServiceFixture service;
  std::unique_ptr<TBWServer> session;
  TServerLibraries* contents = nullptr;
  TLibraries libraries{false};
  std::string tree;
};

}  // namespace backuptest
