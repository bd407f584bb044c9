// Whole jobs through the real programs, on loopback, against restic (with its encryption)
// talking HTTP to `rclone serve restic`, in one run so the ratios share the machine's load:
//   - first backup of a generated tree (default 200 MB in 400 files) with `bwcmd backup` to
//     bwservice, against `restic backup` of the same tree;
//   - restore of everything with `bwcmd restore`, against `restic restore` (every restored
//     tree is compared byte for byte with the original);
//   - a backup with nothing changed, against a second `restic backup` and against `md5sum` of
//     every file (the job reads and hashes every file as well);
//   - 200 files of 5 KB, first backup, against restic: what each file costs beyond its bytes;
//   - 100,000 small files (1 to 8 KB), first and no-change backup against restic, and the
//     peak memory of bwcmd per file.
// The service's way of flushing is part of what is compared. rclone's local store writes each
// file without flushing it to disk (its own system calls show no fsync), so the ratios use
// bwservice with "--flush system" (the same durability: a crash of the server loses nothing
// answered, a crash of the machine may lose the last files). The 200-file tree also goes to a
// second bwservice with the default "--flush each" (every file on disk before it is answered),
// shown beside it without a goal.
// The bwcmd runs of the first tree happen twice, in two private client worlds (own HOME, XDG
// folders, hives and account on the same service): one with the digest pause off
// (MD5_PAUSE = "0"), one with it on ("1"); the small-file trees run with it off. Ratios are
// ours / theirs in throughput: 1.0x is as fast, 0.5x takes twice as long. Each is printed
// with its goal and whether it was met.
//
// Usage: jobs_bench [--full] [--mb N] [--files N] [--many N] [--repeat N]
//   --full is the 1 GB / 2,000-file tree; --many sets the size of the small-file tree (0
//   leaves it out); --repeat runs the pause-off no-change backup, restic's no-change backup and
//   md5sum N times each, in turns, and keeps the best time of each (the no-change run is short
//   and its ratio moves with the load of a shared machine). BW_JOBS_BENCH_MB, BW_JOBS_BENCH_FILES and BW_JOBS_BENCH_MANY set the same
//   from the environment (scripts/bench passes no options).
// The programs bwcmd and bwservice are taken from the build's bin/ folder; rclone, restic and
// md5sum from PATH (scripts/setup installs them). Everything lives in one folder under $TMPDIR
// that is removed at the end; every program started is stopped, also on Ctrl-C or SIGTERM.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "backup/backup_common.h"
#include "core/registry.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------------------------
// Interruption: the handler stops every child so that the waiting call returns, and the run
// then unwinds through the destructors that stop the servers and remove the folder.

constexpr int kMaxChildren = 16;
std::atomic<pid_t> gChildren[kMaxChildren];
volatile sig_atomic_t gInterrupted = 0;

void OnSignal(int) {
  gInterrupted = 1;
  for (auto& child : gChildren) {
    const pid_t pid = child.load();
    if (pid > 0) kill(pid, SIGTERM);
  }
}

void Register(pid_t pid) {
  for (auto& child : gChildren) {
    pid_t empty = 0;
    if (child.compare_exchange_strong(empty, pid)) return;
  }
}

void Unregister(pid_t pid) {
  for (auto& child : gChildren) {
    pid_t mine = pid;
    if (child.compare_exchange_strong(mine, 0)) return;
  }
}

void CheckInterrupted() {
  if (gInterrupted) throw std::runtime_error("interrupted");
}

// ---------------------------------------------------------------------------------------------
// Programs

using TEnv = std::map<std::string, std::string>;

std::string SelfDir() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) throw std::runtime_error("readlink /proc/self/exe");
  return fs::path(std::string(buffer, static_cast<size_t>(n))).parent_path().string();
}

std::vector<std::string> EnvBlock(const TEnv& overrides) {
  TEnv all;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) all[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : overrides) {
    if (value.empty()) {
      all.erase(name);
    } else {
      all[name] = value;
    }
  }
  std::vector<std::string> block;
  for (const auto& [name, value] : all) block.push_back(name + "=" + value);
  return block;
}

std::string Tail(const std::string& file, size_t chars = 1500) {
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.size() > chars ? text.substr(text.size() - chars) : text;
}

