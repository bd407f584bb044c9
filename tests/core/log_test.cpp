#include "core/log.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "core/folders.h"
#include "platform/process.h"
#include "tests/fakes/hermetic_env.h"
#include "tests/fakes/test_files.h"

namespace {

using bwtest::ReadFile;

class LogTest : public ::testing::Test {
 protected:
  void TearDown() override { ShutDownLog(); }
};

TEST_F(LogTest, WritesLevelsAtOrAboveTheSetLevelToAPrivateFileUnderTheDataFolder) {
  SetUpLog("bwcmd", {});
  EXPECT_EQ(LogFile(), DataFolder() + "Logs/bwcmd.log");
  LogDebug("a debug line");
  LogInfo("an info line");
  LogError("an error line\nwith a second line");
  const std::string text = ReadFile(LogFile());
  EXPECT_EQ(text.find("a debug line"), std::string::npos);
  EXPECT_NE(text.find("bwcmd"), std::string::npos);
  EXPECT_NE(text.find("info: an info line\n"), std::string::npos);
  // A message's line break cannot start a forged entry.
  EXPECT_NE(text.find("error: an error line with a second line\n"), std::string::npos);
  EXPECT_EQ(std::filesystem::status(LogFile()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// The descriptors of this process open on `path`, each with whether it is closed on exec.
std::vector<std::pair<int, bool>> DescriptorsOn(const std::string& path) {
  std::vector<std::pair<int, bool>> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
    if (error || target != path) continue;
    const int fd = std::stoi(entry.path().filename().string());
    found.emplace_back(fd, (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0);
  }
  return found;
}

TEST_F(LogTest, TheOpenLogIsNeverHandedToAStartedProgram) {
  const std::string file = bwtest::MakeTempDir("log") + "/BWTray.log";
  TLogSetup setup;
  setup.File = file;
  setup.MaxBytes = 200;
  SetUpLog("BWTray", setup);
  auto expectClosedOnExec = [&] {
    const auto held = DescriptorsOn(file);
    ASSERT_FALSE(held.empty());
    for (const auto& [fd, closedOnExec] : held) EXPECT_TRUE(closedOnExec) << "descriptor " << fd;
  };
  LogWarning("first");
  expectClosedOnExec();
  // The file rotated away is reopened.
  for (int i = 0; i < 8; ++i) LogWarning(std::string(40, 'x'));
  ASSERT_TRUE(std::filesystem::exists(file + ".1"));
  expectClosedOnExec();
}

TEST_F(LogTest, NothingIsWrittenBeforeSetUpOrAfterShutDown) {
  const std::string file = bwtest::MakeTempDir("log") + "/quiet.log";
  LogError("before");
  SetUpLog("BW", {file});
  LogError("during");
  ShutDownLog();
  LogError("after");
  const std::string text = ReadFile(file);
  EXPECT_EQ(text.find("before"), std::string::npos);
  EXPECT_NE(text.find("during"), std::string::npos);
  EXPECT_EQ(text.find("after"), std::string::npos);
}

TEST_F(LogTest, AFullFileIsRotatedAndOnlyTheNewestFilesAreKept) {
  const std::string file = bwtest::MakeTempDir("log") + "/BWTray.log";
  TLogSetup setup;
  setup.File = file;
  setup.MaxBytes = 400;
  setup.KeepFiles = 2;
  SetUpLog("BWTray", setup);
  for (int i = 0; i < 40; ++i) LogWarning("line number " + std::to_string(i) + std::string(30, '.'));
  namespace fs = std::filesystem;
  EXPECT_TRUE(fs::exists(file));
  EXPECT_TRUE(fs::exists(file + ".1"));
  EXPECT_TRUE(fs::exists(file + ".2"));
  EXPECT_FALSE(fs::exists(file + ".3"));
  for (const std::string& name : {file, file + ".1", file + ".2"}) {
    EXPECT_LE(fs::file_size(name), 400u) << name;
  }
  // The newest line is in the current file, the oldest kept ones in ".2".
  EXPECT_NE(ReadFile(file).find("line number 39"), std::string::npos);
  EXPECT_EQ(ReadFile(file + ".2").find("line number 0."), std::string::npos);
}

TEST_F(LogTest, CaughtExceptionsAreLoggedWithWhatTheyCarried) {
  const std::string file = bwtest::MakeTempDir("log") + "/caught.log";
  SetUpLog("BW", {file});
  try {
    throw std::runtime_error("the disk went away");
  } catch (...) {
    LogCaught("Saving the settings");
  }
  try {
    throw 42;
  } catch (...) {
    LogCaught("Reading the plug-in", TLogLevel::Error);
  }
  const std::string text = ReadFile(file);
  EXPECT_NE(text.find("warning: Saving the settings: the disk went away"), std::string::npos);
  EXPECT_NE(text.find("error: Reading the plug-in: an exception that is no std::exception"), std::string::npos);
}

// What a careless caller might log, and what must not survive.
TEST_F(LogTest, SecretsNeverReachTheFileOrStderr) {
  AddLogSecret("hunter2-password");
  AddLogSecret("https://photos.example/login#access_token=EAAGm0PX4ZCps");
  AddLogSecret("abc");  // too short to hide: ignored
  const struct {
    std::string Line;
    std::string Secret;
  } kCases[] = {
      {"login with hunter2-password failed", "hunter2-password"},
      {"GET /api/client.asmx/Auth?cu=QUJDREVGR0hJ&x=1", "QUJDREVGR0hJ"},
      {"GET /api/client.asmx/GetBackupSet?token=5f2b9c81d3&cu=Zm9v", "5f2b9c81d3"},
      {"GET /api/client.asmx/GetBackupSet?token=5f2b9c81d3&cu=Zm9v", "Zm9v"},
      {"answer <AuthResult Status=\"OK\" Token=\"tk-778899\" UrlBase=\"http://x/\"/>", "tk-778899"},
      {"<h:Token xmlns:h=\"urn:bw\">tok-in-header</h:Token>", "tok-in-header"},
      {"<UploadFileResult><Token>T-112233</Token></UploadFileResult>", "T-112233"},
      {"X-BWB-Token: 0a1b2c3d4e", "0a1b2c3d4e"},
      {"Authorization: Bearer eyJhbGciOi.payload.sig", "eyJhbGciOi"},
      {"{\"password\": \"s3cr3t!\"}", "s3cr3t!"},
      {"proxy password=pr0xy-pw user=me", "pr0xy-pw"},
      {"opening https://photos.example/login#access_token=EAAGm0PX4ZCps&expires_in=5183", "EAAGm0PX4ZCps"},
      {"redirect #access_token=OTHER-TOKEN-1&expires_in=10", "OTHER-TOKEN-1"},
  };
  for (const auto& c : kCases) {
    const std::string redacted = RedactSecrets(c.Line);
    EXPECT_EQ(redacted.find(c.Secret), std::string::npos) << redacted;
    EXPECT_NE(redacted.find("***"), std::string::npos) << redacted;
  }
  // Text without secrets passes unchanged, including short registered values.
  EXPECT_EQ(RedactSecrets("abc uploaded 3 files to CUSTOM[data]:\\x.txt, token count 2"),
            "abc uploaded 3 files to CUSTOM[data]:\\x.txt, token count 2");

  const std::string file = bwtest::MakeTempDir("log") + "/secrets.log";
  TLogSetup setup;
  setup.File = file;
  setup.Level = TLogLevel::Debug;
  setup.Stderr = true;
  SetUpLog("bwcmd", setup);
  testing::internal::CaptureStderr();
  for (const auto& c : kCases) LogDebug(c.Line);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string text = ReadFile(file);
  for (const auto& c : kCases) {
    EXPECT_EQ(text.find(c.Secret), std::string::npos) << c.Secret;
    EXPECT_EQ(err.find(c.Secret), std::string::npos) << c.Secret;
  }
  EXPECT_NE(err.find("login with *** failed"), std::string::npos) << err;
}

// Every line names the process that wrote it, whichever of its threads that was.
TEST_F(LogTest, LinesCarryTheProcessId) {
  const std::string file = bwtest::MakeTempDir("log") + "/BWTray.log";
  TLogSetup setup;
  setup.File = file;
  SetUpLog("BWTray", setup);
  LogInfo("from the main thread");
  std::thread([] { LogInfo("from another thread"); }).join();
  const std::string pid = std::to_string(platform::CurrentProcessId());
  const std::string text = ReadFile(file);
  EXPECT_NE(text.find(" BWTray [" + pid + "] info: from the main thread\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" BWTray [" + pid + "] info: from another thread\n"), std::string::npos) << text;
}

}  // namespace
