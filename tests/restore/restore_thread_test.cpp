// The restore job and the one-file restore end to end against the reference service: files are
// backed up through the client session, then restored to their place, to a folder with and
// without structure, under each conflict rule, through corrupted downloads, and with stored
// paths that must not be followed.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/date_time.h"
#include "core/dispatcher.h"
#include "core/format.h"
#include "core/ipc_names.h"
#include "core/named_objects.h"
#include "core/paths.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "platform/file_info.h"
#include "platform/text.h"
#include "pluginhost/plugin_system.h"
#include "restore/restore_options.h"
#include "restore/restore_texts.h"
#include "restore/restore_thread.h"
#include "restore/simple_restore_thread.h"
#include "selection/path_macros.h"
#include "selection/server_libraries.h"
#include "server/api_threads.h"
#include "server/bw_server.h"
#include "server/login_threads.h"
#include "server/upload_thread.h"
#include "support/md5.h"
#include "support/stream_writer.h"
#include "tests/fakes/fault_file_env.h"
#include "tests/fakes/hermetic_env.h"
#include "tests/fakes/http_test_server.h"
#include "tests/fakes/service_fixture.h"
#include "tests/pluginhost/plugin_test_support.h"

namespace fs = std::filesystem;
using platform::Utf8ToWide;
using platform::WideToUtf8;

namespace {

constexpr const char* kLogin = "ann@example.com";
constexpr const char16_t* kPassword = u"restore pw";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::string& data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

std::string Pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + i / 977 + seed * 7) & 0xFF);
  return s;
}

TDateTime Stamp(int day, int hour) {
  TDateTime value = 0;
  TryEncodeDateTime(2023, 5, day, hour, 15, 30, 0, value);
  return value;
}

TDateTime ModifiedOf(const std::string& path) {
  platform::TFileInfo info;
  EXPECT_TRUE(platform::GetFileInfo(path, info)) << path;
  return DateTimeOf(info.lastWriteTime);
}

bool IsReadOnly(const std::string& path) {
  uint32_t attributes = 0;
  EXPECT_TRUE(platform::GetFileAttributes(path, attributes));
  return (attributes & platform::kFileAttributeReadOnly) != 0;
}

// Answers the job's questions from a script and records what was asked.
struct TScriptedFrontEnd : TJobHost {
  std::vector<int> conflictAnswers;  // taken in order; the last one repeats
  std::vector<TRestoreConflict> conflicts;
  int driveAnswer = restore_answer::kDriveSkip;
  WideString driveFolder;
  std::vector<WideString> drivesAsked;
  std::vector<WideString> driveFiles;

  int AskConflict(const TRestoreConflict& question) override {
    conflicts.push_back(question);
    if (conflictAnswers.empty()) return 0;
    const size_t i = std::min(conflicts.size() - 1, conflictAnswers.size() - 1);
    return conflictAnswers[i];
  }
  int AskMissingDrive(WideString& path, const std::vector<WideString>& files, int64_t) override {
    drivesAsked.push_back(path);
    driveFiles = files;
    if (driveAnswer == restore_answer::kDriveOk) path = driveFolder;
    return driveAnswer;
  }
};

// The session of this process needs the restore side installed before it exists.
struct TInstallContents {
  TInstallContents() { InstallServerLibraries(); }
};

struct TStoredFile {
  TStoredFile(std::string l, std::string c, TDateTime m,
              uint32_t a = platform::kFileAttributeArchive, WideString s = {})
      : local(std::move(l)), content(std::move(c)), modified(m), attributes(a), serverPath(std::move(s)) {}
  std::string local;    // where it was backed up from
  std::string content;
  TDateTime modified = 0;
  uint32_t attributes = platform::kFileAttributeArchive;
  WideString serverPath;  // default: the CUSTOM path of `local`
};

