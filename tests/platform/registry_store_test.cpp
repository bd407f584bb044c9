/*
 * Exercises a registry-style store that keeps each hive in an SQLite database file and is reached
 * through free functions that write, read, list and delete values and keys, plus a key handle that
 * can pin a key against deletion. Each case runs in a fixture that hands it empty hives and,
 * afterwards, closes the kept connections and puts back the environment, busy timeout and umask.
 * Cases that need a second process start a named child role with SpawnChild and talk to it only
 * through marker files in a temp folder: the child touches a "ready" file, then waits for a "go"
 * file or is killed. The hammer role writes alongside a sibling, the hold_key role pins a key, the
 * lock_hive role holds the database lock directly, and the read_as_nobody role reads the machine
 * hive without write access.
 */
#include "platform/registry_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/hermetic_env.h"

using platform::RegCreateKey;
using platform::RegData;
using platform::RegDeleteKey;
using platform::RegDeleteValue;
using platform::RegHive;
using platform::RegHivePath;
using platform::RegKeyExists;
using platform::RegKeyHandle;
using platform::RegListSubKeys;
using platform::RegListValueNames;
using platform::RegReadValue;
using platform::RegType;
using platform::RegValueExists;
using platform::RegWriteValue;

namespace {

constexpr RegHive kCU = RegHive::CurrentUser;
constexpr RegHive kLM = RegHive::LocalMachine;

// Parents and child roles signal each other only through whether a marker file exists, so this is
// what every WaitUntil poll checks.
bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The file holds exactly the single byte "x", which the unwritable-location case relies on when it
// checks that the blocking file was left alone.
void Touch(const std::string& path) { std::ofstream(path) << "x"; }

// Reads in binary mode so that a comparison with the planted garbage is byte-exact; an unreadable
// file yields an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Keeps the setuid, setgid and sticky bits as well as the permissions, so an unexpected extra bit
// makes the comparison fail; a stat failure returns 07777, which matches none of the expected
// modes.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 07777;
  return st.st_mode & 07777;
}

// Returns the raw bytes whatever the stored type is; the "<missing>" text lets a failed read show
// up in EXPECT_EQ output as something other than any stored value, since those values end in a
// NUL.
std::string ReadString(RegHive hive, const std::string& key, const std::string& name) {
  RegType type{};
  RegData data;
  if (!RegReadValue(hive, key, name, type, data)) return "<missing>";
  return data;
}

// The payload one hammering process writes into the shared value in round `round`: a header
// naming writer and round, then a body derived from both, so a torn or mixed value shows.
std::string Block(int writer, int round) {
  // Example: writer 1 in round 5 gets the header "1:5;", and its body byte i is (131 + 35 + i) &
  // 0xFF, so the first body byte is 166. No two writer and round pairs give the same block.
  std::string header = std::to_string(writer) + ":" + std::to_string(round) + ";";
  std::string body(4096, '\0');
  for (size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<char>((writer * 131 + round * 7 + static_cast<int>(i)) & 0xFF);
  return header + body;
}

// sscanf reads only the leading digits, so NULs in the body do not matter. Rebuilding the block
// from the parsed header and comparing the whole string catches a header from one write paired
// with a body from another, and also a truncated value.
bool BlockIsWhole(const std::string& data) {
  int writer = -1, round = -1;
  if (std::sscanf(data.c_str(), "%d:%d;", &writer, &round) != 2) return false;
  return data == Block(writer, round);
}

// With 120 rounds, the last round number (119) fits in the counter's low byte, and the final
// counter check depends on that because it sets only the first byte.
constexpr int kRounds = 120;
const char* const kHammerKey = "Software\\Hammer";

}  // namespace

// Every value is written by both processes under names that differ only in case, so the two
// really fight over the same rows.
BWTEST_CHILD_ROLE(hammer) {
  // args[0] is "0" or "1" and picks both the writer id and the spelling of the shared name.
  const int id = std::atoi(args.at(0).c_str());
  const std::string shared = id == 0 ? "shared" : "SHARED";
  for (int round = 0; round < kRounds; ++round) {
    const std::string own = "own_" + std::to_string(id) + "_" + std::to_string(round);
    // Each write is checked, and each kind of failure exits with its own code (10 to 13), so a
    // nonzero exit seen by the parent shows which write failed. Every own_ name is written once,
    // with a trailing NUL.
    if (!RegWriteValue(kCU, kHammerKey, own, RegType::kString, own + '\0')) return 10;
    if (!RegWriteValue(kCU, kHammerKey, shared, RegType::kBinary, Block(id, round))) return 11;
    const uint32_t r = static_cast<uint32_t>(round);
    // A little-endian DWORD built from the two low bytes of the round number; because rounds stay
    // below 256, the second byte is always 0.
    const RegData dword{static_cast<char>(r & 0xFF), static_cast<char>(r >> 8), 0, 0};
    if (!RegWriteValue(kCU, kHammerKey, "counter_" + std::to_string(id), RegType::kDword, dword)) return 12;
  }
  // The done marker is written only after every earlier write has returned true, so when the
  // parent sees both markers, all of both children's values are already stored.
  return RegWriteValue(kCU, kHammerKey, "done_" + std::to_string(id), RegType::kString, std::string("1", 2)) ? 0 : 13;
}

