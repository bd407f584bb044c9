// The real bwcmd program against the real bwservice on loopback: log in, select a tree, back it
// up, back up a change (only it travels), restore into a new folder and compare every byte;
// and the program's answers to mistakes (exit code, one clear line, no secret in any output).
//
// bwcmd runs in a new session without a controlling terminal and with stdin from /dev/null, as
// under a script: nothing can be asked.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "tests/fakes/hermetic_env.h"
#include "tests/fakes/http_test_server.h"
#include "tests/fakes/service_relay.h"
#include "tests/fakes/service_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogin = "e2e@example.com";
constexpr const char* kPassword = "Pw-e2e-9731";

struct TRun {
  int Code = -1;
  std::string Out;
  std::string Err;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string BwcmdPath() { return fs::path(bwtest::TServiceFixture::ProgramPath()).parent_path() / "bwcmd"; }

TRun Bwcmd(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
  const std::string dir = bwtest::MakeTempDir("run");
  const std::string outPath = dir + "/out", errPath = dir + "/err";
  std::vector<std::string> argvText = {BwcmdPath()};
  argvText.insert(argvText.end(), args.begin(), args.end());
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();  // no controlling terminal: /dev/tty cannot be opened
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    unsetenv("BRIMSTOW_PASSWORD");
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  TRun run;
  run.Code = bwtest::WaitChild(pid);
  run.Out = ReadAll(outPath);
  run.Err = ReadAll(errPath);
  return run;
}

std::string Describe(const TRun& run) { return "exit " + std::to_string(run.Code) + "\nout:\n" + run.Out + "err:\n" + run.Err; }

void WriteFile(const fs::path& path, const std::string& data) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

// Every regular file below `root`, relative path → content.
std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = ReadAll(entry.path());
  }
  return files;
}

class BwcmdEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(BwcmdPath())) << "build the bwcmd program first: " << BwcmdPath();
    ASSERT_TRUE(service_.CreateAccount(kLogin, kPassword));
    passwordFile_ = bwtest::MakeTempDir("pw") + "/password";
    std::ofstream(passwordFile_) << kPassword << "\n";
  }

  TRun Login() {
    return Bwcmd({"login", "--service", service_.BaseUrl(), "--user", kLogin, "--password-file", passwordFile_});
  }

  // A run's outputs must never carry the password.
  static void ExpectNoSecret(const TRun& run) {
    EXPECT_EQ(run.Out.find(kPassword), std::string::npos) << run.Out;
    EXPECT_EQ(run.Err.find(kPassword), std::string::npos) << run.Err;
  }

  // Each case is a user of its own (settings, selection, login, stored listing and logs), as if
  // bwcmd ran on a new machine.
  bwtest::ScopedFreshUser user_;
  bwtest::TServiceFixture service_;
  std::string passwordFile_;
};