class RestoreJob : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
    WriteText(THive::CurrentUser, kAppKey, regname::kApiGlobalUrl, service.BaseUrl());
    ASSERT_TRUE(service.CreateAccount(kLogin, WideToUtf8(kPassword)));
    auto login = MakeThread<TLoginThread>(session, true, true, false, false, kPassword,
                                          Utf8ToWide(kLogin), nullptr);
    Wait(login);
    ASSERT_EQ(login->Status(), "OK");
    auto sets = session.RequestBackupSets("", false, false, false, false);
    ASSERT_EQ(Status(Wait(sets)), "OK");
    source = bwtest::MakeTempDir("orig");
  }

  // Counts the snapshots the job reports and keeps the last one.
  struct TCounting : TJobObserver {
    void JobProgress(const TJobProgress& progress) override {
      ++calls;
      last = progress;
    }
    int calls = 0;
    TJobProgress last;
  };

  // The job's options: this fixture's host, short pauses before repeated downloads.
  TRestoreOptions Options(TRestoreOverrides overrides, TJobObserver* observer = nullptr) {
    TRestoreOptions options;
    options.Host = host;
    options.Observer = observer;
    options.Overrides = std::move(overrides);
    options.RetryPauseStepMs = 10;
    options.BackUpFileAgain = backUpAgain;
    options.Files = fileEnv;
    return options;
  }

  template <class T>
  T& Wait(TThreadPtr<T>& call) {
    EXPECT_TRUE(call);
    EXPECT_TRUE(bwtest::WaitUntil(
        [&] {
          PumpOrSleep(std::chrono::milliseconds(10));
          return call->IsFinished();
        },
        std::chrono::seconds(60)));
    return *call;
  }
  static std::string Status(TBWServerAPIThread& call) { return WideToUtf8(call.Status()); }

  // Every folder above a server path, once per job.
  void EnsureFolders(const WideString& serverPath) {
    size_t at = serverPath.find(u":\\");
    at = at == WideString::npos ? serverPath.find(u':') : at;
    WideString folder = serverPath.substr(0, at + 1);
    std::vector<WideString> chain{folder};
    for (size_t i = at + 2; i < serverPath.size(); ++i) {
      if (serverPath[i] == u'\\') chain.push_back(serverPath.substr(0, i));
    }
    for (const WideString& path : chain) {
      if (!folders.insert(path).second) continue;
      auto dir = session.RequestDirRecord("", true, 0x80010, Stamp(1, 8), path, false);
      ASSERT_EQ(Status(Wait(dir)), "OK") << WideToUtf8(path);
    }
  }

  // Backs the files up, then loads the listing; every file of the set is selected for restore.
  void BackUp(std::vector<TStoredFile>& files) {
    auto begin = session.RequestBeginBackupJob("", false);
    ASSERT_EQ(Status(Wait(begin)), "OK");
    for (TStoredFile& file : files) {
      if (file.serverPath.empty()) file.serverPath = ToServerPath("CUSTOM", Utf8ToWide(file.local));
      EnsureFolders(file.serverPath);
      const std::string staged = bwtest::MakeTempDir("stage") + "/f";
      WriteAll(staged, file.content);
      TFileStream stream(staged, TFileStream::TMode::Read);
      auto upload = RequestUpload(session, "", stream, false, nullptr, file.attributes, file.modified,
                                  file.modified, MD5Text(file.content),
                                  static_cast<int64_t>(file.content.size()), file.serverPath);
      ASSERT_EQ(Status(Wait(upload)), "OK") << WideToUtf8(file.serverPath);
    }
    auto end = session.RequestEndBackupJob("", 0, false);
    ASSERT_EQ(Status(Wait(end)), "OK");
    session.SetContentsLoaded(false);
    auto listing = session.RequestBackupContents("", u"", false, false);
    ASSERT_EQ(Status(Wait(listing)), "OK");
    SelectAll();
  }

  void SelectAll() {
    TServerLibraries& set = Set();
    for (int i = 0; i < set.Count(); ++i) set.Item(i).State = TSelectionState::All;
    set.RecountAll();
  }

  TServerLibraries& Set() { return *ServerLibrariesOf(session); }

  // Runs a whole restore job and waits for its completion callback.
  TThreadPtr<TBWRestoreThread> Restore(TRestoreOverrides overrides) {
    bool done = false;
    TCounting progress;
    auto job = MakeThread<TBWRestoreThread>(session, Set(), [&](TBWThread&) { done = true; },
                                            Options(std::move(overrides), &progress));
    EXPECT_TRUE(bwtest::WaitUntil(
        [&] {
          PumpOrSleep(std::chrono::milliseconds(10));
          return done;
        },
        std::chrono::seconds(90)));
    EXPECT_GT(progress.calls, 0);
    // The last snapshot is the job's final state.
    const TJobProgress final = job->Progress();
    EXPECT_EQ(progress.last.FilesDone, final.FilesDone);
    EXPECT_EQ(progress.last.WorkDone, final.WorkDone);
    return job;
  }

  static TRestoreOverrides Rules(uint8_t conflict, uint8_t dest = restore_dest::kOriginal,
                                 const std::string& folder = "") {
    TRestoreOverrides o;
    o.Conflict = conflict;
    o.Dest = dest;
    o.DestPath = Utf8ToWide(folder);
    return o;
  }

  static std::set<std::string> FilesUnder(const std::string& root) {
    std::set<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root))
      if (entry.is_regular_file()) out.insert(entry.path().string().substr(root.size()));
    return out;
  }

  std::string ErrorsText(const TBWRestoreThread& job) {
    std::string text;
    for (const auto& [key, error] : job.Errors())
      text += WideToUtf8(key) + ": " + WideToUtf8(error.Message) + "\n";
    return text;
  }

  TScopedHeadlessDispatcher dispatcher;
  bwtest::TServiceFixture service{{"--quiet"}};
  TInstallContents installContents;
  TBWServer session;
  TScriptedFrontEnd frontEnd;
  TJobHost* host = &frontEnd;
  TFileBackupAgain backUpAgain;
  platform::TFileEnv* fileEnv = nullptr;
  std::set<WideString> folders;
  std::string source;
};