// Holds a key open until told to go (or until killed).
BWTEST_CHILD_ROLE(hold_key) {
  // Opens the key without creating it (false); Pins() must hold so that the parent's delete
  // attempt sees a live pin.
  RegKeyHandle handle(kCU, args.at(0), false);
  if (!handle.IsOpen() || !handle.Pins()) return 20;
  // The ready marker is touched only after the pin is in place, so the parent's delete attempt
  // cannot run before the pin exists.
  Touch(args.at(1));
  // Waits up to 60 s for the go marker. When the parent kills the child instead, the handle is
  // never closed and its pin record stays behind, which is the case the parent test exercises.
  if (!bwtest::WaitUntil([&] { return FileExists(args.at(2)); }, std::chrono::seconds(60))) return 21;
  return 0;
}

// Holds an exclusive lock on the user hive, the way a stuck writer would.
BWTEST_CHILD_ROLE(lock_hive) {
  sqlite3* db = nullptr;
  if (sqlite3_open(RegHivePath(kCU).c_str(), &db) != SQLITE_OK) return 30;
  // The UPDATE matches no row (WHERE 0) but still makes the open transaction a writing one.
  // Together with the exclusive locking mode, the lock is held until the ROLLBACK, without
  // changing any data.
  if (sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;"
                       "UPDATE vals SET data = data WHERE 0;", nullptr, nullptr, nullptr) != SQLITE_OK)
    return 31;
  // Touched only once the lock is held, so the parent's timed calls are guaranteed to meet it.
  Touch(args.at(0));
  const bool released = bwtest::WaitUntil([&] { return FileExists(args.at(1)); }, std::chrono::seconds(60));
  // Rolling back and closing releases the lock before the process exits. The exit code is 32 if no
  // release marker appeared within 60 s.
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return released ? 0 : 32;
}

// Reads the machine hive as an unprivileged user.
BWTEST_CHILD_ROLE(read_as_nobody) {
  (void)args;
  // Privileges are dropped only when running as root; the group is changed before the user,
  // because after setuid the process can no longer change its group.
  if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 40;
  // The expected value is the 11 bytes the parent wrote, including the trailing NUL.
  if (ReadString(kLM, "Software\\Brimstow", "APP_PATH") != std::string("/opt/bw/BW", 11)) return 41;
  // A write that succeeds without write access to the hive is itself the failure here (exit 42).
  if (RegWriteValue(kLM, "Software\\Brimstow", "X", RegType::kString, std::string("1", 2))) return 42;
  RegKeyHandle handle(kLM, "Software\\Brimstow", false);
  // The handle must open for reading but must not pin: a reader without write access is expected
  // to leave no pin behind.
  if (!handle.IsOpen() || handle.Pins()) return 43;
  return 0;
}

// Every case starts on empty hives of its own, and what a case changes of the process (where the
// hives live, the busy timeout, the umask, the connections kept open) is put back after it, so
// the program passes run whole in one process as it does case by case.
class RegistryStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // umask has no read-only form, so the current mask is read by setting a temporary one and then
    // putting the old one straight back.
    umask_ = umask(0077);
    umask(umask_);
  }
  void TearDown() override {
    // Dropping the kept connections makes the next case open its own fresh hive files instead of
    // reusing handles to this case's files.
    platform::RegCloseHives();
    // Restores the busy timeout that the lock test shortens; 5 s is also the value that test puts
    // back itself before its final reads.
    platform::SetRegBusyTimeout(std::chrono::seconds(5));
    umask(umask_);
  }

 private:
  // Members are constructed in declaration order and destroyed in reverse, so these saved
  // environment values are taken before hives_ is set up and restored only after hives_ is gone.
  bwtest::ScopedEnv home_{"HOME", std::getenv("HOME")};
  bwtest::ScopedEnv config_{"XDG_CONFIG_HOME", std::getenv("XDG_CONFIG_HOME")};
  bwtest::ScopedFreshHives hives_;
  mode_t umask_ = 0;
};

TEST_F(RegistryStore, KeepsTypeAndRawBytesOfEveryKind) {
  struct Case {
    const char* name;
    RegType type;
    RegData data;
  } cases[] = {
      {"text", RegType::kString, std::string("abc\0", 4)},
      {"wide", RegType::kWideString, std::string("a\0b\0\0\0", 6)},
      {"dword", RegType::kDword, std::string("\x01\x02\x03\x04", 4)},
      {"binary", RegType::kBinary, std::string("\0\xff\0", 3)},
      {"empty binary", RegType::kBinary, std::string()},
      {"expand", RegType::kExpandString, std::string("%HOME%\0", 7)},
      {"multi", RegType::kMultiString, std::string("a\0bc\0\0", 6)},
  };
  // All values are written before any is read, so a later write that disturbed an earlier value
  // would show up.
  for (const auto& c : cases) ASSERT_TRUE(RegWriteValue(kCU, "Software\\T", c.name, c.type, c.data)) << c.name;
  for (const auto& c : cases) {
    RegType type{};
    // Starting from "stale" shows that a read replaces the output rather than appending to it;
    // this matters most for the empty binary case, which must come back zero-length.
    RegData data = "stale";
    ASSERT_TRUE(RegReadValue(kCU, "Software\\T", c.name, type, data)) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(data, c.data) << c.name;
  }
  // Rewriting with another type replaces type and bytes together.
  ASSERT_TRUE(RegWriteValue(kCU, "Software\\T", "text", RegType::kDword, std::string(4, '\0')));
  RegType type{};
  RegData data;
  ASSERT_TRUE(RegReadValue(kCU, "Software\\T", "text", type, data));
  EXPECT_EQ(type, RegType::kDword);
  EXPECT_EQ(data, std::string(4, '\0'));
}

