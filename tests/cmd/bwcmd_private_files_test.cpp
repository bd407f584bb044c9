// What bwcmd keeps for the user is the user's alone under the usual umask 022: the data folder
// with the diagnostic log, the settings, the cached listing, its index (which names the login)
// and the backup log (which names every file backed up). A first run makes it so; where an
// older version left it open to others, the next run's start makes it so again.
//
// bwcmd runs as under a script: a new session, stdin from /dev/null, its output in files.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/fakes/hermetic_env.h"
#include "tests/fakes/service_fixture.h"
#include "tests/fakes/test_files.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogin = "private@example.com";
constexpr const char* kPassword = "Pw-private-5520";

struct TRun {
  int Code = -1;
  std::string Out, Err;
};

TRun Bwcmd(const std::vector<std::string>& args) {
  const std::string dir = bwtest::MakeTempDir("run");
  const std::string outPath = dir + "/out", errPath = dir + "/err";
  std::vector<std::string> argvText = {fs::path(bwtest::TServiceFixture::ProgramPath()).parent_path() / "bwcmd"};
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

std::string Describe(const TRun& run) { return "exit " + std::to_string(run.Code) + "\nout:\n" + run.Out + "err:\n" + run.Err; }

TEST(BwcmdPrivateFiles, TheDataFolderIsTheUsersAloneWhateverTheUmask) {
  bwtest::TServiceFixture service({"--quiet"});
  ASSERT_TRUE(service.CreateAccount(kLogin, kPassword));
  const std::string passwordFile = bwtest::MakeTempDir("pw") + "/password";
  bwtest::WriteFile(passwordFile, std::string(kPassword) + "\n");
  const std::string tree = bwtest::MakeTempDir("tree") + "/Mine";
  bwtest::WriteFile(tree + "/a.txt", "alpha\n");

  const bwtest::ScopedUmask umask(022);
  const bwtest::ScopedFreshUser user;
  const std::string data = user.Home() + "/.config/Brimstow";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"login", "--service", service.BaseUrl(), "--user", kLogin, "--password-file", passwordFile},
        {"select", "add", tree},
        {"backup"}}) {
    const TRun run = Bwcmd(args);
    ASSERT_EQ(run.Code, 0) << args[0] << ": " << Describe(run);
  }
  for (const char* name : {"Logs/bwcmd.log", "settings.xml", "backup.ini", "backup.log"}) {
    EXPECT_TRUE(bwtest::PathExists(data + "/" + name)) << name;
  }
  EXPECT_EQ(bwtest::OpenToOthers(data), "");

  // As an older version under the same umask left it.
  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    ASSERT_EQ(chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644), 0);
  }
  ASSERT_EQ(chmod(data.c_str(), 0755), 0);
  const TRun status = Bwcmd({"status"});
  ASSERT_EQ(status.Code, 0) << Describe(status);
  EXPECT_EQ(bwtest::OpenToOthers(data), "");
}

}  // namespace