TEST_F(RestoreJob, RestoresToTheOriginalPlaceWithDatesAndReadOnlyThenLeavesUnchangedFilesAlone) {
  std::vector<TStoredFile> files{
      {source + "/docs/report.txt", "quarterly numbers", Stamp(3, 9), platform::kFileAttributeArchive | platform::kFileAttributeReadOnly},
      {source + "/docs/deep/er/big.bin", Pattern(700000, 1), Stamp(4, 10)},
      {source + "/empty file %?.txt", "", Stamp(5, 11)},
      {source + "/caf\xC3\xA9 folder/n\xC3\xBCmber.txt", "unicode", Stamp(6, 12)},
  };
  BackUp(files);
  fs::remove_all(source + "/docs");
  fs::remove(source + "/empty file %?.txt");
  fs::remove_all(source + "/caf\xC3\xA9 folder");

  auto job = Restore(Rules(restore_rule::kAsk));
  EXPECT_FALSE(job->HasErrors()) << ErrorsText(*job);
  EXPECT_EQ(job->ProcessedFiles(), 4);
  EXPECT_EQ(job->RemainingFiles(), 0);
  EXPECT_EQ(job->RemainingBytes(), 0);
  EXPECT_EQ(job->Position(), job->Total());
  // What became of each file: {done, restored, unchanged, skipped, failed}.
  auto outcome = [](const TJobProgress& p) {
    return std::vector<int32_t>{p.FilesDone, p.Restored, p.Unchanged, p.Skipped, p.Failed};
  };
  EXPECT_EQ(outcome(job->Progress()), (std::vector<int32_t>{4, 4, 0, 0, 0}));
  for (const TStoredFile& file : files) {
    EXPECT_EQ(ReadAll(file.local), file.content) << file.local;
    EXPECT_EQ(FormatStamp(ModifiedOf(file.local)), FormatStamp(file.modified)) << file.local;
    EXPECT_EQ(IsReadOnly(file.local), (file.attributes & platform::kFileAttributeReadOnly) != 0);
  }
  // The re-created folders carry the stored folder date.
  EXPECT_EQ(FormatStamp(ModifiedOf(source + "/docs/deep/er")), FormatStamp(Stamp(1, 8)));
  EXPECT_TRUE(frontEnd.conflicts.empty());

  // Present and unchanged: nothing is fetched again. A changed date alone brings the file back
  // (under the rule "ask" that is a conflict like any other: the file is there).
  platform::SetFileTimes(files[1].local, FileTimeOf(Stamp(20, 20)));
  auto again = Restore(Rules(restore_rule::kOverwrite));
  EXPECT_FALSE(again->HasErrors()) << ErrorsText(*again);
  EXPECT_EQ(again->Downloads(), 1);
  EXPECT_EQ(outcome(again->Progress()), (std::vector<int32_t>{4, 1, 3, 0, 0}));
  EXPECT_EQ(FormatStamp(ModifiedOf(files[1].local)), FormatStamp(files[1].modified));
  EXPECT_EQ(ReadAll(files[1].local), files[1].content);
  auto unchanged = Restore(Rules(restore_rule::kAsk));
  EXPECT_EQ(unchanged->Downloads(), 0);
  EXPECT_EQ(unchanged->Position(), unchanged->Total());
  EXPECT_EQ(outcome(unchanged->Progress()), (std::vector<int32_t>{4, 0, 4, 0, 0}));
  EXPECT_TRUE(frontEnd.conflicts.empty());
}

// The pause holds the job on its own thread: nothing is fetched while it lasts, the snapshot
// says so, and after the resume the job goes on as if nothing had happened. A job stopped
// while paused ends at once.
TEST_F(RestoreJob, PauseHoldsTheJobUntilResumedOrStopped) {
  std::vector<TStoredFile> files{{source + "/p/one.txt", "one", Stamp(3, 9)},
                                 {source + "/p/two.txt", "two", Stamp(3, 9)}};
  BackUp(files);
  for (const bool resume : {true, false}) {
    fs::remove_all(source + "/p");
    bool done = false;
    TCounting progress;
    TThreadPtr<TBWRestoreThread> job(new TBWRestoreThread(
        session, Set(), [&](TBWThread&) { done = true; },
        Options(Rules(restore_rule::kOverwrite), &progress)));
    job->SetPaused(true);
    job->Start();
    ASSERT_TRUE(bwtest::WaitUntil([&] {
      PumpOrSleep(std::chrono::milliseconds(10));
      return progress.last.Paused;
    }));
    EXPECT_EQ(job->Downloads(), 0);
    EXPECT_FALSE(done);
    if (resume) {
      job->SetPaused(false);
    } else {
      job->Cancel();
    }
    ASSERT_TRUE(bwtest::WaitUntil([&] {
      PumpOrSleep(std::chrono::milliseconds(10));
      return done;
    }, std::chrono::seconds(60)));
    EXPECT_EQ(progress.last.Paused, !resume);  // a stopped job ends in its pause
    EXPECT_EQ(fs::exists(files[0].local), resume);
    EXPECT_EQ(job->Progress().Restored, resume ? 2 : 0);
  }
}

// The disk fills up during a download, or the destination folder stops taking files half-way:
// the file is reported with the system's reason, nothing half-written stands in its place or
// stays in the temporary folder, and the job goes on with the other files.
// A hidden restore whose temporary folder someone else made or could change: nothing is
// downloaded or restored, the job says why, the tray hears of a failed restore, and the program
// stays for the message (a hidden restore that succeeds ends it).
TEST_F(RestoreJob, APlantedTemporaryFolderStopsTheJobAndItsFailureIsShown) {
  std::vector<TStoredFile> files{{source + "/a.txt", "alpha", Stamp(3, 9)}};
  BackUp(files);
  fs::remove(files[0].local);
  struct THidden : TScriptedFrontEnd {
    bool MainWindowHiddenOrMinimised() override { return true; }
    bool MainWindowHidden() override { return true; }
    void EndProgram() override { ended = true; }
    void JobNotice(const std::string& message) override { notices.push_back(message); }
    bool ended = false;
    std::vector<std::string> notices;
  } hidden;
  const std::string temp = fs::canonical(bwtest::MakeTempDir("temp")).string();
  const std::string victim = bwtest::MakeTempDir("victim");
  ASSERT_EQ(symlink(victim.c_str(), (temp + "/BW").c_str()), 0);
  struct TRestoreFolders {
    ~TRestoreFolders() { InitSpecialFolders(); }
  } restoreFolders;
  bwtest::ScopedEnv tmpdir("TMPDIR", temp.c_str());
  host = &hidden;
  auto job = Restore(Rules(restore_rule::kOverwrite));
  host = &frontEnd;
  const std::string error = WideToUtf8(job->ErrorText());
  EXPECT_EQ(error.rfind("The temporary folder " + temp + "/BW is not safe to use (a symbolic link).", 0), 0u) << error;
  EXPECT_FALSE(job->HasErrors()) << ErrorsText(*job);
  EXPECT_EQ(job->Downloads(), 0);
  EXPECT_FALSE(fs::exists(files[0].local));
  EXPECT_FALSE(hidden.ended);
  EXPECT_EQ(hidden.notices, std::vector<std::string>{kMsgRestoreEndedWithErrors});
  EXPECT_TRUE(fs::is_empty(victim));
}