TEST_F(RegistryStore, NamesCompareCaseInsensitivelyAndKeepFirstSpelling) {
  ASSERT_TRUE(RegWriteValue(kCU, "Software\\Brimstow", "Last_Backup", RegType::kString, std::string("1", 2)));
  // The key path differs in case and has a trailing backslash, yet it names the same key, so this
  // write replaces the first value instead of adding a second one.
  ASSERT_TRUE(RegWriteValue(kCU, "SOFTWARE\\brimstow\\", "LAST_BACKUP", RegType::kString, std::string("2", 2)));
  EXPECT_EQ(ReadString(kCU, "software\\BRIMSTOW", "last_backup"), std::string("2", 2));
  std::vector<std::string> names;
  ASSERT_TRUE(RegListValueNames(kCU, "Software\\Brimstow", names));
  // The listing keeps the spelling from the first write, not the spelling of the latest one.
  EXPECT_EQ(names, std::vector<std::string>{"Last_Backup"});
  // Only the key's own spelling from its first creation is listed, whatever case the parent path
  // is given in.
  ASSERT_TRUE(RegListSubKeys(kCU, "software", names));
  EXPECT_EQ(names, std::vector<std::string>{"Brimstow"});
  // Only ASCII letters fold: "É" and "é" stay different names.
  ASSERT_TRUE(RegWriteValue(kCU, "Software", "\xC3\x89", RegType::kString, std::string("E", 2)));
  EXPECT_FALSE(RegValueExists(kCU, "Software", "\xC3\xA9"));
}

TEST_F(RegistryStore, RejectsMalformedKeyPaths) {
  // A leading backslash and an empty path component are both rejected, by writes and by existence
  // checks alike.
  for (const char* bad : {"\\Software", "Software\\\\Brimstow"}) {
    EXPECT_FALSE(RegWriteValue(kCU, bad, "v", RegType::kString, std::string("1", 2))) << bad;
    EXPECT_FALSE(RegKeyExists(kCU, bad)) << bad;
  }
  // A single trailing backslash is accepted and dropped, as the existence check without it shows.
  EXPECT_TRUE(RegWriteValue(kCU, "Software\\Microsoft\\Windows\\CurrentVersion\\Run\\", "Brimstow",
                            RegType::kString, std::string("x", 2)));
  EXPECT_TRUE(RegKeyExists(kCU, "Software\\Microsoft\\Windows\\CurrentVersion\\Run"));
}

TEST_F(RegistryStore, MissingThingsReadAsFailure) {
  RegType type{};
  RegData data = "stale";
  EXPECT_FALSE(RegReadValue(kCU, "Software", "v", type, data));  // no hive file yet
  // A failed read also clears the output, so callers never see bytes left over from an earlier
  // read.
  EXPECT_TRUE(data.empty());
  EXPECT_FALSE(FileExists(RegHivePath(kCU))) << "a read must not create the hive";
  ASSERT_TRUE(RegWriteValue(kCU, "Software\\A", "v", RegType::kString, std::string("1", 2)));
  EXPECT_FALSE(RegReadValue(kCU, "Software\\A", "w", type, data));
  EXPECT_FALSE(RegReadValue(kCU, "Software\\B", "v", type, data));
  EXPECT_FALSE(RegDeleteValue(kCU, "Software\\A", "w"));
  // The delete succeeds through a name spelled in a different case, then the existence check uses
  // yet another spelling.
  EXPECT_TRUE(RegDeleteValue(kCU, "Software\\A", "V"));
  EXPECT_FALSE(RegValueExists(kCU, "Software\\A", "v"));
  EXPECT_TRUE(RegKeyExists(kCU, "Software\\A")) << "deleting the last value keeps the key";
}

TEST_F(RegistryStore, DeleteKeyRefusesRootMissingAndParentsOfSubkeys) {
  // Creating the child also creates the missing parent "P", so P starts out with exactly one
  // subkey.
  ASSERT_TRUE(RegCreateKey(kCU, "Software\\P\\Child"));
  // The empty path (the root), a missing key, and a key that still has subkeys are all refused.
  // The parent can be deleted only once its child is gone, and the child delete here works through
  // a different-case path.
  EXPECT_FALSE(RegDeleteKey(kCU, ""));
  EXPECT_FALSE(RegDeleteKey(kCU, "Software\\Nope"));
  EXPECT_FALSE(RegDeleteKey(kCU, "Software\\P"));
  EXPECT_TRUE(RegDeleteKey(kCU, "software\\p\\CHILD"));
  EXPECT_TRUE(RegDeleteKey(kCU, "Software\\P"));
  EXPECT_FALSE(RegKeyExists(kCU, "Software\\P"));
}

