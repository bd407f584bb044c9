// Local file access of the backup jobs: opening under another program's lock through a
// temporary copy, the files below a folder item, the digest thread and the job's log file.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup/backup_common.h"
#include "backup/backup_files.h"
#include "backup/backup_log.h"
#include "backup/digest_ahead.h"
#include "backup/md5_thread.h"
#include "core/folders.h"
#include "core/registry.h"
#include "core/threads.h"
#include "selection/path_macros.h"
#include "support/md5.h"
#include "tests/fakes/hermetic_env.h"

namespace {

using platform::Utf8ToWide;
using platform::WideToUtf8;

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

std::string ReadAll(TStream& stream) {
  std::string out(static_cast<size_t>(stream.Size()), '\0');
  stream.SetPosition(0);
  if (!out.empty()) stream.ReadBuffer(&out[0], out.size());
  return out;
}

// Another program's lock on a file, through a descriptor of its own.
class TLockHolder {
 public:
  TLockHolder(const std::string& path, short type) {
    fd_ = ::open(path.c_str(), type == F_WRLCK ? O_RDWR : O_RDONLY);
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    ok_ = fd_ >= 0 && ::fcntl(fd_, F_OFD_SETLK, &lock) == 0;
  }
  ~TLockHolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

std::vector<std::string> TempCopies() {
  std::vector<std::string> out;
  const std::string folder = WideToUtf8(ProgramTempFolder());
  if (!std::filesystem::exists(folder)) return out;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    out.push_back(entry.path().filename().string());
  }
  return out;
}

constexpr int kNoLock = -1;  // F_RDLCK is 0

TEST(OpenForReading, LockOfAnotherProgramLeadsToATemporaryCopyPerShareMode) {
  const std::string dir = bwtest::MakeTempDir("open");
  const std::string path = dir + "/locked file.txt";
  WriteFile(path, "contents of a locked file");
  ASSERT_TRUE(ResetProgramTempFolder());

  struct TCase {
    const char* name;
    int lock;  // kNoLock: none
    TShareMode share;
    bool copied;
  } cases[] = {
      {"no lock", kNoLock, TShareMode::Exclusive, false},
      {"reader, job shares reading", F_RDLCK, TShareMode::ReadOnly, false},
      {"reader, job wants it alone", F_RDLCK, TShareMode::Exclusive, true},
      {"writer, job shares reading", F_WRLCK, TShareMode::ReadOnly, true},
      {"writer, job shares everything", F_WRLCK, TShareMode::ReadWrite, false},
  };
  for (const TCase& c : cases) {
    std::unique_ptr<TLockHolder> holder;
    if (c.lock != kNoLock) {
      holder = std::make_unique<TLockHolder>(path, static_cast<short>(c.lock));
      ASSERT_TRUE(holder->Ok()) << c.name;
    }
    EXPECT_EQ(HeldByAnother(path, c.share), c.copied) << c.name;
    TTempCopy copy;
    auto stream = OpenForReading(Utf8ToWide(path), copy, c.share, nullptr);
    ASSERT_TRUE(stream) << c.name;
    EXPECT_EQ(ReadAll(*stream), "contents of a locked file") << c.name;
    EXPECT_EQ(copy != nullptr, c.copied) << c.name;
    if (copy) {
      // A known copy is read again, from its start, rather than copied anew.
      TTempCopy again = copy;
      auto reopened = OpenForReading(Utf8ToWide(path), again, c.share, nullptr);
      EXPECT_EQ(again, copy);
      EXPECT_EQ(ReadAll(*reopened), "contents of a locked file") << c.name;
    }
    // A copy never keeps a name in the folder.
    EXPECT_TRUE(TempCopies().empty()) << c.name;
  }

  // A stopped job ends the copy and leaves nothing behind; a missing file is an error.
  TLockHolder writer(path, F_WRLCK);
  TTempCopy copy;
  EXPECT_THROW(OpenForReading(Utf8ToWide(path), copy, TShareMode::ReadOnly, [] { return true; }),
               std::runtime_error);
  EXPECT_FALSE(copy);
  EXPECT_TRUE(TempCopies().empty());
  EXPECT_THROW(OpenForReading(Utf8ToWide(dir + "/none"), copy, TShareMode::ReadOnly, nullptr),
               std::runtime_error);
}

// The open descriptors of this process that lead to a removed "BWB_" file.
std::vector<std::string> OpenNamelessCopies() {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.find("/BWB_") != std::string::npos && target.find(" (deleted)") != std::string::npos)
      out.push_back(entry.path().string());
  }
  return out;
}