TEST_F(RestoreJob, LocalDiskFaultsFailTheFileCleanlyAndTheJobGoesOn) {
  std::vector<TStoredFile> files{{source + "/d/big.bin", Pattern(300000, 3), Stamp(3, 9)},
                                 {source + "/d/small.txt", "small", Stamp(3, 9)}};
  BackUp(files);
  struct TCase {
    const char* name;
    bwtest::TFileFault fault;
    int error;
    std::vector<bool> restored;  // per file
  };
  const TCase cases[] = {
      {"disk full", {bwtest::TFaultKind::FailWrite, "/BWR", 100000, ENOSPC, 0, "", 1}, ENOSPC, {false, true}},
      {"folder locked", {bwtest::TFaultKind::Revoke, "/BWR", 1, 0, 0, source + "/d/", 1}, EACCES,
       {false, false}},
  };
  const std::string temp = WideToUtf8(ProgramTempFolder());
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const TStoredFile& file : files) fs::remove(file.local);
    bwtest::TFaultFileEnv faulty;
    faulty.Add(c.fault);
    fileEnv = &faulty;
    auto job = Restore(Rules(restore_rule::kOverwrite));
    fileEnv = nullptr;
    EXPECT_GT(faulty.Struck(), 0);
    const auto errors = job->Errors();
    int failed = 0;
    for (size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(fs::exists(files[i].local), c.restored[i]) << files[i].local;
      if (c.restored[i]) {
        EXPECT_EQ(ReadAll(files[i].local), files[i].content);
        continue;
      }
      ++failed;
      const auto error = errors.find(Utf8ToWide(files[i].local));
      ASSERT_NE(error, errors.end()) << ErrorsText(*job);
      EXPECT_NE(WideToUtf8(error->second.Message).find(std::strerror(c.error)), std::string::npos)
          << WideToUtf8(error->second.Message);
    }
    const TJobProgress progress = job->Progress();
    EXPECT_EQ(progress.Failed, failed);
    EXPECT_EQ(progress.Restored, static_cast<int32_t>(files.size()) - failed);
    EXPECT_EQ(progress.Downloads, 2);  // a full disk is not fetched again
    EXPECT_TRUE(fs::is_empty(temp)) << *fs::directory_iterator(temp);
  }
}

TEST_F(RestoreJob, RestoresIntoAFolderWithAndWithoutStructure) {
  std::vector<TStoredFile> files{
      {source + "/a/same.txt", "first", Stamp(3, 9)},
      {source + "/b/same.txt", "second", Stamp(4, 9)},
      {source + "/b/c/other.txt", "third", Stamp(5, 9)},
  };
  BackUp(files);

  const std::string structured = bwtest::MakeTempDir("structured");
  auto job = Restore(Rules(restore_rule::kKeepBoth, restore_dest::kFolderWithStructure, structured));
  EXPECT_FALSE(job->HasErrors()) << ErrorsText(*job);
  for (const TStoredFile& file : files) EXPECT_EQ(ReadAll(structured + file.local), file.content);
  // The folders below the restore folder take the dates of the folders they stand for.
  EXPECT_EQ(FormatStamp(ModifiedOf(structured + source + "/b/c")), FormatStamp(Stamp(1, 8)));

  // Without structure the two same.txt meet at one name: the rule keeps both. The options come
  // from the stored settings this time.
  const std::string flat = bwtest::MakeTempDir("flat");
  ASSERT_TRUE(WriteNumber(THive::CurrentUser, kAppKey, regname::kRestoreConflict, restore_rule::kKeepBoth));
  ASSERT_TRUE(WriteNumber(THive::CurrentUser, kAppKey, regname::kRestoreDest, restore_dest::kFolderFlat));
  ASSERT_TRUE(WriteUtf8Text(THive::CurrentUser, kAppKey, regname::kRestoreDestPath, Utf8ToWide(flat)));
  auto flatJob = Restore({});
  EXPECT_FALSE(flatJob->HasErrors()) << ErrorsText(*flatJob);
  EXPECT_EQ(FilesUnder(flat), (std::set<std::string>{"/same.txt", "/same(0).txt", "/other.txt"}));
  EXPECT_EQ(ReadAll(flat + "/same.txt") + ReadAll(flat + "/same(0).txt"), "firstsecond");
}