TEST_F(RegistryStore, SubkeysListInCaseInsensitiveOrder) {
  for (const char* k : {"Software\\S\\beta", "Software\\S\\Alpha", "Software\\S\\gamma\\deep", "Software\\S\\Delta"})
    ASSERT_TRUE(RegCreateKey(kCU, k));
  std::vector<std::string> names;
  ASSERT_TRUE(RegListSubKeys(kCU, "Software\\S", names));
  // Alpha, beta, Delta, gamma is case-insensitive order; a plain byte sort would put Alpha and
  // Delta ahead of the lower-case names. gamma appears only because creating gamma\deep created
  // it, and deep is left out because only direct children are listed.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "Delta", "gamma"}));
  EXPECT_FALSE(RegListSubKeys(kCU, "Software\\Missing", names));
}

TEST_F(RegistryStore, OpenHandleInThisProcessPinsKeyUntilClosed) {
  ASSERT_TRUE(RegCreateKey(kCU, "Software\\Pin\\Sub"));
  {
    // Opening through a different-case path still pins the stored key, and the pin ends when the
    // handle goes out of scope.
    RegKeyHandle handle(kCU, "software\\PIN\\sub", false);
    ASSERT_TRUE(handle.IsOpen());
    ASSERT_TRUE(handle.Pins());
    EXPECT_FALSE(RegDeleteKey(kCU, "Software\\Pin\\Sub"));
    EXPECT_TRUE(RegKeyExists(kCU, "Software\\Pin\\Sub"));
  }
  EXPECT_TRUE(RegDeleteKey(kCU, "Software\\Pin\\Sub"));
  // Once the key is deleted, opening it without create fails.
  RegKeyHandle missing(kCU, "Software\\Pin\\Sub", false);
  EXPECT_FALSE(missing.IsOpen());
  // Opening with create set makes every missing level, and the handle can then write into the new
  // key directly.
  RegKeyHandle created(kCU, "Software\\Pin\\New\\Deeper", true);
  EXPECT_TRUE(created.IsOpen());
  EXPECT_TRUE(created.Write("v", RegType::kString, std::string("1", 2)));
  EXPECT_EQ(ReadString(kCU, "Software\\Pin\\New\\Deeper", "v"), std::string("1", 2));
}

TEST_F(RegistryStore, KeyOpenInAnotherLiveProcessCannotBeDeletedButOneLeftByADeadProcessCan) {
  ASSERT_TRUE(RegCreateKey(kCU, "Software\\Held\\Sub"));
  const std::string dir = bwtest::MakeTempDir("hold");
  // The arguments are the key to pin, the ready marker and the go marker.
  const pid_t child = bwtest::SpawnChild("hold_key", {"Software\\Held\\Sub", dir + "/ready", dir + "/go"});
  ASSERT_TRUE(bwtest::WaitUntil([&] { return FileExists(dir + "/ready"); }));
  // While the child is alive and holds its handle, the delete is refused and the key survives.
  EXPECT_FALSE(RegDeleteKey(kCU, "Software\\Held\\Sub"));
  EXPECT_TRUE(RegKeyExists(kCU, "Software\\Held\\Sub"));
  // The holder dies without closing its handle: its record must not pin the key for ever.
  kill(child, SIGKILL);
  // WaitChild reports a child killed by a signal as the negative signal number.
  EXPECT_EQ(bwtest::WaitChild(child), -SIGKILL);
  EXPECT_TRUE(RegDeleteKey(kCU, "Software\\Held\\Sub"));

  ASSERT_TRUE(RegCreateKey(kCU, "Software\\Held\\Sub2"));
  const pid_t polite = bwtest::SpawnChild("hold_key", {"Software\\Held\\Sub2", dir + "/ready2", dir + "/go2"});
  ASSERT_TRUE(bwtest::WaitUntil([&] { return FileExists(dir + "/ready2"); }));
  EXPECT_FALSE(RegDeleteKey(kCU, "Software\\Held\\Sub2"));
  // The polite child exits normally and closes its handle, which releases its pin, so the delete
  // after it succeeds.
  Touch(dir + "/go2");
  EXPECT_EQ(bwtest::WaitChild(polite), 0);
  EXPECT_TRUE(RegDeleteKey(kCU, "Software\\Held\\Sub2"));
}