std::string LastLine(const std::string& file) {
  std::string text = Tail(file, 4000);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const size_t at = text.rfind('\n');
  return at == std::string::npos ? text : text.substr(at + 1);
}

// Starts `args` with stdin from /dev/null and stdout and stderr appended to `log`.
pid_t Spawn(const std::vector<std::string>& args, const TEnv& env, const std::string& log) {
  std::vector<char*> argv;
  std::vector<std::string> own = args;
  for (auto& a : own) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> block = EnvBlock(env);
  std::vector<char*> envp;
  for (auto& e : block) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + args[0] + ": " + strerror(error));
  Register(pid);
  return pid;
}

// Peak resident memory of the last program Run waited for, in KB.
long gLastPeakKb = 0;

int Wait(pid_t pid) {
  int status = 0;
  struct rusage usage {};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  gLastPeakKb = usage.ru_maxrss;
  Unregister(pid);
  return status;
}

// Runs a program to its end; its output goes to `log`. Seconds taken.
double Run(const std::vector<std::string>& args, const TEnv& env, const std::string& log) {
  CheckInterrupted();
  {
    std::ofstream note(log, std::ios::app);
    note << "\n$";
    for (const auto& a : args) note << ' ' << a;
    note << '\n';
  }
  const auto start = std::chrono::steady_clock::now();
  const int status = Wait(Spawn(args, env, log));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  CheckInterrupted();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(args[0] + " " + (args.size() > 1 ? args[1] : "") + " failed (status " +
                             std::to_string(status) + "), end of " + log + ":\n" + Tail(log));
  }
  return seconds;
}

// A server that runs until the object goes. It announces its address in its output; `marker`
// is the text right before the "http://" address.
class TServer {
 public:
  TServer(const std::vector<std::string>& args, const TEnv& env, const std::string& log,
          const std::string& marker) {
    fPid = Spawn(args, env, log);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Url.empty()) {
      const std::string text = Tail(log, 1u << 16);
      const size_t at = text.find(marker);
      if (at != std::string::npos) {
        const size_t start = text.find("http://", at);
        const size_t end = text.find_first_of(" \n\t]", start);
        if (start != std::string::npos && end != std::string::npos) {
          Url = text.substr(start, end - start);
          break;
        }
      }
      int status = 0;
      if (waitpid(fPid, &status, WNOHANG) == fPid) {
        Unregister(fPid);
        fPid = -1;
        throw std::runtime_error(args[0] + " ended at start:\n" + Tail(log));
      }
      if (gInterrupted || std::chrono::steady_clock::now() > deadline) {
        Stop();
        throw std::runtime_error(args[0] + " did not report its address:\n" + Tail(log));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (Url.back() != '/') Url += '/';
  }
  ~TServer() { Stop(); }
  TServer(const TServer&) = delete;
  TServer& operator=(const TServer&) = delete;

  void Stop() {
    if (fPid <= 0) return;
    kill(fPid, SIGTERM);
    Wait(fPid);
    fPid = -1;
  }

  std::string Url;

 private:
  pid_t fPid = -1;
};

// ---------------------------------------------------------------------------------------------
// Files

class TWorkFolder {
 public:
  TWorkFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/brimstow-jobs-bench.XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp " + pattern);
    Path = pattern;
  }
  ~TWorkFolder() {
    std::error_code ignored;
    fs::remove_all(Path, ignored);
  }
  TWorkFolder(const TWorkFolder&) = delete;
  TWorkFolder& operator=(const TWorkFolder&) = delete;
  std::string Path;
};

// Incompressible bytes, fast enough not to dominate the set-up.
struct TXorShift {
  uint64_t State;
  uint64_t Next() {
    State ^= State << 13;
    State ^= State >> 7;
    State ^= State << 17;
    return State;
  }
};

struct TTree {
  std::vector<std::string> Files;  // relative paths
  int64_t Bytes = 0;
};