TEST_F(BwcmdEndToEnd, LoginBackupChangeRestore) {
  const TRun login = Login();
  ASSERT_EQ(login.Code, 0) << Describe(login);
  EXPECT_NE(login.Out.find(std::string("Logged in as ") + kLogin), std::string::npos) << login.Out;
  ExpectNoSecret(login);

  const fs::path tree = fs::path(bwtest::MakeTempDir("tree")) / "My Files";
  WriteFile(tree / "a.txt", "alpha\n");
  WriteFile(tree / "empty", "");
  WriteFile(tree / "100% done?.txt", "percent and question\n");
  WriteFile(tree / "Grüße" / "übung é.txt", "non-ascii\n");
  WriteFile(tree / "deep" / "er" / "still deeper" / "big.bin", std::string(300000, 'x') + "end");
  const TRun select = Bwcmd({"select", "add", tree.string()});
  ASSERT_EQ(select.Code, 0) << Describe(select);
  EXPECT_NE(select.Out.find("5 files"), std::string::npos) << select.Out;

  const TRun first = Bwcmd({"backup"});
  ASSERT_EQ(first.Code, 0) << Describe(first);
  EXPECT_NE(first.Out.find("5 uploaded, 0 records updated, 0 unchanged, 0 failed"), std::string::npos) << first.Out;

  // One changed file is all that travels.
  WriteFile(tree / "a.txt", "alpha, changed\n");
  const TRun count = Bwcmd({"backup", "--count"});
  ASSERT_EQ(count.Code, 0) << Describe(count);
  EXPECT_EQ(count.Out.rfind("1 file (", 0), 0u) << count.Out;
  const TRun second = Bwcmd({"backup"});
  ASSERT_EQ(second.Code, 0) << Describe(second);
  EXPECT_NE(second.Out.find("1 uploaded, 0 records updated, 4 unchanged"), std::string::npos) << second.Out;

  const TRun list = Bwcmd({"ls", (tree / "Grüße").string()});
  ASSERT_EQ(list.Code, 0) << Describe(list);
  EXPECT_NE(list.Out.find("übung é.txt"), std::string::npos) << list.Out;
  EXPECT_EQ(list.Out.find("a.txt"), std::string::npos) << "outside the path asked for: " << list.Out;

  const fs::path out = bwtest::MakeTempDir("restored");
  const TRun restore = Bwcmd({"restore", "--to", out.string()});
  ASSERT_EQ(restore.Code, 0) << Describe(restore);
  EXPECT_EQ(Tree(out / fs::relative(tree, "/")), Tree(tree));

  // A different file in the way, the rule "ask" and nobody to ask: the restore stops, clearly.
  WriteFile(out / fs::relative(tree, "/") / "a.txt", "local edit\n");
  const TRun conflict = Bwcmd({"restore", "--to", out.string(), "--conflict", "ask"});
  EXPECT_EQ(conflict.Code, 1) << Describe(conflict);
  EXPECT_NE(conflict.Err.find("bwcmd: restore stopped at a conflict"), std::string::npos) << conflict.Err;
  EXPECT_EQ(ReadAll(out / fs::relative(tree, "/") / "a.txt"), "local edit\n");
  const TRun flat = Bwcmd({"restore", "--to", out.string(), "--flat", "--conflict", "rename", tree.string() + "/Grüße"});
  ASSERT_EQ(flat.Code, 0) << Describe(flat);
  EXPECT_EQ(ReadAll(out / "übung é.txt"), "non-ascii\n");
}

TEST_F(BwcmdEndToEnd, MistakesEndWithOneLineAndTheirExitCode) {
  struct TCase {
    std::vector<std::string> Args;
    std::map<std::string, std::string> Env;
    int Code;
    std::string Message;
  };
  const std::string missing = bwtest::MakeTempDir("none") + "/nothing";
  const TCase cases[] = {
      {{"frobnicate"}, {}, 2, "bwcmd: unknown command 'frobnicate'"},
      {{"login", "--password", kPassword}, {}, 2, "passwords are not taken from the command line"},
      {{"backup"}, {}, 1, "bwcmd: not logged in"},
      {{"login", "--service", service_.BaseUrl(), "--user", kLogin}, {}, 1, "no terminal to ask on"},
      {{"login", "--service", service_.BaseUrl(), "--user", kLogin, "--password-file", missing}, {}, 1,
       "cannot read the password file"},
      {{"login", "--service", service_.BaseUrl(), "--user", kLogin},
       {{"BRIMSTOW_PASSWORD", "wrong-password"}}, 1, "bwcmd: login failed: You have entered an incorrect login or password."},
      {{"login", "--service", "ftp://example"}, {}, 2, "--service wants an http:// or https:// address"},
      {{"signup", "--service", service_.BaseUrl(), "--user", "not-an-address"}, {{"BRIMSTOW_PASSWORD", "abcdef"}}, 1,
       "Please fill in a valid email address."},
      {{"signup", "--service", service_.BaseUrl(), "--user", kLogin}, {{"BRIMSTOW_PASSWORD", kPassword}}, 1,
       "sign-up failed: Account with specified email address already exists."},
  };
  for (const TCase& c : cases) {
    const TRun run = Bwcmd(c.Args, c.Env);
    EXPECT_EQ(run.Code, c.Code) << Describe(run);
    EXPECT_NE(run.Err.find(c.Message), std::string::npos) << Describe(run);
    EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << "one line: " << run.Err;
    ExpectNoSecret(run);
  }
  // With the password from the environment the login works, and the next run needs none.
  const TRun login = Bwcmd({"login", "--service", service_.BaseUrl(), "--user", kLogin},
                           {{"BRIMSTOW_PASSWORD", kPassword}});
  ASSERT_EQ(login.Code, 0) << Describe(login);
  const TRun status = Bwcmd({"status"});
  ASSERT_EQ(status.Code, 0) << Describe(status);
  EXPECT_NE(status.Out.find(service_.BaseUrl()), std::string::npos) << status.Out;
  EXPECT_NE(status.Out.find(kLogin), std::string::npos) << status.Out;
  ExpectNoSecret(status);
}