TEST_F(RegistryStore, TwoProcessesWritingAtOnceLoseNothingAndTearNothing) {
  ASSERT_TRUE(RegCreateKey(kCU, kHammerKey));
  const pid_t a = bwtest::SpawnChild("hammer", {"0"});
  // Both children run at once against the same key, which already exists so neither child has to
  // create it.
  const pid_t b = bwtest::SpawnChild("hammer", {"1"});
  int reads = 0, torn = 0;
  const bool done = bwtest::WaitUntil(
      [&] {
        RegType type{};
        RegData data;
        // The parent reads through a third spelling ("Shared"), so it sees the one row both
        // children fight over.
        if (RegReadValue(kCU, kHammerKey, "Shared", type, data)) {
          ++reads;
          // A read that comes back with any type other than binary also counts as torn.
          if (type != RegType::kBinary || !BlockIsWhole(data)) ++torn;
        }
        // Polling stops once both done markers exist, or after at most 100 s.
        return RegValueExists(kCU, kHammerKey, "done_0") && RegValueExists(kCU, kHammerKey, "done_1");
      },
      std::chrono::seconds(100));
  // Both children are reaped before the ASSERT on done, so a timeout cannot return early and leave
  // them running.
  EXPECT_EQ(bwtest::WaitChild(a), 0);
  EXPECT_EQ(bwtest::WaitChild(b), 0);
  ASSERT_TRUE(done);
  // At least one read is needed for the zero-torn result to mean anything.
  EXPECT_GT(reads, 0);
  EXPECT_EQ(torn, 0);
  for (int id = 0; id < 2; ++id) {
    for (int round = 0; round < kRounds; ++round) {
      const std::string own = "own_" + std::to_string(id) + "_" + std::to_string(round);
      EXPECT_EQ(ReadString(kCU, kHammerKey, own), own + '\0');
    }
    RegType type{};
    RegData data;
    ASSERT_TRUE(RegReadValue(kCU, kHammerKey, "counter_" + std::to_string(id), type, data));
    // The final counter is 119 in the low byte with three zero bytes, the last round each child
    // wrote.
    EXPECT_EQ(data, (RegData{static_cast<char>(kRounds - 1), 0, 0, 0}));
  }
  RegType type{};
  RegData last;
  ASSERT_TRUE(RegReadValue(kCU, kHammerKey, "shared", type, last));
  // Either child may have written last, but the value must be one of the two complete final
  // blocks.
  EXPECT_TRUE(last == Block(0, kRounds - 1) || last == Block(1, kRounds - 1));
  std::vector<std::string> names;
  ASSERT_TRUE(RegListValueNames(kCU, kHammerKey, names));
  // 2 × 120 own values, plus 2 counters, 2 done markers and 1 shared row, makes 245. The two
  // spellings of shared count as a single row.
  EXPECT_EQ(names.size(), 2u * kRounds + 2 + 2 + 1);
}

TEST_F(RegistryStore, FileThatIsNoDatabaseFailsCleanlyAndStaysUntouched) {
  const std::string path = RegHivePath(kCU);
  // This first write creates the folder and a valid database, so every later failure comes from
  // the content of the file and not from a missing path.
  ASSERT_TRUE(RegWriteValue(kCU, "Software", "probe", RegType::kString, std::string("1", 2)));  // makes the folder
  const std::string garbage = "this is not a database, but somebody's precious file\n" + std::string(5000, 'z');
  // A damaged file as a crash or a stray tool would leave it: no journal beside it.
  unlink((path + "-wal").c_str());
  unlink((path + "-shm").c_str());
  // Truncates the file and writes the garbage in its place while nothing holds it open for
  // writing.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << garbage;
  RegType type{};
  RegData data;
  // Every operation, including opening a handle with create set, must report failure instead of
  // rebuilding or repairing the file.
  EXPECT_FALSE(RegWriteValue(kCU, "Software", "v", RegType::kString, std::string("1", 2)));
  EXPECT_FALSE(RegReadValue(kCU, "Software", "v", type, data));
  EXPECT_FALSE(RegValueExists(kCU, "Software", "v"));
  EXPECT_FALSE(RegDeleteValue(kCU, "Software", "v"));
  EXPECT_FALSE(RegCreateKey(kCU, "Software\\K"));
  EXPECT_FALSE(RegDeleteKey(kCU, "Software"));
  RegKeyHandle handle(kCU, "Software", true);
  EXPECT_FALSE(handle.IsOpen());
  // The byte-exact comparison proves that no call rewrote, truncated or extended the damaged file.
  EXPECT_TRUE(Slurp(path) == garbage) << "the damaged file was changed";
}

TEST_F(RegistryStore, LockedHiveFailsAfterTheBusyTimeoutAndKeepsItsValues) {
  ASSERT_TRUE(RegWriteValue(kCU, "Software", "kept", RegType::kString, std::string("yes", 4)));
  // The other program's exclusive lock needs every connection closed, this process's kept one
  // too; the calls below then find the hive locked when they open it.
  platform::RegCloseHives();
  const std::string dir = bwtest::MakeTempDir("lock");
  const pid_t child = bwtest::SpawnChild("lock_hive", {dir + "/locked", dir + "/release"});
  ASSERT_TRUE(bwtest::WaitUntil([&] { return FileExists(dir + "/locked"); }));
  // With the shortened timeout, each blocked call gives up after about 150 ms instead of the
  // default 5 s.
  platform::SetRegBusyTimeout(std::chrono::milliseconds(150));
  RegType type{};
  RegData data;
  EXPECT_FALSE(RegWriteValue(kCU, "Software", "new", RegType::kString, std::string("1", 2)));
  // Reads fail as well as writes, because the child's lock blocks readers too.
  EXPECT_FALSE(RegReadValue(kCU, "Software", "kept", type, data));
  EXPECT_FALSE(RegDeleteValue(kCU, "Software", "kept"));
  Touch(dir + "/release");
  // The child exits 0 only after seeing the release marker, so at this point the lock is gone.
  EXPECT_EQ(bwtest::WaitChild(child), 0);
  platform::SetRegBusyTimeout(std::chrono::seconds(5));
  // After the lock ends, the old value is still there and a new write goes through, so the failed
  // calls left nothing half-done.
  EXPECT_EQ(ReadString(kCU, "Software", "kept"), std::string("yes", 4));
  EXPECT_TRUE(RegWriteValue(kCU, "Software", "new", RegType::kString, std::string("1", 2)));
}