// `files` files of varied sizes (about 1/8 to 15/8 of the mean) adding up to `bytes`, 20 to a
// folder, two folder levels, some names with spaces.
TTree MakeTree(const std::string& root, int64_t bytes, int files) {
  TTree tree;
  std::vector<int64_t> weights(files);
  int64_t weightSum = 0;
  for (int i = 0; i < files; ++i) {
    weights[i] = 1 + (static_cast<int64_t>(i) * 7919) % 15;
    weightSum += weights[i];
  }
  TXorShift random{0x9E3779B97F4A7C15ull};
  std::vector<uint64_t> buffer(1 << 17);  // 1 MiB
  int64_t left = bytes;
  for (int i = 0; i < files; ++i) {
    CheckInterrupted();
    const int64_t size = i + 1 == files ? left : bytes * weights[i] / weightSum;
    left -= size;
    char folder[64];
    char name[64];
    snprintf(folder, sizeof folder, "set %02d/part-%02d", i / 200, (i / 20) % 10);
    snprintf(name, sizeof name, i % 3 == 0 ? "file %05d.bin" : "file-%05d.dat", i);
    const std::string relative = std::string(folder) + "/" + name;
    fs::create_directories(root + "/" + folder);
    std::ofstream out(root + "/" + relative, std::ios::binary);
    for (int64_t written = 0; written < size;) {
      for (auto& word : buffer) word = random.Next();
      const int64_t n = std::min<int64_t>(size - written, int64_t(buffer.size() * 8));
      out.write(reinterpret_cast<const char*>(buffer.data()), n);
      written += n;
    }
    if (!out) throw std::runtime_error("cannot write " + relative);
    tree.Files.push_back(relative);
    tree.Bytes += size;
  }
  return tree;
}

// `files` files of 1 to 8 KB (`size` bytes each when given), 100 to a folder.
TTree MakeSmallTree(const std::string& root, int files, int64_t size = 0) {
  TTree tree;
  TXorShift random{0x2545F4914F6CDD1Dull + static_cast<uint64_t>(files)};
  std::vector<uint64_t> buffer(1024);  // 8 KB
  for (int i = 0; i < files; ++i) {
    if (i % 1000 == 0) CheckInterrupted();
    char relative[64];
    snprintf(relative, sizeof relative, "f%03d/s%04d/%06d.dat", i / 10000, i / 100, i);
    if (i % 100 == 0) fs::create_directories(root + "/" + fs::path(relative).parent_path().string());
    const int64_t bytes = size > 0 ? size : 1024 + static_cast<int64_t>(random.Next() % 7169);
    for (auto& word : buffer) word = random.Next();
    const std::string path = root + "/" + relative;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, buffer.data(), static_cast<size_t>(bytes)) != bytes) {
      if (fd >= 0) close(fd);
      throw std::runtime_error("cannot write " + path);
    }
    close(fd);
    tree.Files.push_back(relative);
    tree.Bytes += bytes;
  }
  return tree;
}

bool SameFile(const std::string& a, const std::string& b) {
  std::ifstream x(a, std::ios::binary);
  std::ifstream y(b, std::ios::binary);
  if (!x || !y) return false;
  std::vector<char> bx(1 << 20);
  std::vector<char> by(1 << 20);
  while (true) {
    x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
    y.read(by.data(), static_cast<std::streamsize>(by.size()));
    if (x.gcount() != y.gcount()) return false;
    if (std::memcmp(bx.data(), by.data(), static_cast<size_t>(x.gcount())) != 0) return false;
    if (x.gcount() == 0 || !x) return !y.read(by.data(), 1);
  }
}

// Every file of the tree is present below `copy` with the same bytes.
void Verify(const std::string& what, const std::string& original, const std::string& copy,
            const TTree& tree) {
  for (const auto& relative : tree.Files) {
    CheckInterrupted();
    if (!SameFile(original + "/" + relative, copy + "/" + relative)) {
      throw std::runtime_error(what + ": " + copy + "/" + relative + " differs or is missing");
    }
  }
}

// Checks a restored copy, then removes it to keep the disk use near three trees.
void VerifyAndRemove(const std::string& what, const std::string& original, const std::string& copy,
                     const TTree& tree) {
  Verify(what, original, copy, tree);
  std::error_code ignored;
  fs::remove_all(copy, ignored);
}

// ---------------------------------------------------------------------------------------------
// One client world: private HOME, XDG folders and hives, its own account.

struct TWorld {
  std::string Name;
  TEnv Env;
  std::string Hkcu;
};