// --verbose shows the diagnostic log on stderr, and the log file keeps it; neither holds the
// password, the session token or the packed parameters that carry the password to the service.
TEST_F(BwcmdEndToEnd, TheVerboseLogShowsTheCallsButNoSecret) {
  const TRun login = Bwcmd({"login", "--verbose", "--service", service_.BaseUrl(), "--user", kLogin,
                            "--password-file", passwordFile_});
  ASSERT_EQ(login.Code, 0) << Describe(login);
  const TRun backup = Bwcmd({"backup", "--verbose"});
  ASSERT_EQ(backup.Code, 0) << Describe(backup);
  const std::string file = ReadAll(std::string(std::getenv("XDG_CONFIG_HOME")) + "/Brimstow/Logs/bwcmd.log");
  const std::string auth = "debug: GET " + service_.BaseUrl() + "api/client.asmx/Auth?cu=***";
  EXPECT_NE(login.Err.find(auth), std::string::npos) << login.Err;
  EXPECT_NE(file.find(auth), std::string::npos) << file;
  EXPECT_NE(backup.Err.find("token=***"), std::string::npos) << backup.Err;
  EXPECT_NE(file.find("token=***"), std::string::npos) << file;
  for (const std::string& text : {login.Err, backup.Err, file}) {
    EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
    for (const std::string name : {"token=", "cu="}) {
      for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        EXPECT_EQ(text.compare(at + name.size(), 3, "***"), 0) << text.substr(at, 60);
      }
    }
  }
  // Without --verbose the file still gets the run, stderr stays quiet.
  const TRun quiet = Bwcmd({"status"});
  ASSERT_EQ(quiet.Code, 0) << Describe(quiet);
  EXPECT_EQ(quiet.Err, "");
}

// The configuration values: read, set per user or per machine, unset; the user's value wins
// over the machine's, which wins over the built-in one. Only known values, checked.
TEST_F(BwcmdEndToEnd, ConfigReadsSetsAndChecksValues) {
  const std::string dir = bwtest::MakeTempDir("config");
  const std::map<std::string, std::string> own = {{"BRIMSTOW_HKCU", dir + "/hkcu.db"},
                                                  {"BRIMSTOW_HKLM", dir + "/hklm.db"}};
  struct TStep {
    std::vector<std::string> Args;
    int Code;
    std::string Out;  // the whole standard output, or for a listing a line it holds
  };
  const TStep steps[] = {
      {{"config", "CFG_ID"}, 0, "106\n"},  // the built-in configuration
      {{"config", "--machine", "CFG_ID", "7"}, 0, ""},
      {{"config", "CFG_ID"}, 0, "7\n"},
      {{"config", "cfg_id", "9"}, 0, ""},
      {{"config", "CFG_ID"}, 0, "9\n"},
      {{"config", "--machine", "CFG_ID"}, 0, "7\n"},
      {{"config", "--unset", "CFG_ID"}, 0, ""},
      {{"config", "CFG_ID"}, 0, "7\n"},
      {{"config", "MD5_PAUSE", "0"}, 0, ""},
      {{"config", "API_GLOBAL_URL", "https://backup.example"}, 0, ""},
      {{"config", "API_GLOBAL_URL"}, 0, "https://backup.example/\n"},
      {{"config"}, 0, "MD5_PAUSE                  user      0\n"},
      {{"config"}, 0, "CFG_ID                     machine   7\n"},
      {{"config"}, 0, "UPLOAD_LIMIT               default   300\n"},
      {{"config", "MD5_PAUSE", "off"}, 2, ""},
      {{"config", "UPLOAD_LIMIT", "-5"}, 2, ""},
      {{"config", "API_GLOBAL_URL", "ftp://backup.example"}, 2, ""},
      {{"config", "LOGIN", "x"}, 2, ""},  // not a configuration value: never written this way
      {{"config", "CFG_ID", "1", "2"}, 2, ""},
  };
  for (const TStep& step : steps) {
    const TRun run = Bwcmd(step.Args, own);
    std::string what;
    for (const auto& a : step.Args) what += a + " ";
    EXPECT_EQ(run.Code, step.Code) << what << Describe(run);
    if (step.Args.size() == 1) {
      EXPECT_NE(run.Out.find(step.Out), std::string::npos) << what << Describe(run);
    } else if (step.Code == 0) {
      EXPECT_EQ(run.Out, step.Out) << what << Describe(run);
    } else {
      EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << what << Describe(run);
    }
  }
}