// The copy of a held file is the job's alone: made under a new random name, mode 0600 whatever
// the umask, its name gone before anyone could open it, read through the one descriptor.
TEST(OpenForReading, ACopyIsPrivateNamelessAndLivesAsLongAsItIsHeld) {
  const std::string path = bwtest::MakeTempDir("open") + "/held.bin";
  WriteFile(path, std::string(200000, 'h'));
  ASSERT_TRUE(ResetProgramTempFolder());
  TLockHolder writer(path, F_WRLCK);
  const mode_t umaskBefore = ::umask(0);
  TTempCopy first, second;
  auto a = OpenForReading(Utf8ToWide(path), first, TShareMode::ReadOnly, nullptr);
  auto b = OpenForReading(Utf8ToWide(path), second, TShareMode::ReadOnly, nullptr);
  ::umask(umaskBefore);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(TempCopies().empty());
  const std::vector<std::string> open = OpenNamelessCopies();
  ASSERT_EQ(open.size(), 2u);
  std::set<std::string> names;
  for (const std::string& fd : open) {
    struct stat st {};
    ASSERT_EQ(::stat(fd.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_nlink, 0u);
    const std::string target = std::filesystem::read_symlink(fd).string();
    EXPECT_EQ(target.rfind(WideToUtf8(ProgramTempFolder()) + "BWB_", 0), 0u) << target;
    names.insert(target);
  }
  EXPECT_EQ(names.size(), 2u);  // each copy under a name of its own
  EXPECT_EQ(ReadAll(*a), std::string(200000, 'h'));
  a.reset();
  b.reset();
  second.reset();
  EXPECT_EQ(OpenNamelessCopies().size(), 1u);  // the entry that keeps its copy keeps it open
  first.reset();
  EXPECT_TRUE(OpenNamelessCopies().empty());
}

// A temporary folder someone else made or could change gets no copy: the open fails with the
// reason and nothing is written into the folder or where a link leads.
TEST(OpenForReading, NoCopyGoesIntoATemporaryFolderThatIsNotPrivate) {
  const std::string path = bwtest::MakeTempDir("open") + "/held.txt";
  WriteFile(path, "held by another program");
  TLockHolder writer(path, F_WRLCK);
  const std::string temp = bwtest::MakeTempDir("temp");
  const std::string victim = bwtest::MakeTempDir("victim");
  const std::string planted = temp + "/BW";
  struct TRestoreFolders {
    ~TRestoreFolders() { InitSpecialFolders(); }
  } restoreFolders;
  bwtest::ScopedEnv tmpdir("TMPDIR", temp.c_str());
  InitSpecialFolders();
  ASSERT_EQ(WideToUtf8(ProgramTempFolder()), planted + "/");
  const struct {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"a link to another folder", [&] { ASSERT_EQ(::symlink(victim.c_str(), planted.c_str()), 0); }},
      {"writable by others", [&] { ::mkdir(planted.c_str(), 0700); ::chmod(planted.c_str(), 0777); }},
      // Takes effect only when the test runs as root.
      {"owned by another user", [&] { ::mkdir(planted.c_str(), 0700); (void)!::chown(planted.c_str(), 65534, 65534); }},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(planted);
    c.plant();
    struct stat st {};
    if (std::string(c.what) == "owned by another user" && (::lstat(planted.c_str(), &st) != 0 || st.st_uid == ::geteuid()))
      continue;
    TTempCopy copy;
    try {
      OpenForReading(Utf8ToWide(path), copy, TShareMode::ReadOnly, nullptr);
      ADD_FAILURE() << c.what << ": a copy was made";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("is not safe to use"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(copy) << c.what;
    if (::lstat(planted.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      EXPECT_TRUE(std::filesystem::is_empty(planted)) << c.what;
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(victim));
}

TEST(FilesBelow, EveryLevelWithoutHiddenFilesButThroughHiddenFoldersOnce) {
  const std::string dir = bwtest::MakeTempDir("walk");
  std::filesystem::create_directories(dir + "/b/c");
  std::filesystem::create_directories(dir + "/.hidden");
  WriteFile(dir + "/a.txt", "a");
  WriteFile(dir + "/.dot", "hidden");
  WriteFile(dir + "/b/c/deep", "d");
  WriteFile(dir + "/.hidden/inside", "i");
  std::filesystem::create_directory_symlink(dir, dir + "/b/loop");
  ::mkfifo((dir + "/fifo").c_str(), 0600);

  std::vector<std::string> found;
  for (const WideString& path : FilesBelow(Utf8ToWide(dir))) found.push_back(WideToUtf8(path));
  EXPECT_EQ(found, (std::vector<std::string>{dir + "/a.txt", dir + "/.hidden/inside",
                                             dir + "/b/c/deep"}));
  EXPECT_TRUE(FilesBelow(Utf8ToWide(dir + "/none")).empty());
}

TEST(MD5Thread, DigestOfFilesAndStreamsWithThePauseOnAndOff) {
  const std::string dir = bwtest::MakeTempDir("md5");
  std::string data(3 * TMD5Thread::kBlockSize + 17, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 300);
  const std::string path = dir + "/data.bin";
  WriteFile(path, data);
  WriteFile(dir + "/empty", "");

  for (const char* pause : {"1", "0"}) {
    WriteText(THive::CurrentUser, kAppKey, kConfigMd5Pause, pause);
    EXPECT_EQ(MD5PauseEnabled(), std::string(pause) == "1");
    auto byPath = MakeThread<TMD5Thread>(Utf8ToWide(path), false);
    ASSERT_TRUE(byPath->WaitForEndQuietly(std::chrono::seconds(10)));
    EXPECT_TRUE(byPath->Done());
    ASSERT_TRUE(byPath->Success());
    EXPECT_EQ(byPath->DigestText(), MD5Text(data));

    TFileStream stream(path, TFileStream::TMode::Read);
    stream.SetPosition(123);
    auto byStream = MakeThread<TMD5Thread>(stream, true);
    ASSERT_TRUE(byStream->WaitForEndQuietly(std::chrono::seconds(10)));
    EXPECT_EQ(byStream->DigestText(), MD5Text(data));
    EXPECT_EQ(stream.Position(), 123);  // put back
    TMD5Thread here(stream, false);  // the same work on the calling thread
    here.RunHere();
    EXPECT_TRUE(here.Done());
    EXPECT_EQ(here.DigestText(), MD5Text(data));
    EXPECT_EQ(stream.Position(), 123);

    auto empty = MakeThread<TMD5Thread>(Utf8ToWide(dir + "/empty"), false);
    ASSERT_TRUE(empty->WaitForEndQuietly(std::chrono::seconds(10)));
    EXPECT_EQ(empty->DigestText(), MD5Text(""));
  }

  auto missing = MakeThread<TMD5Thread>(Utf8ToWide(dir + "/none"), false);
  ASSERT_TRUE(missing->WaitForEndQuietly(std::chrono::seconds(10)));
  EXPECT_TRUE(missing->Done());
  EXPECT_FALSE(missing->Success());
  EXPECT_FALSE(missing->ErrorMessage().empty());
}

// Records the size of every read the digest asks for.
class TReadRecordingStream : public TMemoryStream {
 public:
  std::vector<size_t> asked;
  size_t Read(void* buffer, size_t count) override {
    asked.push_back(count);
    return TMemoryStream::Read(buffer, count);
  }
};

// With the pause on, the disk is left to the user between small blocks; without it the file is
// read in large blocks (a small file in one), and the digest is the same either way.
TEST(MD5Thread, BlockSizeFollowsThePause) {
  struct TCase {
    const char* pause;
    size_t size;
    std::vector<size_t> asked;
  };
  constexpr size_t kSmall = TMD5Thread::kBlockSize;
  constexpr size_t kLarge = TMD5Thread::kLargeBlockSize;
  const TCase cases[] = {
      {"1", 3 * kSmall + 17, {kSmall, kSmall, kSmall, kSmall}},
      {"0", 3 * kSmall + 17, {3 * kSmall + 17}},
      {"0", 100, {kSmall}},
      {"0", 2 * kLarge + 5, {kLarge, kLarge, kLarge}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string("pause ") + c.pause + ", " + std::to_string(c.size) + " bytes");
    WriteText(THive::CurrentUser, kAppKey, kConfigMd5Pause, c.pause);
    std::string data(c.size, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13 + i / 1000);
    TReadRecordingStream stream;
    stream.Write(data.data(), data.size());
    TMD5Thread here(stream, false);
    here.RunHere();
    ASSERT_TRUE(here.Success());
    EXPECT_EQ(here.DigestText(), MD5Text(data));
    EXPECT_EQ(stream.asked, c.asked);
  }
}

namespace {

void CheckTakenOnlyAsItWas(bool sideBySide) {
  const std::string dir = bwtest::MakeTempDir("ahead");
  struct TCase {
    const char* name;
    bool planned;
    bool locked;    // held by a writer while the job allows others only to read
    bool changed;   // rewritten (other size) after it was read ahead
    bool expected;
  };
  const TCase cases[] = {
      {"as it was", true, false, false, true},
      {"changed after reading", true, false, true, false},
      {"held by a writer", true, true, false, false},
      {"not planned", false, false, false, false},
      {"as it was, after one not planned", true, false, false, true},
  };
  std::vector<std::unique_ptr<TLockHolder>> locks;
  TDigestAhead ahead(platform::RealFileEnv(), TShareMode::ReadOnly, sideBySide);
  auto pathOf = [&](const TCase& c) { return dir + "/" + c.name; };
  for (const TCase& c : cases) {
    WriteFile(pathOf(c), std::string(c.name) + std::string(70000, 'x'));
    if (c.locked) {
      locks.push_back(std::make_unique<TLockHolder>(pathOf(c), F_WRLCK));
      ASSERT_TRUE(locks.back()->Ok());
    }
    TLocalFileState state;
    ASSERT_TRUE(ReadLocalFileState(Utf8ToWide(pathOf(c)), state));
    if (c.planned) ahead.Plan(Utf8ToWide(c.name), Utf8ToWide(pathOf(c)), state);
  }
  // A file planned and then passed over by the job is dropped when the job takes a later one.
  const std::string passed = dir + "/passed";
  WriteFile(passed, "passed over");
  TLocalFileState passedState;
  ASSERT_TRUE(ReadLocalFileState(Utf8ToWide(passed), passedState));
  ASSERT_TRUE(bwtest::WaitUntil([&] { return ahead.Waiting() == 0; }));  // all taken up
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.changed) WriteFile(pathOf(c), "now different");
    TLocalFileState now;
    ASSERT_TRUE(ReadLocalFileState(Utf8ToWide(pathOf(c)), now));
    std::string md5;
    EXPECT_EQ(ahead.Take(Utf8ToWide(c.name), now, md5, nullptr), c.expected);
    if (c.expected) {
      EXPECT_EQ(md5, MD5Text(ReadFile(pathOf(c))));
    }
  }
  ahead.Plan(u"passed", Utf8ToWide(passed), passedState);
  ahead.Plan(u"later", Utf8ToWide(passed), passedState);
  ASSERT_TRUE(bwtest::WaitUntil([&] { return ahead.Waiting() == 0; }));
  std::string md5;
  EXPECT_TRUE(ahead.Take(u"later", passedState, md5, nullptr));
  EXPECT_FALSE(ahead.Take(u"passed", passedState, md5, nullptr));
}

}  // namespace

// A digest read ahead stands for a file only while the file is as it was when planned and
// read; otherwise, and for a file nobody read ahead, the job reads it itself (Take false). The
// same with the helpers digesting files side by side.
TEST(DigestAhead, ADigestReadAheadIsTakenOnlyForTheFileAsItWas) {
  for (const bool sideBySide : {false, true}) {
    SCOPED_TRACE(sideBySide ? "side by side" : "one at a time");
    CheckTakenOnlyAsItWas(sideBySide);
  }
}

// A stop while the job waits for a file being read ahead ends the wait at once, and the end of
// the helper stops a long read.
TEST(DigestAhead, AStopEndsTheWaitAndTheEndStopsTheRead) {
  WriteText(THive::CurrentUser, kAppKey, kConfigMd5Pause, "1");  // a slow read: 1 ms a block
  const std::string path = bwtest::MakeTempDir("ahead") + "/long";
  WriteFile(path, std::string(32 << 20, 'l'));
  TLocalFileState state;
  ASSERT_TRUE(ReadLocalFileState(Utf8ToWide(path), state));
  const auto start = std::chrono::steady_clock::now();
  {
    TDigestAhead ahead(platform::RealFileEnv(), TShareMode::ReadWrite);
    ahead.Plan(u"long", Utf8ToWide(path), state);
    ASSERT_TRUE(bwtest::WaitUntil([&] { return ahead.Waiting() == 0; }));
    int asked = 0;
    std::string md5;
    EXPECT_FALSE(ahead.Take(u"long", state, md5, [&] { return ++asked < 3; }));
    EXPECT_EQ(asked, 3);
  }
  // Read whole, its 4,096 pauses of 1 ms would take more than four seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST(BackupLog, ReplacedOnFirstLineAddedToWhenForcedNeverWrittenWhenDisabled) {
  const std::string path = bwtest::MakeTempDir("log") + "/backup.log";
  TBackupLog log(true, path);
  log.Line(u"Check: DOCS[%MYDOCUMENTS%]:\\\u00e9t\u00e9.txt");
  EXPECT_EQ(ReadFile(path), "Check: DOCS[%MYDOCUMENTS%]:\\\xc3\xa9t\xc3\xa9.txt\r\n");
  log.Line(u"new");  // within the interval: kept in memory only
  EXPECT_EQ(log.Lines().size(), 2u);
  log.Line(u"[END]", true);
  EXPECT_EQ(ReadFile(path), "Check: DOCS[%MYDOCUMENTS%]:\\\xc3\xa9t\xc3\xa9.txt\r\nnew\r\n[END]\r\n");
  // The written lines are added to the file, not kept: the log still gives every line.
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Check: DOCS[%MYDOCUMENTS%]:\\\xc3\xa9t\xc3\xa9.txt", "new",
                                                   "[END]"}));
  log.Line(u"after", true);
  EXPECT_EQ(ReadFile(path), "Check: DOCS[%MYDOCUMENTS%]:\\\xc3\xa9t\xc3\xa9.txt\r\nnew\r\n[END]\r\nafter\r\n");
  EXPECT_EQ(log.Lines().size(), 4u);
  log.Clear();
  log.Line(u"again", true);
  EXPECT_EQ(ReadFile(path), "again\r\n");

  const std::string other = bwtest::MakeTempDir("log") + "/backup.log";
  TBackupLog off(false, other);
  off.Line(u"Check: x", true);
  EXPECT_FALSE(std::filesystem::exists(other));
  EXPECT_EQ(TBackupLog(true).Lines().size(), 0u);
  EXPECT_EQ(BackupLogFile().substr(BackupLogFile().size() - 10), "backup.log");
}

}  // namespace