TWorld MakeWorld(const std::string& root, const std::string& name) {
  TWorld w;
  w.Name = name;
  const std::string base = root + "/" + name;
  for (const char* sub : {"home", "config", "data", "cache", "runtime"}) {
    fs::create_directories(base + "/" + sub);
  }
  chmod((base + "/runtime").c_str(), 0700);
  w.Hkcu = base + "/config/hkcu.db";
  w.Env = {{"HOME", base + "/home"},
           {"XDG_CONFIG_HOME", base + "/config"},
           {"XDG_DATA_HOME", base + "/data"},
           {"XDG_CACHE_HOME", base + "/cache"},
           {"XDG_RUNTIME_DIR", base + "/runtime"},
           {"BRIMSTOW_HKCU", w.Hkcu},
           {"BRIMSTOW_HKLM", base + "/hklm.db"},
           {"TMPDIR", base + "/cache"},
           // No session bus: the password stays in the private hive, not the user's keyring.
           {"DBUS_SESSION_BUS_ADDRESS", ""},
           {"BRIMSTOW_PASSWORD", ""},
           {"RCLONE_CONFIG", base + "/rclone.conf"}};
  return w;
}

// The digest pause of the world's backups, written where the client's configuration lookup
// finds it first (its per-user hive).
void SetDigestPause(const TWorld& world, bool on) {
  const char* previous = std::getenv("BRIMSTOW_HKCU");
  const std::string saved = previous ? previous : "";
  setenv("BRIMSTOW_HKCU", world.Hkcu.c_str(), 1);
  const bool written = WriteText(THive::CurrentUser, kAppKey, kConfigMd5Pause, on ? "1" : "0");
  if (saved.empty()) {
    unsetenv("BRIMSTOW_HKCU");
  } else {
    setenv("BRIMSTOW_HKCU", saved.c_str(), 1);
  }
  if (!written) throw std::runtime_error("cannot write MD5_PAUSE to " + world.Hkcu);
}

// ---------------------------------------------------------------------------------------------
// Report

double MBps(int64_t bytes, double seconds) { return bytes / 1e6 / seconds; }

void Line(const char* what, int64_t bytes, double seconds) {
  printf("  %-46s %8.2f s  %8.1f MB/s\n", what, seconds, MBps(bytes, seconds));
}

int gMissed = 0;

// Our throughput over theirs, against a goal of at least `goal`.
void Ratio(const std::string& what, double ours, double theirs, double goal) {
  const double ratio = theirs / ours;
  const bool met = ratio >= goal;
  if (!met) ++gMissed;
  printf("  %-46s %8.2fx   (goal >= %.2fx) %s\n", what.c_str(), ratio, goal, met ? "met" : "MISSED");
}

// Shown for reference, without a goal.
void RatioOnly(const std::string& what, double ours, double theirs) {
  printf("  %-46s %8.2fx\n", what.c_str(), theirs / ours);
}

struct TOptions {
  int64_t Megabytes = 200;
  int Files = 400;
  int Many = 100000;
  int Repeat = 1;
};

TOptions ParseOptions(int argc, char** argv) {
  TOptions o;
  if (const char* mb = std::getenv("BW_JOBS_BENCH_MB")) o.Megabytes = std::atoll(mb);
  if (const char* files = std::getenv("BW_JOBS_BENCH_FILES")) o.Files = std::atoi(files);
  if (const char* many = std::getenv("BW_JOBS_BENCH_MANY")) o.Many = std::atoi(many);
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--full") {
      o.Megabytes = 1000;
      o.Files = 2000;
    } else if (a == "--mb" && i + 1 < argc) {
      o.Megabytes = std::atoll(argv[++i]);
    } else if (a == "--files" && i + 1 < argc) {
      o.Files = std::atoi(argv[++i]);
    } else if (a == "--many" && i + 1 < argc) {
      o.Many = std::atoi(argv[++i]);
    } else if (a == "--repeat" && i + 1 < argc) {
      o.Repeat = std::atoi(argv[++i]);
    } else {
      throw std::invalid_argument("usage: jobs_bench [--full] [--mb N] [--files N] [--many N] [--repeat N]");
    }
  }
  if (o.Megabytes <= 0 || o.Files <= 0 || o.Many < 0 || o.Repeat < 1) {
    throw std::invalid_argument("sizes must be positive");
  }
  return o;
}