TEST_F(RestoreJob, ConflictRules) {
  std::vector<TStoredFile> files{
      {source + "/c/one.txt", "stored one", Stamp(3, 9)},
      {source + "/c/two.txt", "stored two", Stamp(4, 9)},
      {source + "/c/three.txt", "stored three", Stamp(5, 9)},
  };
  BackUp(files);
  auto putLocal = [&] {
    fs::remove_all(source + "/c");
    for (const TStoredFile& file : files) WriteAll(file.local, "local " + file.content);
  };

  struct TCase {
    const char* name;
    uint8_t rule;
    std::vector<int> answers;
    std::set<std::string> expected;  // files in the folder afterwards
    bool restoredInPlace;
    size_t questions;
    uint8_t ruleAfter;
  } cases[] = {
      {"overwrite", restore_rule::kOverwrite, {}, {"/one.txt", "/two.txt", "/three.txt"}, true, 0,
       restore_rule::kOverwrite},
      {"rename", restore_rule::kKeepBoth, {},
       {"/one.txt", "/two.txt", "/three.txt", "/one(0).txt", "/two(0).txt", "/three(0).txt"}, false, 0,
       restore_rule::kKeepBoth},
      {"skip", restore_rule::kSkip, {}, {"/one.txt", "/two.txt", "/three.txt"}, false, 0,
       restore_rule::kSkip},
      // Asked once, "skip all" answers the rest of this job without a question.
      {"ask, skip all", restore_rule::kAsk, {restore_answer::kSkipAll},
       {"/one.txt", "/two.txt", "/three.txt"}, false, 1, restore_rule::kSkip},
      {"ask, replace each", restore_rule::kAsk, {restore_answer::kReplace},
       {"/one.txt", "/two.txt", "/three.txt"}, true, 3, restore_rule::kAsk},
      {"ask, keep both for all", restore_rule::kAsk, {restore_answer::kKeepBothAll},
       {"/one.txt", "/two.txt", "/three.txt", "/one(0).txt", "/two(0).txt", "/three(0).txt"}, false, 1,
       restore_rule::kKeepBoth},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    putLocal();
    frontEnd.conflicts.clear();
    frontEnd.conflictAnswers = c.answers;
    auto job = Restore(Rules(c.rule));
    EXPECT_FALSE(job->HasErrors()) << ErrorsText(*job);
    EXPECT_EQ(FilesUnder(source + "/c"), c.expected);
    EXPECT_EQ(frontEnd.conflicts.size(), c.questions);
    EXPECT_EQ(job->ConflictRule(), c.ruleAfter);
    EXPECT_EQ(job->ProcessedFiles(), 3);
    for (const TStoredFile& file : files) {
      const std::string renamed = source + "/c/" + fs::path(file.local).stem().string() + "(0).txt";
      EXPECT_EQ(ReadAll(file.local), c.restoredInPlace ? file.content : "local " + file.content);
      if (c.expected.size() == 6) {
        EXPECT_EQ(ReadAll(renamed), file.content);
      }
    }
  }
  // The question carries both sides and the name "keep both" would give.
  ASSERT_FALSE(frontEnd.conflicts.empty());
  const TRestoreConflict& asked = frontEnd.conflicts.front();
  EXPECT_EQ(asked.ExistingSize, static_cast<int64_t>(std::string("local stored one").size()));
  EXPECT_EQ(asked.RestoredSize, static_cast<int64_t>(std::string("stored one").size()));
  EXPECT_EQ(FormatStamp(asked.RestoredDate), FormatStamp(Stamp(3, 9)));
  EXPECT_EQ(WideToUtf8(asked.NewName), source + "/c/one(0).txt");

  // A second rename finds the next free number.
  putLocal();
  WriteAll(source + "/c/one(0).txt", "older copy");
  auto renamed = Restore(Rules(restore_rule::kKeepBoth));
  EXPECT_EQ(ReadAll(source + "/c/one(1).txt"), "stored one");
  EXPECT_EQ(ReadAll(source + "/c/one(0).txt"), "older copy");

  // Cancelling the question stops the whole job there.
  putLocal();
  frontEnd.conflicts.clear();
  frontEnd.conflictAnswers = {restore_answer::kCancel};
  auto cancelled = Restore(Rules(restore_rule::kAsk));
  EXPECT_TRUE(cancelled->Cancelled());
  EXPECT_EQ(frontEnd.conflicts.size(), 1u);
  EXPECT_EQ(FilesUnder(source + "/c").size(), 3u);
  for (const TStoredFile& file : files) EXPECT_EQ(ReadAll(file.local), "local " + file.content);
}

TEST_F(RestoreJob, CorruptedDownloadIsFetchedAgainThenReportedWithoutTouchingTheLocalFile) {
  std::vector<TStoredFile> files{{source + "/k/data.bin", Pattern(200000, 3), Stamp(3, 9)}};
  BackUp(files);

  // The service spoils the first copy: it is fetched again and the good one is placed.
  fs::remove_all(source + "/k");
  ASSERT_TRUE(service.SetFault("corrupt-download", 1));
  auto healed = Restore(Rules(restore_rule::kOverwrite));
  EXPECT_FALSE(healed->HasErrors()) << ErrorsText(*healed);
  EXPECT_EQ(healed->Downloads(), 2);
  EXPECT_EQ(ReadAll(files[0].local), files[0].content);

  // Every copy disagrees with the stored digest: three tries, then the last status is
  // reported and the local file is left exactly as it was.
  WriteAll(files[0].local, "a local version that must survive");
  TRemoteFileDetails* record = Set().FindFile(files[0].serverPath);
  ASSERT_NE(record, nullptr);
  record->SetDigest(MD5Text("something else"));
  auto failed = Restore(Rules(restore_rule::kOverwrite));
  EXPECT_EQ(failed->Downloads(), 3);
  const auto errors = failed->Errors();
  ASSERT_EQ(errors.size(), 1u) << ErrorsText(*failed);
  EXPECT_EQ(WideToUtf8(errors.begin()->first), files[0].local);
  EXPECT_EQ(WideToUtf8(errors.begin()->second.Message),
            "An error occurred while communication with the server. (200)");
  EXPECT_EQ(ReadAll(files[0].local), "a local version that must survive");
  // No temporary download is left behind.
  EXPECT_TRUE(fs::is_empty(WideToUtf8(ProgramTempFolder())));
}