TEST_F(RegistryStore, UnwritableLocationFailsWithoutCrashing) {
  const std::string dir = bwtest::MakeTempDir("unwritable");
  Touch(dir + "/file");
  // The path runs through a regular file, so creating its parent folder has to fail.
  setenv("BRIMSTOW_HKCU", (dir + "/file/hkcu.db").c_str(), 1);  // a folder that cannot exist
  EXPECT_FALSE(RegWriteValue(kCU, "Software", "v", RegType::kString, std::string("1", 2)));
  EXPECT_FALSE(RegCreateKey(kCU, "Software"));
  EXPECT_FALSE(RegValueExists(kCU, "Software", "v"));
  RegKeyHandle handle(kCU, "Software", true);
  EXPECT_FALSE(handle.IsOpen());
  // The failed calls neither replaced nor wrote into the file that stands in the path.
  EXPECT_EQ(Slurp(dir + "/file"), "x");
}

TEST_F(RegistryStore, HiveFilesGetPrivateModesWhateverTheUmask) {
  // With no umask at all, every restricted mode seen below must come from the store itself; the
  // fixture restores the umask afterwards.
  umask(0);
  const std::string root = bwtest::MakeTempDir("modes");
  setenv("BRIMSTOW_HKCU", (root + "/cfg/brimstow/hkcu.db").c_str(), 1);
  setenv("BRIMSTOW_HKLM", (root + "/etc/brimstow/hklm.db").c_str(), 1);
  ASSERT_TRUE(RegWriteValue(kCU, "Software\\Brimstow", "v", RegType::kString, std::string("1", 2)));
  ASSERT_TRUE(RegWriteValue(kLM, "Software\\Brimstow", "v", RegType::kString, std::string("1", 2)));
  // The user hive's folder is private (0700). The machine hive's folder is readable by everyone
  // (0755) but writable only by its owner.
  EXPECT_EQ(ModeOf(root + "/cfg/brimstow"), 0700u);
  EXPECT_EQ(ModeOf(root + "/etc/brimstow"), 0755u);
  // The database and both of its side files get the same mode as each other.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    EXPECT_EQ(ModeOf(root + "/cfg/brimstow/hkcu.db" + suffix), 0600u) << suffix;
    EXPECT_EQ(ModeOf(root + "/etc/brimstow/hklm.db" + suffix), 0644u) << suffix;
  }
  // A hive somebody made world-writable is tightened on the next write.
  chmod((root + "/cfg/brimstow/hkcu.db").c_str(), 0666);
  ASSERT_TRUE(RegWriteValue(kCU, "Software\\Brimstow", "v", RegType::kString, std::string("2", 2)));
  EXPECT_EQ(ModeOf(root + "/cfg/brimstow/hkcu.db"), 0600u);
}

TEST_F(RegistryStore, UserWithoutWriteAccessReadsTheMachineHive) {
  // Dropping to another user is possible only for root, so otherwise the case is skipped.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  // The child must be able to reach the hive through the private test root.
  chmod(bwtest::TempRoot().c_str(), 0711);
  const std::string root = bwtest::MakeTempDir("machine");
  // 0711 lets another user pass through the folder without being able to list it.
  chmod(root.c_str(), 0711);
  setenv("BRIMSTOW_HKLM", (root + "/brimstow/hklm.db").c_str(), 1);
  // Written as root before the child starts; the child then reads it after dropping its
  // privileges.
  ASSERT_TRUE(RegWriteValue(kLM, "Software\\Brimstow", "APP_PATH", RegType::kString, std::string("/opt/bw/BW", 11)));
  EXPECT_EQ(bwtest::WaitChild(bwtest::SpawnChild("read_as_nobody")), 0);
}

TEST_F(RegistryStore, HivesLiveAtTheirDocumentedPlaces) {
  // With both override variables unset, the user hive follows XDG_CONFIG_HOME when it is set, and
  // falls back to HOME/.config when it is not. The machine hive has a fixed path unless its own
  // override is set.
  unsetenv("BRIMSTOW_HKCU");
  unsetenv("BRIMSTOW_HKLM");
  setenv("XDG_CONFIG_HOME", "/x/config", 1);
  EXPECT_EQ(RegHivePath(kCU), "/x/config/brimstow/hkcu.db");
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "/x/home", 1);
  EXPECT_EQ(RegHivePath(kCU), "/x/home/.config/brimstow/hkcu.db");
  EXPECT_EQ(RegHivePath(kLM), "/etc/brimstow/hklm.db");
  setenv("BRIMSTOW_HKLM", "/x/lm.db", 1);
  EXPECT_EQ(RegHivePath(kLM), "/x/lm.db");
}

