#include "platform/process.h"

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "platform/file_system.h"

extern char** environ;

namespace platform {

namespace {

// The first executable called `name` on PATH (names with a '/' are taken as they are).
std::string FindOnPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? name : std::string();
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return std::string();
}

}  // namespace

bool SpawnDetached(const std::string& path, const std::vector<std::string>& args) {
  if (!IsExecutableFile(path)) return false;
  std::vector<std::string> text;
  text.reserve(args.size() + 1);
  text.push_back(path);
  text.insert(text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return false;
  // A session of its own: the new program outlives us and is not hit by signals sent to our
  // terminal or process group. Signals we ignore or block are not passed on.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // The new program gets standard input, output and error and nothing else. A descriptor it
  // inherited (a log, a lock file, a connection) would stay open for as long as it runs: a
  // lock would stay taken, a log held by a program that outlives the tray.
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    posix_spawnattr_destroy(&attr);
    return false;
  }
  pid_t pid = 0;
  int rc = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  if (rc == 0) rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return false;
  // Collect the exit status whenever it comes, so no zombie is left behind while we run on.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

unsigned CurrentProcessId() { return static_cast<unsigned>(getpid()); }

bool KeepFromStartedPrograms(int fd) {
  const int flags = fcntl(fd, F_GETFD);
  return flags >= 0 && fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

void UseOneAllocatorArena() { mallopt(M_ARENA_MAX, 1); }

bool ShellOpen(const std::string& target) {
  // A target that looks like an option would be read as one by the opener.
  if (target.empty() || target[0] == '-') return false;
  const char* hook = std::getenv(kOpenHookVariable);
  const std::string opener = FindOnPath(hook && *hook ? hook : "xdg-open");
  if (opener.empty()) return false;
  return SpawnDetached(opener, {target});
}

}  // namespace platform