TEST_F(RestoreJob, ForeignDriveIsAskedForAndHostilePathsAreRefused) {
  // A file backed up from drive E: of another computer, and one from this machine.
  std::vector<TStoredFile> files{
      {"", "from another computer", Stamp(3, 9), platform::kFileAttributeArchive, u"CUSTOM[E]:\\x\\y.txt"},
      {"", "second on E", Stamp(3, 9), platform::kFileAttributeArchive, u"CUSTOM[E]:\\z.txt"},
      {source + "/ok.txt", "fine", Stamp(4, 9)},
  };
  BackUp(files);
  // A record whose stored path climbs out of its root, as a hostile listing could hold it.
  TServerLibraries& set = Set();
  auto hostile = std::make_unique<TRemoteFileDetails>();
  hostile->SetServerPath(u"CUSTOM[tmp]:\\..\\..\\etc\\evil.txt", nullptr);
  hostile->SetDigest(MD5Text("x"));
  hostile->Size = 1;
  TRemoteFileDetails* added = set.AddFile(std::move(hostile));
  ASSERT_NE(added, nullptr);
  SelectAll();

  const std::string elsewhere = bwtest::MakeTempDir("drive");
  frontEnd.driveAnswer = restore_answer::kDriveOk;
  frontEnd.driveFolder = Utf8ToWide(elsewhere + "/");
  auto job = Restore(Rules(restore_rule::kOverwrite));
  // The missing root is asked about once, with both of its files; the answer serves them all.
  ASSERT_EQ(frontEnd.drivesAsked.size(), 1u);
  EXPECT_EQ(WideToUtf8(frontEnd.drivesAsked[0]), "/E");
  EXPECT_EQ(frontEnd.driveFiles.size(), 2u);
  EXPECT_EQ(ReadAll(elsewhere + "/x/y.txt"), "from another computer");
  EXPECT_EQ(ReadAll(elsewhere + "/z.txt"), "second on E");
  EXPECT_EQ(ReadAll(source + "/ok.txt"), "fine");
  // The hostile record is refused and recorded; nothing was fetched for it.
  const auto errors = job->Errors();
  ASSERT_EQ(errors.size(), 1u) << ErrorsText(*job);
  EXPECT_EQ(WideToUtf8(errors.begin()->second.Message), WideToUtf8(RestoreText(rsttext::kErrorUnsafePath)));
  EXPECT_EQ(job->Downloads(), 3);
  EXPECT_EQ(job->ProcessedFiles(), 4);

  // Skipping the drive leaves its files out without an error; nothing is created at the top.
  frontEnd.drivesAsked.clear();
  frontEnd.driveAnswer = restore_answer::kDriveSkip;
  auto skipped = Restore(Rules(restore_rule::kOverwrite));
  EXPECT_EQ(frontEnd.drivesAsked.size(), 2u);  // asked again for the next file on that root
  EXPECT_EQ(skipped->Errors().size(), 1u);     // only the hostile record
  EXPECT_FALSE(fs::exists("/E"));

  // Nobody to ask: the files of the missing root are recorded, not written anywhere.
  host = nullptr;
  auto unanswered = Restore(Rules(restore_rule::kOverwrite));
  EXPECT_EQ(unanswered->Errors().size(), 3u) << ErrorsText(*unanswered);
  EXPECT_FALSE(fs::exists("/E"));
}

TEST_F(RestoreJob, OneRestoreAtATime) {
  std::vector<TStoredFile> files{{source + "/m/waits.txt", "waited", Stamp(3, 9)}};
  BackUp(files);
  fs::remove_all(source + "/m");

  // Another restore holds "BW.Restore": the job waits, reporting progress, and restores once
  // the mutex is free.
  auto holder = std::make_unique<TGlobalMutex>(kMutexRestore);
  ASSERT_TRUE(holder->Wait(0));
  bool done = false;
  TCounting progress;
  auto job = MakeThread<TBWRestoreThread>(session, Set(), [&](TBWThread&) { done = true; },
                                          Options(Rules(restore_rule::kOverwrite), &progress));
  ASSERT_TRUE(bwtest::WaitUntil([&] {
    PumpOrSleep(std::chrono::milliseconds(10));
    return progress.calls >= 3;
  }));
  EXPECT_FALSE(fs::exists(files[0].local));
  EXPECT_FALSE(done);
  holder->Release();
  ASSERT_TRUE(bwtest::WaitUntil([&] {
    PumpOrSleep(std::chrono::milliseconds(10));
    return done;
  }, std::chrono::seconds(60)));
  EXPECT_EQ(ReadAll(files[0].local), "waited");

  // Stopped while it waits: nothing is restored.
  fs::remove_all(source + "/m");
  ASSERT_TRUE(holder->Wait(0));
  done = false;
  auto stopped = MakeThread<TBWRestoreThread>(session, Set(), [&](TBWThread&) { done = true; },
                                              Options(Rules(restore_rule::kOverwrite)));
  stopped->Cancel();
  ASSERT_TRUE(bwtest::WaitUntil([&] {
    PumpOrSleep(std::chrono::milliseconds(10));
    return done;
  }));
  EXPECT_TRUE(stopped->Cancelled());
  EXPECT_EQ(stopped->ProcessedFiles(), 0);
  EXPECT_FALSE(fs::exists(files[0].local));

  // Abandoned by its owner: it ends without running either callback again.
  done = false;
  progress.calls = 0;
  auto abandoned = MakeThread<TBWRestoreThread>(
      session, Set(), [&](TBWThread&) { done = true; },
      Options(Rules(restore_rule::kOverwrite), &progress));
  abandoned->Abandon();
  const int callsAtAbandon = progress.calls;
  ASSERT_TRUE(abandoned->WaitForEnd(std::chrono::seconds(30)));
  EXPECT_FALSE(done);
  EXPECT_EQ(progress.calls, callsAtAbandon);
  EXPECT_FALSE(fs::exists(files[0].local));

  auto simple = MakeThread<TBWSimpleRstThr>(session, Utf8ToWide(files[0].local), Set(), u"CUSTOM");
  simple->Terminate();
  ASSERT_TRUE(simple->WaitForEnd(std::chrono::seconds(30)));
  EXPECT_FALSE(simple->Restored());
  EXPECT_FALSE(fs::exists(files[0].local));
}