TEST_F(RegistryStore, ManyWritesKeepTheWriteAheadLogSmall) {
  // Without folding the log back it grew by a page or two per write, and every process that
  // opens the hive would read all of it.
  RegType type;
  platform::RegData data;
  // Each write is followed by a read of a value that is never written, with the failure ignored,
  // so reads and writes interleave.
  for (int i = 0; i < 1500; ++i) {
    const std::string text = std::to_string(i) + '\0';
    ASSERT_TRUE(RegWriteValue(kCU, "Software\\Brimstow", "FILE_POS", RegType::kString, text));
    RegReadValue(kCU, "Software\\Brimstow", "BACKUP_SIZE", type, data);
  }
  struct stat st {};
  ASSERT_EQ(::stat((RegHivePath(kCU) + "-wal").c_str(), &st), 0);
  // After 1500 writes, the log must stay under 1 MiB.
  EXPECT_LT(st.st_size, 1024 * 1024);
  ASSERT_TRUE(RegReadValue(kCU, "Software\\Brimstow", "FILE_POS", type, data));
  // The last write wins: "1499" with its NUL.
  EXPECT_EQ(std::string(data.begin(), data.end()), std::string("1499") + '\0');
}

TEST_F(RegistryStore, UnchangedValuesAreNotWrittenAndABatchIsOneTransaction) {
  ASSERT_TRUE(RegWriteValue(kCU, "Software", "a", RegType::kString, std::string("1", 2)));
  struct stat before {};
  // The size of the write-ahead log after one real write is the baseline for judging whether later
  // calls wrote anything.
  ASSERT_EQ(::stat((RegHivePath(kCU) + "-wal").c_str(), &before), 0);
  // The same bytes and type under a different-case name, first as a single write and then as a
  // one-item batch, must both be skipped. That is why the log's size and modification time must
  // stay unchanged.
  ASSERT_TRUE(RegWriteValue(kCU, "Software", "A", RegType::kString, std::string("1", 2)));
  ASSERT_TRUE(platform::RegWriteValues(kCU, "Software", {{"a", RegType::kString, std::string("1", 2)}}));
  struct stat after {};
  ASSERT_EQ(::stat((RegHivePath(kCU) + "-wal").c_str(), &after), 0);
  EXPECT_EQ(after.st_size, before.st_size) << "a write that changes nothing wrote";
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  // The same bytes under another type are a change.
  ASSERT_TRUE(RegWriteValue(kCU, "Software", "a", RegType::kBinary, std::string("1", 2)));
  RegType type{};
  RegData data;
  ASSERT_TRUE(RegReadValue(kCU, "Software", "a", type, data));
  EXPECT_EQ(type, RegType::kBinary);

  // A batch aimed at a key that does not exist creates it and writes both values.
  ASSERT_TRUE(platform::RegWriteValues(kCU, "Software\\New",
                                       {{"x", RegType::kString, std::string("1", 2)},
                                        {"y", RegType::kDword, std::string(4, '\x07')}}));
  EXPECT_EQ(ReadString(kCU, "Software\\New", "x"), std::string("1", 2));
  EXPECT_EQ(ReadString(kCU, "Software\\New", "y"), std::string(4, '\x07'));

  // A batch among other values of its key: each value is matched to its own stored row by name
  // (ASCII letters fold, nothing else does); only the changed and new ones are written.
  ASSERT_TRUE(platform::RegWriteValues(kCU, "Software\\Batch",
                                       {{"Pos", RegType::kString, std::string("1", 2)},
                                        {"Size", RegType::kString, std::string("9", 2)},
                                        {"\xC3\x89", RegType::kString, std::string("E", 2)},
                                        {"Other", RegType::kString, std::string("o", 2)}}));
  ASSERT_EQ(::stat((RegHivePath(kCU) + "-wal").c_str(), &before), 0);
  // A lower-case path, upper-case names, a subset of the values in a different order, and
  // identical bytes: nothing is written.
  ASSERT_TRUE(platform::RegWriteValues(kCU, "software\\batch",
                                       {{"SIZE", RegType::kString, std::string("9", 2)},
                                        {"pos", RegType::kString, std::string("1", 2)}}));
  ASSERT_EQ(::stat((RegHivePath(kCU) + "-wal").c_str(), &after), 0);
  EXPECT_EQ(after.st_size, before.st_size) << "a batch that changes nothing wrote";
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  // SIZE is unchanged and gets skipped. POS changes, and the lower-case é is a new name separate
  // from É, as is New. Other is not named in this batch and must survive it.
  ASSERT_TRUE(platform::RegWriteValues(kCU, "Software\\Batch",
                                       {{"SIZE", RegType::kString, std::string("9", 2)},
                                        {"POS", RegType::kString, std::string("2", 2)},
                                        {"\xC3\xA9", RegType::kString, std::string("e", 2)},
                                        {"New", RegType::kString, std::string("n", 2)}}));
  EXPECT_EQ(ReadString(kCU, "Software\\Batch", "pos"), std::string("2", 2));
  EXPECT_EQ(ReadString(kCU, "Software\\Batch", "size"), std::string("9", 2));
  EXPECT_EQ(ReadString(kCU, "Software\\Batch", "\xC3\x89"), std::string("E", 2));
  EXPECT_EQ(ReadString(kCU, "Software\\Batch", "\xC3\xA9"), std::string("e", 2));
  EXPECT_EQ(ReadString(kCU, "Software\\Batch", "new"), std::string("n", 2));
  EXPECT_EQ(ReadString(kCU, "Software\\Batch", "other"), std::string("o", 2));
  std::vector<std::string> names;
  ASSERT_TRUE(RegListValueNames(kCU, "Software\\Batch", names));
  // ASCII letters sort without regard to case, and the multibyte names come last, with É (C3 89)
  // ahead of é (C3 A9) by byte value.
  EXPECT_EQ(names, (std::vector<std::string>{"New", "Other", "Pos", "Size", "\xC3\x89", "\xC3\xA9"}));
}