// A proxy that wants credentials: without stored ones bwcmd ends with a message naming the
// proxy; 'bwcmd proxy' stores them and the next run sends them.
TEST_F(BwcmdEndToEnd, AProxyAskingForCredentialsIsNamedAndGetsTheStoredOnes) {
  bwtest::THttpTestServer proxy([](const bwtest::THttpTestRequest&) {
    bwtest::THttpTestResponse refused;
    refused.Status = 407;
    refused.Headers = {{"Proxy-Authenticate", "Basic realm=\"office\""}};
    return refused;
  });
  const std::map<std::string, std::string> viaProxy = {{"http_proxy", proxy.Url("")},
                                                       {"BRIMSTOW_PASSWORD", kPassword}};
  const std::vector<std::string> login = {"login", "--service", service_.BaseUrl(), "--user", kLogin};
  const TRun asked = Bwcmd(login, viaProxy);
  EXPECT_EQ(asked.Code, 1) << Describe(asked);
  EXPECT_EQ(asked.Err, "bwcmd: the proxy " + proxy.Url("") +
                           " asks for a user name and password (HTTP 407); store them with "
                           "'bwcmd proxy --user NAME'\n")
      << Describe(asked);
  ASSERT_GE(proxy.RequestCount(), 1u);
  // The log names the cause too, not only the failed login.
  const std::string log = ReadAll(std::string(std::getenv("XDG_CONFIG_HOME")) + "/Brimstow/Logs/bwcmd.log");
  EXPECT_NE(log.find("the proxy " + proxy.Url("") + " asks for authentication (HTTP 407)"), std::string::npos) << log;
  EXPECT_NE(log.find("ended: the proxy " + proxy.Url("") + " asks for a user name and password"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("An error occurred while logging in"), std::string::npos) << log;

  const std::string proxyPasswordFile = bwtest::MakeTempDir("pp") + "/proxy-password";
  std::ofstream(proxyPasswordFile) << "Proxy-Pw-42\n";
  const TRun stored = Bwcmd({"proxy", "--user", "office-user", "--password-file", proxyPasswordFile});
  ASSERT_EQ(stored.Code, 0) << Describe(stored);
  const TRun shown = Bwcmd({"proxy"}, viaProxy);
  EXPECT_NE(shown.Out.find("office-user"), std::string::npos) << Describe(shown);
  EXPECT_EQ(shown.Out.find("Proxy-Pw-42"), std::string::npos) << Describe(shown);

  const size_t before = proxy.RequestCount();
  const TRun refused = Bwcmd(login, viaProxy);
  EXPECT_EQ(refused.Code, 1) << Describe(refused);
  EXPECT_NE(refused.Err.find("refused the stored credentials of office-user"), std::string::npos)
      << Describe(refused);
  EXPECT_EQ(refused.Err.find("Proxy-Pw-42"), std::string::npos) << Describe(refused);
  const auto requests = proxy.Requests();
  ASSERT_GT(requests.size(), before);
  // "office-user:Proxy-Pw-42" in Base64.
  EXPECT_EQ(requests.back().Header("Proxy-Authorization"), "Basic b2ZmaWNlLXVzZXI6UHJveHktUHctNDI=");

  const TRun forgotten = Bwcmd({"proxy", "--forget"});
  ASSERT_EQ(forgotten.Code, 0) << Describe(forgotten);
  EXPECT_NE(Bwcmd({"proxy"}).Out.find("Stored user:  (none)"), std::string::npos);
}

TEST_F(BwcmdEndToEnd, SetsListsEverySetAndSwitchesBetweenThem) {
  const TRun login = Login();
  ASSERT_EQ(login.Code, 0) << Describe(login);
  // The current set's id, from the line marked with '*'.
  auto current = [](const std::string& listing) {
    const size_t star = listing.find("\n* ");
    if (star == std::string::npos) return std::string();
    const size_t from = star + 3;
    return listing.substr(from, listing.find(' ', from) - from);
  };
  const TRun one = Bwcmd({"sets"});
  ASSERT_EQ(one.Code, 0) << Describe(one);
  const std::string first = current(one.Out);
  ASSERT_FALSE(first.empty()) << one.Out;

  const TRun made = Bwcmd({"sets", "--new"});
  ASSERT_EQ(made.Code, 0) << Describe(made);
  const TRun two = Bwcmd({"sets"});
  ASSERT_EQ(two.Code, 0) << Describe(two);
  const std::string second = current(two.Out);
  ASSERT_FALSE(second.empty()) << two.Out;
  EXPECT_NE(second, first);
  EXPECT_NE(two.Out.find("  " + first + " "), std::string::npos) << two.Out;

  const TRun back = Bwcmd({"sets", "--use", first});
  ASSERT_EQ(back.Code, 0) << Describe(back);
  const TRun three = Bwcmd({"sets"});
  EXPECT_EQ(current(three.Out), first) << three.Out;
  const TRun wrong = Bwcmd({"sets", "--use", "nosuchset"});
  EXPECT_EQ(wrong.Code, 1) << Describe(wrong);
}

// Another user took the runtime folder's first choice (a link, a folder anyone may write to):
// bwcmd meets itself in the private second choice and works as ever. Another user took the
// temporary folder: neither a restore nor a backup runs, each says why and ends with exit 1,
// and nothing is written there.
TEST_F(BwcmdEndToEnd, APlantedRuntimeFolderIsPassedByAndAPlantedTemporaryFolderFailsTheJob) {
  const std::string victim = bwtest::MakeTempDir("victim");
  const std::string linked = bwtest::MakeTempDir("xdg"), open = bwtest::MakeTempDir("xdg");
  ASSERT_EQ(symlink(victim.c_str(), (linked + "/brimstow").c_str()), 0);
  ASSERT_EQ(mkdir((open + "/brimstow").c_str(), 0700), 0);
  ASSERT_EQ(chmod((open + "/brimstow").c_str(), 0777), 0);
  const std::map<std::string, std::string> viaLink = {{"XDG_RUNTIME_DIR", linked}};
  const std::map<std::string, std::string> viaOpen = {{"XDG_RUNTIME_DIR", open}};

  const TRun login = Bwcmd({"login", "--service", service_.BaseUrl(), "--user", kLogin, "--password-file", passwordFile_},
                           viaLink);
  ASSERT_EQ(login.Code, 0) << Describe(login);
  const fs::path tree = bwtest::MakeTempDir("tree");
  WriteFile(tree / "a.txt", "alpha\n");
  const TRun select = Bwcmd({"select", "add", tree.string()}, viaLink);
  ASSERT_EQ(select.Code, 0) << Describe(select);
  const TRun backup = Bwcmd({"backup"}, viaOpen);
  ASSERT_EQ(backup.Code, 0) << Describe(backup);
  EXPECT_NE(backup.Out.find("1 uploaded"), std::string::npos) << backup.Out;
  EXPECT_TRUE(fs::is_empty(open + "/brimstow"));

  const std::string temp = fs::canonical(bwtest::MakeTempDir("temp")).string();
  ASSERT_EQ(symlink(victim.c_str(), (temp + "/BW").c_str()), 0);
  const std::map<std::string, std::string> plantedTemp = {{"TMPDIR", temp}};
  const fs::path out = bwtest::MakeTempDir("restored");
  const TRun restore = Bwcmd({"restore", "--to", out.string()}, plantedTemp);
  EXPECT_EQ(restore.Code, 1) << Describe(restore);
  EXPECT_NE(restore.Err.find("bwcmd: restore failed: The temporary folder " + temp + "/BW is not safe to use (a symbolic link)"),
            std::string::npos) << restore.Err;
  EXPECT_NE(restore.Out.find("Restore failed: 0 files"), std::string::npos) << restore.Out;
  EXPECT_TRUE(fs::is_empty(out));

  WriteFile(tree / "a.txt", "alpha, changed\n");
  const TRun refused = Bwcmd({"backup"}, plantedTemp);
  EXPECT_EQ(refused.Code, 1) << Describe(refused);
  EXPECT_NE(refused.Err.find("bwcmd: backup failed: The temporary folder " + temp + "/BW is not safe to use"),
            std::string::npos) << refused.Err;
  EXPECT_TRUE(fs::is_empty(victim));
}

// Without a terminal, a service failing for a moment is ridden out: the login and the job's
// begin are tried again with growing pauses; with no tries left the run fails at once.
TEST_F(BwcmdEndToEnd, UnattendedRunsRideOutPassingFailures) {
  ASSERT_EQ(Login().Code, 0);
  const fs::path tree = fs::path(bwtest::MakeTempDir("tree")) / "retry";
  WriteFile(tree / "a.txt", "alpha\n");
  ASSERT_EQ(Bwcmd({"select", "add", tree.string()}).Code, 0);

  // The next three calls (the login and its first retry, then more) answer 500.
  ASSERT_TRUE(service_.SetFault("fail-status", 500, 3));
  const TRun ridden = Bwcmd({"backup", "--retry-pause", "0.01"});
  EXPECT_EQ(ridden.Code, 0) << Describe(ridden);
  EXPECT_NE(ridden.Out.find("Backup done: 1 uploaded"), std::string::npos) << Describe(ridden);

  ASSERT_TRUE(service_.SetFault("fail-status", 503, 1));
  const TRun once = Bwcmd({"backup", "--retries", "0"});
  EXPECT_EQ(once.Code, 1) << Describe(once);
  EXPECT_NE(once.Err.find("failed: An error occurred while logging in"), std::string::npos) << Describe(once);
  ASSERT_TRUE(service_.SetFault("clear", 0));
}

// Every call of an unattended run rides out what passes, and the log says what failed and after
// which pause it was tried again: GetBackupSet answering 500, the service down for the moment
// when the job begins, a chunk whose connection is cut (whose wait --retry-pause sets too).
TEST_F(BwcmdEndToEnd, UnattendedRunRidesOutEveryCallsPassingFailureAndLogsIt) {
  ASSERT_EQ(Login().Code, 0);
  const fs::path tree = fs::path(bwtest::MakeTempDir("tree")) / "ridden";
  WriteFile(tree / "a.txt", "alpha\n");
  ASSERT_EQ(Bwcmd({"select", "add", tree.string()}).Code, 0);

  std::atomic<int> sets{0}, begins{0};
  bwtest::TServiceRelay relay([&](const bwtest::THttpTestRequest& request) -> std::optional<bwtest::THttpTestResponse> {
    const std::string page = bwtest::TServiceRelay::PageOf(request);
    if (page == "GetBackupSet" && sets++ == 0) {
      bwtest::THttpTestResponse failing;
      failing.Status = 500;
      return failing;
    }
    if (page == "BeginBackupJob" && begins++ == 0) {
      return bwtest::TServiceRelay::StatusAnswer("BeginJobResult", "TemporarilyDown");
    }
    return std::nullopt;
  });
  ASSERT_TRUE(service_.SetFault("drop-chunk", 1));
  const TRun run = Bwcmd({"backup", "--verbose", "--retry-pause", "0.01"}, {{"http_proxy", relay.Url()}});
  EXPECT_EQ(run.Code, 0) << Describe(run);
  EXPECT_NE(run.Out.find("Backup done: 1 uploaded"), std::string::npos) << Describe(run);
  EXPECT_GE(relay.Seen("GetBackupSet"), 2);
  EXPECT_GE(relay.Seen("BeginBackupJob"), 2);

  const std::string log = ReadAll(std::string(std::getenv("XDG_CONFIG_HOME")) + "/Brimstow/Logs/bwcmd.log");
  const std::vector<std::string> lines = {
      "GetBackupSet failed (ERROR, HTTP 500), trying again in 10 ms (try 1 of 3)",
      "BeginBackupJob failed (TemporarilyDown, HTTP 200), trying again in 10 ms (try 1 of 3)",
      "debug: POST " + service_.BaseUrl() + "api/upl.svc"};
  for (const std::string& line : lines) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  const size_t dropped = log.find("info: upload of ");
  ASSERT_NE(dropped, std::string::npos) << log;
  const std::string line = log.substr(dropped, log.find('\n', dropped) - dropped);
  EXPECT_NE(line.find("a.txt failed (NOINET"), std::string::npos) << line;
  EXPECT_NE(line.find("), trying again in 10 ms (try 1 of 3)"), std::string::npos) << line;
}

}  // namespace