// Cancel, and the one-file restore's terminate request, stop a download that is under way: the
// job does not wait for the file (a huge one, or a service that went quiet) to finish, does not
// fetch it again, records no error and leaves neither the file nor its partial download behind.
TEST_F(RestoreJob, StopEndsADownloadThatHasBegun) {
  std::vector<TStoredFile> files{{source + "/big/huge.bin", Pattern(1000, 5), Stamp(3, 9)}};
  BackUp(files);
  fs::remove_all(source + "/big");
  // The stored bytes now come from a server that sends some and then holds the line; left
  // alone, each attempt would wait for the HTTP helper's one-minute stall limit.
  bwtest::THttpTestServer quiet;
  bwtest::THttpTestResponse answer;
  answer.Body = Pattern(4 * 1024 * 1024, 5);
  answer.StallAfter = 65536;
  quiet.SetResponse(answer);
  session.SetApiBase(quiet.Url("/"));
  const std::string temp = WideToUtf8(ProgramTempFolder());
  auto partialBytes = [&temp] {
    int64_t total = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(temp, ec))
      if (entry.is_regular_file(ec)) total += static_cast<int64_t>(entry.file_size(ec));
    return total;
  };

  bool done = false;
  auto job = MakeThread<TBWRestoreThread>(session, Set(), [&](TBWThread&) { done = true; },
                                          Options(Rules(restore_rule::kOverwrite)));
  ASSERT_TRUE(bwtest::WaitUntil(
      [&] {
        PumpOrSleep(std::chrono::milliseconds(10));
        return job->Position() > 0;
      },
      std::chrono::seconds(30)));
  job->Cancel();
  // Generous, yet far below the stall limit that would otherwise end the transfer.
  EXPECT_TRUE(bwtest::WaitUntil(
      [&] {
        PumpOrSleep(std::chrono::milliseconds(10));
        return done;
      },
      std::chrono::seconds(20)));
  EXPECT_TRUE(job->Cancelled());
  EXPECT_FALSE(job->HasErrors()) << ErrorsText(*job);
  EXPECT_EQ(job->Downloads(), 1);
  EXPECT_EQ(quiet.RequestCount(), 1u);
  EXPECT_FALSE(fs::exists(files[0].local));
  EXPECT_TRUE(fs::is_empty(temp));

  auto simple = MakeThread<TBWSimpleRstThr>(session, Utf8ToWide(files[0].local), Set(), u"CUSTOM");
  ASSERT_TRUE(bwtest::WaitUntil([&] { return partialBytes() > 0; }, std::chrono::seconds(30)));
  simple->Terminate();
  EXPECT_TRUE(simple->WaitForEnd(std::chrono::seconds(20)));
  EXPECT_FALSE(simple->Restored());
  EXPECT_EQ(quiet.RequestCount(), 2u);
  EXPECT_FALSE(fs::exists(files[0].local));
  EXPECT_TRUE(fs::is_empty(temp));
}

TEST_F(RestoreJob, SimpleRestorePutsOneFileBackReadOnlyWithItsDate) {
  std::vector<TStoredFile> files{
      {source + "/p/map.bwdat", "plug-in map", Stamp(7, 7), platform::kFileAttributeArchive | platform::kFileAttributeReadOnly},
      {source + "/p/other.txt", "other", Stamp(7, 8)},
  };
  BackUp(files);
  fs::remove_all(source + "/p");
  const WideString library = u"CUSTOM";

  auto missing = MakeThread<TBWSimpleRstThr>(session, Utf8ToWide(source + "/p/none"), Set(), library);
  ASSERT_TRUE(missing->WaitForEnd(std::chrono::seconds(30)));
  EXPECT_FALSE(missing->Restored());

  auto one = MakeThread<TBWSimpleRstThr>(session, Utf8ToWide(files[0].local), Set(), library);
  ASSERT_TRUE(one->WaitForEnd(std::chrono::seconds(30)));
  EXPECT_TRUE(one->Restored());
  EXPECT_EQ(ReadAll(files[0].local), "plug-in map");
  EXPECT_TRUE(IsReadOnly(files[0].local));
  EXPECT_EQ(FormatStamp(ModifiedOf(files[0].local)), FormatStamp(files[0].modified));
  EXPECT_FALSE(fs::exists(files[1].local));

  // A digest that never matches: three tries, then nothing is left.
  Set().FindFile(files[1].serverPath)->SetDigest(MD5Text("not the stored content"));
  auto bad = MakeThread<TBWSimpleRstThr>(session, Utf8ToWide(files[1].local), Set(), library);
  ASSERT_TRUE(bad->WaitForEnd(std::chrono::seconds(30)));
  EXPECT_FALSE(bad->Restored());
  EXPECT_FALSE(fs::exists(files[1].local));
  EXPECT_TRUE(fs::is_empty(WideToUtf8(ProgramTempFolder())));
}

}  // namespace