// A batch compares with what this connection last wrote only while nothing else has written:
// a value another process changed, or this process deleted or wrote by other means, since the
// last batch is written again when the batch names its old bytes.
TEST_F(RegistryStore, ABatchSeesEveryWriteSinceItsLast) {
  const std::string key = "Software\\Seen";
  // Every round writes this same batch, and after each kind of interference below it must come
  // back with these bytes.
  const std::vector<platform::RegNamedValue> batch = {
      {"Pos", RegType::kString, std::string("1", 2)}, {"Id", RegType::kString, std::string("u", 2)}};
  struct TCase {
    const char* name;
    std::function<void()> meddle;
  };
  const TCase cases[] = {
      {"another process", [&] {
         const pid_t child = fork();
         ASSERT_GE(child, 0);
         if (child == 0) {
           // The child writes "pos" with the value "9" through a connection of its own. It leaves
           // with _exit, so the test framework's exit handlers never run in the child.
           _exit(RegWriteValue(kCU, key, "pos", RegType::kString, std::string("9", 2)) ? 0 : 1);
         }
         int status = -1;
         ASSERT_EQ(waitpid(child, &status, 0), child);
         ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
       }},
      {"a delete here", [&] { ASSERT_TRUE(RegDeleteValue(kCU, key, "POS")); }},
      {"the key deleted here", [&] { ASSERT_TRUE(RegDeleteKey(kCU, key)); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The first batch stores the values, whether for the first time or after the previous case's
    // interference.
    ASSERT_TRUE(platform::RegWriteValues(kCU, key, batch));
    ASSERT_TRUE(platform::RegWriteValues(kCU, key, batch));  // unchanged: nothing written
    c.meddle();
    // This third batch names the same old bytes, yet it has to write them again because the stored
    // row changed or vanished since the last batch.
    ASSERT_TRUE(platform::RegWriteValues(kCU, key, batch));
    EXPECT_EQ(ReadString(kCU, key, "Pos"), std::string("1", 2));
    EXPECT_EQ(ReadString(kCU, key, "Id"), std::string("u", 2));
  }
}

TEST_F(RegistryStore, KeptConnectionFollowsAReplacedFileAForkAndThreads) {
  const std::string path = RegHivePath(kCU);
  ASSERT_TRUE(RegWriteValue(kCU, "Software", "v", RegType::kString, std::string("1", 2)));

  // A forked child gets a connection of its own; the parent's stays usable.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child writes through a connection of its own and must still see the value the parent wrote
  // before the fork.
  if (child == 0) {
    const bool ok = RegWriteValue(kCU, "Software", "child", RegType::kString, std::string("c", 2)) &&
                    ReadString(kCU, "Software", "v") == std::string("1", 2);
    // _exit keeps the child from running the test framework's exit handlers and any destructors
    // inherited from the parent.
    _exit(ok ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The child's write is visible to the parent, so the parent's connection still works and sees
  // other processes' commits.
  EXPECT_EQ(ReadString(kCU, "Software", "child"), std::string("c", 2));

  // Threads take turns on the one connection; nothing is lost.
  std::vector<std::thread> writers;
  // 4 threads × 50 distinct names gives 200 values. The write results are ignored, but the count
  // below catches any value that was lost.
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < 50; ++i) {
        RegWriteValue(kCU, "Software\\T", std::to_string(t) + "-" + std::to_string(i), RegType::kDword,
                      std::string(4, static_cast<char>(i)));
      }
    });
  }
  for (auto& writer : writers) writer.join();
  std::vector<std::string> names;
  ASSERT_TRUE(RegListValueNames(kCU, "Software\\T", names));
  EXPECT_EQ(names.size(), 200u);

  // A file put in the hive's place is what the next call reads, not the one opened before.
  unlink((path + "-wal").c_str());
  unlink((path + "-shm").c_str());
  std::ofstream(path + ".new", std::ios::binary) << "no database" << std::string(5000, 'z');
  // rename swaps the directory entry atomically, so a connection still bound to the old file would
  // go on succeeding; both calls must fail against the new file.
  ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
  RegType type{};
  RegData data;
  EXPECT_FALSE(RegReadValue(kCU, "Software", "v", type, data));
  EXPECT_FALSE(RegWriteValue(kCU, "Software", "v", RegType::kString, std::string("2", 2)));
}