// A restic repository of its own on the rclone REST server.
TEnv ResticEnv(const TWorld& world, const std::string& serverUrl, const std::string& repo) {
  TEnv env = world.Env;
  env["RESTIC_PASSWORD"] = "bench-restic-password";
  env["RESTIC_REPOSITORY"] = "rest:" + serverUrl + repo + "/";
  env["RESTIC_CACHE_DIR"] = world.Env.at("XDG_CACHE_HOME") + "/restic-" + repo;
  return env;
}

// md5sum of every file of the tree, in batches of command lines.
double TimeMd5sum(const std::string& root, const TTree& tree, const TEnv& env) {
  double seconds = 0;
  std::vector<std::string> args{"md5sum"};
  size_t length = 0;
  auto flush = [&] {
    if (args.size() > 1) seconds += Run(args, env, "/dev/null");
    args.resize(1);
    length = 0;
  };
  for (const auto& relative : tree.Files) {
    args.push_back(root + "/" + relative);
    length += args.back().size() + 1;
    if (length > 100000) flush();
  }
  flush();
  return seconds;
}

void RunBench(const TOptions& options) {
  const std::string bin = fs::path(SelfDir()).parent_path().string() + "/bin";
  for (const char* program : {"bwcmd", "bwservice"}) {
    if (access((bin + "/" + program).c_str(), X_OK) != 0) {
      throw std::runtime_error(bin + "/" + program + " is missing: build it first");
    }
  }
  TWorkFolder work;
  const std::string& w = work.Path;
  const std::string log = w + "/programs.log";
  const TEnv noChange;

  const std::string tree = w + "/tree";
  printf("generating %lld MB in %d files in %s\n", static_cast<long long>(options.Megabytes),
         options.Files, tree.c_str());
  fflush(stdout);
  const TTree files = MakeTree(tree, options.Megabytes * 1000 * 1000, options.Files);
  const int64_t bytes = files.Bytes;
  const std::string small = w + "/small-tree";
  const TTree smallFiles = MakeSmallTree(small, 200, 5000);
  const std::string many = w + "/many-tree";
  TTree manyFiles;
  if (options.Many > 0) {
    printf("generating %d files of 1 to 8 KB in %s\n", options.Many, many.c_str());
    fflush(stdout);
    manyFiles = MakeSmallTree(many, options.Many);
  }

  fs::create_directories(w + "/service");
  fs::create_directories(w + "/restic-server");
  fs::create_directories(w + "/service-flushing");
  // Few password iterations: sign-up time is not what is measured.
  auto serviceArgs = [&](const std::string& data, const char* flush) {
    return std::vector<std::string>{bin + "/bwservice", "--listen", "127.0.0.1:0", "--data", data,
                                    "--quiet", "--default-quota", "0", "--password-iterations",
                                    "1000", "--flush", flush};
  };
  TServer service(serviceArgs(w + "/service", "system"), noChange, w + "/bwservice.log",
                  "listening on");
  TServer flushing(serviceArgs(w + "/service-flushing", "each"), noChange,
                   w + "/bwservice-flushing.log", "listening on");
  TWorld pauseOff = MakeWorld(w, "pause-off");
  TWorld pauseOn = MakeWorld(w, "pause-on");
  TWorld smallWorld = MakeWorld(w, "small");
  TWorld manyWorld = MakeWorld(w, "many");
  TWorld flushingWorld = MakeWorld(w, "small-flushing");
  TServer restServer({"rclone", "serve", "restic", "--addr", "127.0.0.1:0", w + "/restic-server"},
                     pauseOff.Env, w + "/rclone.log", "Serving restic REST API on");
  printf("bwservice --flush system at %s (--flush each at %s), rclone serve restic at %s\n\n",
         service.Url.c_str(), flushing.Url.c_str(), restServer.Url.c_str());
  fflush(stdout);

  struct TSetup {
    TWorld* World;
    std::string Tree;
    bool Pause;
    const TServer* Service;
  };
  std::vector<TSetup> setups{{&pauseOff, tree, false, &service},
                             {&pauseOn, tree, true, &service},
                             {&smallWorld, small, false, &service},
                             {&flushingWorld, small, false, &flushing}};
  if (options.Many > 0) setups.push_back({&manyWorld, many, false, &service});
  for (const TSetup& setup : setups) {
    TWorld& world = *setup.World;
    const std::string password = w + "/" + world.Name + "/password";
    {
      std::ofstream out(password);
      out << "bench-" << world.Name << "-" << getpid();
    }
    chmod(password.c_str(), 0600);
    Run({bin + "/bwcmd", "signup", "--service", setup.Service->Url, "--user",
         world.Name + "@bench.example", "--password-file", password},
        world.Env, log);
    Run({bin + "/bwcmd", "select", "add", setup.Tree}, world.Env, log);
    SetDigestPause(world, setup.Pause);
  }

  // bwcmd's own summary line of every timed run goes into the report, so a run that did not
  // do the work (or did more than it should) shows.
  int step = 0;
  std::vector<std::string> summaries;
  auto bw = [&](const std::string& label, std::vector<std::string> args, const TWorld& world) {
    args.insert(args.begin(), bin + "/bwcmd");
    const std::string stepLog = w + "/bwcmd-" + std::to_string(++step) + ".log";
    const double seconds = Run(args, world.Env, stepLog);
    summaries.push_back(label + ": " + LastLine(stepLog));
    return seconds;
  };
  auto restic = [&](std::vector<std::string> args, const TEnv& env) {
    args.insert(args.begin(), "restic");
    args.push_back("--no-cache");
    return Run(args, env, log);
  };

  // Backup
  const TEnv resticMain = ResticEnv(pauseOff, restServer.Url, "main");
  restic({"init"}, resticMain);
  const double resticUp = restic({"backup", tree}, resticMain);
  const double upOff = bw("backup, pause off", {"backup"}, pauseOff);
  const double upOn = bw("backup, pause on", {"backup"}, pauseOn);

  // Restore
  const double resticDown =
      restic({"restore", "latest", "--target", w + "/restic-restored"}, resticMain);
  // restic puts the tree back below the target at its full path.
  VerifyAndRemove("restic restore", tree, w + "/restic-restored" + tree, files);
  double downOff = 0;
  double downOn = 0;
  for (TWorld* world : {&pauseOff, &pauseOn}) {
    const std::string into = w + "/" + world->Name + "/restored";
    fs::create_directories(into);
    const double seconds = bw("restore, " + world->Name,
                              {"restore", "--to", into, "--structure", "--conflict", "overwrite"},
                              *world);
    (world == &pauseOff ? downOff : downOn) = seconds;
    // With the structure kept, a file comes back below the folder at its original path.
    VerifyAndRemove("bwcmd restore (" + world->Name + ")", tree, into + tree, files);
  }

  // Backup with nothing changed
  double sameOff = bw("no-change backup, pause off", {"backup"}, pauseOff);
  const double sameOn = bw("no-change backup, pause on", {"backup"}, pauseOn);
  double resticSame = restic({"backup", tree}, resticMain);
  double md5sum = TimeMd5sum(tree, files, pauseOff.Env);
  for (int i = 1; i < options.Repeat; ++i) {
    sameOff = std::min(sameOff, bw("no-change backup, pause off, again", {"backup"}, pauseOff));
    resticSame = std::min(resticSame, restic({"backup", tree}, resticMain));
    md5sum = std::min(md5sum, TimeMd5sum(tree, files, pauseOff.Env));
  }

  // Small files
  const TEnv resticSmall = ResticEnv(smallWorld, restServer.Url, "small");
  restic({"init"}, resticSmall);
  const double resticSmallUp = restic({"backup", small}, resticSmall);
  const double smallUp = bw("200 files of 5 KB", {"backup"}, smallWorld);
  const double smallFlushingUp =
      bw("200 files of 5 KB, service flushing each", {"backup"}, flushingWorld);
  double resticManyUp = 0, resticManySame = 0, manyUp = 0, manySame = 0;
  long manyPeakKb = 0;
  if (options.Many > 0) {
    const TEnv resticMany = ResticEnv(manyWorld, restServer.Url, "many");
    restic({"init"}, resticMany);
    resticManyUp = restic({"backup", many}, resticMany);
    manyUp = bw("small files, first", {"backup"}, manyWorld);
    manyPeakKb = gLastPeakKb;
    resticManySame = restic({"backup", many}, resticMany);
    manySame = bw("small files, nothing changed", {"backup"}, manyWorld);
    manyPeakKb = std::max(manyPeakKb, gLastPeakKb);
  }

  printf("tree: %lld bytes in %d files (%.0f KB each on average)\n\n",
         static_cast<long long>(bytes), options.Files, bytes / 1e3 / options.Files);
  printf("backup (first)\n");
  Line("restic backup -> rclone serve restic", bytes, resticUp);
  Line("bwcmd backup -> bwservice, pause off", bytes, upOff);
  Line("bwcmd backup -> bwservice, pause on", bytes, upOn);
  printf("restore\n");
  Line("restic restore <- rclone serve restic", bytes, resticDown);
  Line("bwcmd restore <- bwservice (pause-off world)", bytes, downOff);
  Line("bwcmd restore <- bwservice (pause-on world)", bytes, downOn);
  if (options.Repeat > 1) {
    printf("backup with nothing changed (pause off, restic and md5sum: best of %d)\n", options.Repeat);
  } else {
    printf("backup with nothing changed\n");
  }
  Line("restic backup, nothing changed", bytes, resticSame);
  Line("md5sum of every file", bytes, md5sum);
  Line("bwcmd backup, nothing changed, pause off", bytes, sameOff);
  Line("bwcmd backup, nothing changed, pause on", bytes, sameOn);
  printf("200 files of 5 KB, first backup\n");
  Line("restic backup", smallFiles.Bytes, resticSmallUp);
  Line("bwcmd backup, pause off", smallFiles.Bytes, smallUp);
  Line("bwcmd backup, pause off, service --flush each", smallFiles.Bytes, smallFlushingUp);
  if (options.Many > 0) {
    printf("%d files of 1 to 8 KB (%lld bytes)\n", options.Many,
           static_cast<long long>(manyFiles.Bytes));
    Line("restic backup, first", manyFiles.Bytes, resticManyUp);
    Line("bwcmd backup, first, pause off", manyFiles.Bytes, manyUp);
    Line("restic backup, nothing changed", manyFiles.Bytes, resticManySame);
    Line("bwcmd backup, nothing changed, pause off", manyFiles.Bytes, manySame);
  }
  printf("\nbwcmd's summaries\n");
  for (const auto& summary : summaries) printf("  %s\n", summary.c_str());
  printf("\nratios (our throughput / theirs, same run; bwservice --flush system unless said)\n");
  Ratio("backup vs restic, pause off", upOff, resticUp, 0.5);
  RatioOnly("backup vs restic, pause on", upOn, resticUp);
  Ratio("restore vs restic, pause off world", downOff, resticDown, 1.0);
  RatioOnly("restore vs restic, pause on world", downOn, resticDown);
  Ratio("no-change backup vs restic, pause off", sameOff, resticSame, 1.0);
  Ratio("no-change backup vs md5sum, pause off", sameOff, md5sum, 0.8);
  RatioOnly("no-change backup vs restic, pause on", sameOn, resticSame);
  RatioOnly("no-change backup vs md5sum, pause on", sameOn, md5sum);
  Ratio("200 files of 5 KB vs restic", smallUp, resticSmallUp, 0.5);
  RatioOnly("200 files of 5 KB vs restic, service --flush each", smallFlushingUp, resticSmallUp);
  if (options.Many > 0) {
    Ratio(std::to_string(options.Many) + " small files, first, vs restic", manyUp, resticManyUp, 0.5);
    RatioOnly(std::to_string(options.Many) + " small files, no change, vs restic", manySame,
              resticManySame);
    const double perFile = manyPeakKb * 1024.0 / options.Many;
    const bool met = perFile <= 1024;
    if (!met) ++gMissed;
    printf("  %-46s %8.0f B   (goal <= 1024 B) %s\n", "bwcmd peak memory per small file", perFile,
           met ? "met" : "MISSED");
  }
  printf("\n%d goal(s) missed\n", gMissed);
}

}  // namespace

int main(int argc, char** argv) {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  try {
    RunBench(ParseOptions(argc, argv));
    return 0;
  } catch (const std::exception& e) {
    fprintf(stderr, "jobs_bench: %s\n", e.what());
    return gInterrupted ? 130 : 1;
  }
}
