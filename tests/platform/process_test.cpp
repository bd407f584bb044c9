/*
 * Tests SpawnDetached, KeepFromStartedPrograms and ShellOpen. The started programs are shell
 * scripts written into a temporary folder, or this test binary again in the list_fds role. They
 * report by writing a file under a temporary name and renaming it, so the test, polling with
 * WaitUntil, only sees complete output. The checks cover refusing missing or non-executable files,
 * passing arguments unchanged without a shell, a separate session, no zombies and no inherited
 * descriptors beyond 0 to 2.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "tests/fakes/hermetic_env.h"
#include "tests/fakes/test_files.h"

using platform::KeepFromStartedPrograms;
using platform::ShellOpen;
using platform::SpawnDetached;

namespace {

using bwtest::ReadFile;

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

void WriteScript(const std::string& path, const std::string& body) {
  // The #!/bin/sh line and mode 0755 let the kernel run the script directly.
  std::ofstream(path) << "#!/bin/sh\n" << body;
  chmod(path.c_str(), 0755);
}

// A script that writes its session id and each argument (one a line) to `out`, atomically.
std::string RecorderScript(const std::string& dir, const std::string& out) {
  const std::string script = dir + "/recorder";
  WriteScript(script,
              "read -r _ _ _ _ _ sid _ < /proc/$$/stat\n"
              "{ echo \"$sid\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" + out +
                  ".tmp'\nmv '" + out + ".tmp' '" + out + "'\n");
  return script;
}

// Children of this process, running or ended but not yet collected (zombies).
int ChildrenLeft() {
  int count = 0;
  DIR* proc = opendir("/proc");
  if (!proc) return -1;
  while (dirent* entry = readdir(proc)) {
    // The command name in parentheses may hold blanks, so the state and parent pid are read after
    // the last ')'.
    const std::string stat = ReadFile(std::string("/proc/") + entry->d_name + "/stat");
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    // paren + 2 skips ") "; for "123 (sh) Z 456 ..." this reads state Z and ppid 456.
    std::istringstream(stat.substr(paren + 2)) >> state >> ppid;
    if (ppid == getpid()) ++count;
  }
  closedir(proc);
  return count;
}

// This test program's own file, to start it again in a child role through SpawnDetached.
std::string SelfProgram() {
  char path[PATH_MAX];
  // readlink does not add a terminating zero, so the string is built from the returned length; on
  // failure the path is empty.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

}  // namespace

// Writes the descriptors this process holds (but the one that reads the list), one a line,
// to args[0], atomically.
BWTEST_CHILD_ROLE(list_fds) {
  std::ostringstream names;
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(fds)) {
      // Skips "." and ".." and the descriptor opendir holds for the listing itself.
      if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == dirfd(fds)) continue;
      names << entry->d_name << "\n";
    }
    closedir(fds);
  }
  std::ofstream(args.at(0) + ".tmp") << names.str();
  return std::rename((args.at(0) + ".tmp").c_str(), args.at(0).c_str()) == 0 ? 0 : 1;
}

TEST(SpawnDetached, MissingOrNonExecutableFilesStartNothing) {
  const std::string dir = bwtest::MakeTempDir();
  // The script would leave a marker if it ran, but mode 0644 keeps it from being executable.
  std::ofstream(dir + "/plain") << "#!/bin/sh\ntouch " << dir << "/ran\n";
  chmod((dir + "/plain").c_str(), 0644);
  EXPECT_FALSE(SpawnDetached(dir + "/missing", {}));
  EXPECT_FALSE(SpawnDetached(dir + "/plain", {}));
  EXPECT_FALSE(SpawnDetached(dir, {}));
  EXPECT_FALSE(SpawnDetached("", {}));
  EXPECT_FALSE(Exists(dir + "/ran"));
}

TEST(SpawnDetached, ArgumentsArriveVerbatimWithoutAShell) {
  const std::string dir = bwtest::MakeTempDir();
  const std::string out = dir + "/out";
  // The arguments hold shell syntax, blanks, quotes or nothing at all; run through a shell, the
  // $(...) and ";" ones would create the injected files.
  const std::vector<std::string> args = {
      "/SCHEDULED_BACKUP", "with blank", "it's \"quoted\"", "$(touch " + dir + "/injected)",
      "; touch " + dir + "/injected2", "`id`", "*", ""};
  ASSERT_TRUE(SpawnDetached(RecorderScript(dir, out), args));
  ASSERT_TRUE(bwtest::WaitUntil([&] { return Exists(out); }));

  std::istringstream lines(ReadFile(out));
  std::string sid;
  std::getline(lines, sid);
  // A session of its own: it does not go down with our terminal or process group.
  EXPECT_NE(std::stol(sid), static_cast<long>(getsid(0)));
  for (const auto& expected : args) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, expected);
  }
  EXPECT_FALSE(Exists(dir + "/injected"));
  EXPECT_FALSE(Exists(dir + "/injected2"));
}

TEST(SpawnDetached, EndedProgramsLeaveNoZombie) {
  const std::string dir = bwtest::MakeTempDir();
  WriteScript(dir + "/quick", "exit 3\n");
  // Each child exits at once, and all three must be collected without the test calling wait.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(SpawnDetached(dir + "/quick", {}));
  // An uncollected child stays in the process table as a zombie for as long as we live.
  EXPECT_TRUE(bwtest::WaitUntil([] { return ChildrenLeft() == 0; }));
}

TEST(KeepFromStartedPrograms, AMarkedDescriptorIsNotInherited) {
  const std::string dir = bwtest::MakeTempDir();
  const std::string out = dir + "/fds";
  WriteScript(dir + "/list", "ls /proc/$$/fd > " + out + ".tmp && mv " + out + ".tmp " + out + "\n");
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // Marks the write end so that started programs do not inherit it; -1 is not a descriptor and is
  // refused.
  ASSERT_TRUE(KeepFromStartedPrograms(ends[1]));
  EXPECT_FALSE(KeepFromStartedPrograms(-1));
  ASSERT_TRUE(SpawnDetached(dir + "/list", {}));
  ASSERT_TRUE(bwtest::WaitUntil([&] { return Exists(out); }));
  // ls lists the script's own descriptors by number, and none may equal the marked one.
  std::istringstream names(ReadFile(out));
  std::string name;
  while (names >> name) EXPECT_NE(name, std::to_string(ends[1]));
  close(ends[0]);
  close(ends[1]);
}

TEST(SpawnDetached, AStartedProgramInheritsOnlyStandardDescriptors) {
  const std::string dir = bwtest::MakeTempDir();
  const std::string out = dir + "/fds";
  // Open without close-on-exec, as a library or an older open of a log or lock would: a pipe,
  // a file, and a descriptor far above the others.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const int file = open((dir + "/held.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  ASSERT_GE(file, 0);
  // F_DUPFD gives the lowest free descriptor at or above 300, so the check covers descriptors far
  // above the usual range.
  const int high = fcntl(file, F_DUPFD, 300);
  ASSERT_GE(high, 300);
  // Running this binary instead of a script keeps a shell's own descriptors out of the list.
  ASSERT_TRUE(SpawnDetached(SelfProgram(), {"--bwtest-child", "list_fds", out}));
  ASSERT_TRUE(bwtest::WaitUntil([&] { return Exists(out); }));
  std::istringstream names(ReadFile(out));
  std::set<int> inherited;
  int fd = 0;
  while (names >> fd) inherited.insert(fd);
  for (int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) inherited.erase(standard);
  EXPECT_TRUE(inherited.empty()) << "the started program holds " << inherited.size()
                                 << " descriptors beyond 0-2, first " << *inherited.begin();
  for (int held : {ends[0], ends[1], file, high}) close(held);
}

TEST(ShellOpen, HookReceivesTheTargetAndIsNotWaitedFor) {
  const std::string dir = bwtest::MakeTempDir();
  const std::string out = dir + "/out";
  // The hook program receives the target, so the recorder shows exactly what ShellOpen passes on.
  setenv(platform::kOpenHookVariable, RecorderScript(dir, out).c_str(), 1);
  // The target contains & and $(id) and must arrive as one unchanged argument, with nothing after
  // it.
  const std::string url = "https://example.invalid/account?a=1&b=$(id)";
  ASSERT_TRUE(ShellOpen(url));
  ASSERT_TRUE(bwtest::WaitUntil([&] { return Exists(out); }));
  std::istringstream lines(ReadFile(out));
  std::string sid, target, extra;
  std::getline(lines, sid);
  std::getline(lines, target);
  EXPECT_EQ(target, url);
  EXPECT_FALSE(std::getline(lines, extra));
}

TEST(ShellOpen, MissingOpenerOrOptionLikeTargetFailsQuietly) {
  const std::string dir = bwtest::MakeTempDir();
  // PATH holds only an empty folder, so no opener can be found and ShellOpen fails.
  setenv("PATH", dir.c_str(), 1);  // no xdg-open anywhere
  unsetenv(platform::kOpenHookVariable);
  EXPECT_FALSE(ShellOpen("https://example.invalid/"));
  setenv(platform::kOpenHookVariable, (dir + "/no-such-opener").c_str(), 1);
  EXPECT_FALSE(ShellOpen(dir));

  const std::string out = dir + "/out";
  setenv(platform::kOpenHookVariable, RecorderScript(dir, out).c_str(), 1);
  // An empty target and one starting with a dash are refused before anything starts, so the
  // recorder never writes its file.
  EXPECT_FALSE(ShellOpen(""));
  EXPECT_FALSE(ShellOpen("--help"));
  EXPECT_FALSE(Exists(out));
}