// ---- a plug-in library ---------------------------------------------------------------------

namespace {

// The test plug-in is loaded before the session (and its restore side) exist, as at start-up.
class RestorePluginJob : public RestoreJob {
 protected:
  static void SetUpTestSuite() {
    script = std::make_unique<plugintest::TPluginScript>();
    system = std::make_unique<TPluginSystem>();
    system->LoadPlugins(plugintest::PluginsFolderWith({"testplugin"}));
    SetPluginSystem(system.get());
  }
  static void TearDownTestSuite() {
    SetPluginSystem(nullptr);
    system.reset();
    script.reset();
  }
  static std::unique_ptr<plugintest::TPluginScript> script;
  static std::unique_ptr<TPluginSystem> system;
};
std::unique_ptr<plugintest::TPluginScript> RestorePluginJob::script;
std::unique_ptr<TPluginSystem> RestorePluginJob::system;

TEST_F(RestorePluginJob, PluginItemsAreRestoredThenHandedToThePlugin) {
  ASSERT_EQ(system->Count(), 1);
  std::vector<std::pair<std::string, WideString>> backedUpAgain;
  backUpAgain = [&](const std::string& libraryId, const WideString& path) {
    backedUpAgain.emplace_back(libraryId, path);
  };
  const std::string folder = source + "/t";
  std::vector<TStoredFile> files{
      {folder + "/a.jpg", "picture a", Stamp(3, 9)},
      {folder + "/b.jpg", "picture b", Stamp(3, 10)},
      {folder + "/ids.bwdat", "photo id map", Stamp(3, 11)},
  };
  for (TStoredFile& file : files) file.serverPath = ToServerPath("TEST", Utf8ToWide(file.local));
  BackUp(files);
  ASSERT_NE(Set().FindById("TEST"), nullptr);
  ASSERT_EQ(Set().FindById("TEST")->Items.SelectedCount, 3);

  // The map file is on disk and newer than the stored one; b.jpg goes where the plug-in says.
  fs::remove_all(folder);
  WriteAll(folder + "/ids.bwdat", "local map");
  const std::string pictures = bwtest::MakeTempDir("pictures");
  script->Set("restoreinfo=" + files[1].local + ";0;" + pictures + "/b.jpg\n"
              "restore=0;1/4,4/4\n"
              "restore=0;2/2\n"
              "UnInit.path=" + folder + "/ids.bwdat\n");
  script->Log();
  auto job = Restore(Rules(restore_rule::kAsk));
  EXPECT_FALSE(job->HasErrors()) << ErrorsText(*job);

  EXPECT_EQ(ReadAll(folder + "/ids.bwdat"), "local map");
  EXPECT_EQ(ReadAll(folder + "/a.jpg"), "picture a");
  EXPECT_EQ(ReadAll(pictures + "/b.jpg"), "picture b");
  EXPECT_FALSE(fs::exists(folder + "/b.jpg"));

  std::vector<std::string> calls;
  for (const std::string& line : script->Log())
    if (line.rfind("progress", 0) != 0) calls.push_back(line);
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "Init mode=2 parent=null buffer=empty",
                       "CallFunction SHOW_PRERESTORESETTINGS",
                       "GetRestoreFileInfo " + folder + "/ids.bwdat",
                       "RestoreFirstFile " + folder + "/ids.bwdat progress",
                       "GetRestoreFileInfo " + folder + "/a.jpg",
                       "RestoreNextFile " + folder + "/a.jpg progress",
                       "GetRestoreFileInfo " + folder + "/b.jpg",
                       "RestoreClose",
                       "UnInit mode=2 buffer=yes",
                   }));
  // The plug-in's share of the progress: 50000 units per item, all of them reached.
  EXPECT_EQ(job->PluginUnits(), 3 * TBWRestoreThread::kPluginUnits);
  EXPECT_EQ(job->Position(), job->Total());
  ASSERT_EQ(backedUpAgain.size(), 1u);
  EXPECT_EQ(backedUpAgain[0].first, "TEST");
  EXPECT_EQ(WideToUtf8(backedUpAgain[0].second), folder + "/ids.bwdat");

  // A plug-in that refuses its first file ends its library with one error under the caption.
  script->Set("restore=-1\n");
  auto refused = Restore(Rules(restore_rule::kOverwrite));
  const auto errors = refused->Errors();
  ASSERT_EQ(errors.size(), 1u) << ErrorsText(*refused);
  EXPECT_EQ(errors.begin()->first, Set().FindById("TEST")->Caption());
  EXPECT_EQ(errors.begin()->second.Message, RestoreText(rsttext::kErrorProcessFiles));
}

}  // namespace
