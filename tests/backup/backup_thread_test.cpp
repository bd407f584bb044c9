// The backup job end to end against the reference service: what travels on the first backup,
// that nothing travels on the second, that a touched file only updates its record, the
// service's interruptions, cancelling, counting and the plug-in libraries.

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup/backup_common.h"
#include "backup/backup_thread.h"
#include "core/log.h"
#include "core/registry.h"
#include "core/settings.h"
#include "tests/fakes/fault_file_env.h"
#include "core/named_objects.h"
#include "core/folders.h"
#include "platform/tray_channel.h"
#include "pluginhost/plugin_system.h"
#include "support/http.h"
#include "selection/libraries.h"
#include "tests/backup/backup_test_support.h"
#include "tests/fakes/scoped_retry_policy.h"
#include "tests/fakes/service_relay.h"
#include "tests/fakes/test_files.h"

namespace {

using namespace backuptest;

class BackupJob : public TBackupServiceTest {};

TEST_F(BackupJob, FirstBackupStoresTheTreeSecondSendsNothingTouchedFileOnlyUpdates) {
  const auto files = MakeTree();
  SelectTree();

  auto count = RunBackup(true);
  EXPECT_EQ(count->PendingFileCount(), files.size());
  EXPECT_TRUE(session->JobId().empty());
  EXPECT_FALSE(ValueExists(THive::CurrentUser, kAppKey, regname::kLastBackup));
  EXPECT_FALSE(ValueExists(THive::CurrentUser, kAppKey, regname::kLastFinishedBackup));

  auto first = RunBackup();
  EXPECT_TRUE(first->ErrorText().empty()) << WideToUtf8(first->ErrorText());
  EXPECT_EQ(first->ErrorCount(), 0u);
  EXPECT_EQ(first->EndReason(), 1);
  EXPECT_EQ(first->PendingFileCount(), 0u);
  const int32_t fileCount = static_cast<int32_t>(files.size());
  // The snapshot tells what happened to each file: here every one was uploaded.
  auto outcome = [](const TJobProgress& p) {
    return std::vector<int32_t>{p.FilesDone, p.Uploaded, p.Updated, p.Unchanged, p.Failed};
  };
  EXPECT_EQ(outcome(first->Progress()), (std::vector<int32_t>{fileCount, fileCount, 0, 0, 0}));
  EXPECT_EQ(first->Progress().WorkDone, first->Progress().WorkTotal);
  EXPECT_TRUE(session->JobId().empty());  // ended on the service
  EXPECT_TRUE(ValueExists(THive::CurrentUser, kAppKey, regname::kLastBackup));
  EXPECT_TRUE(ValueExists(THive::CurrentUser, kAppKey, regname::kLastFinishedBackup));
  EXPECT_EQ(LinesStarting(first->LogLines(), "Upload: ").size(), files.size());
  for (const auto& f : files) {
    EXPECT_EQ(Download(ServerPathOf(f.first)), f.second) << f.first;
    const TRemoteFileDetails* record = contents->FindFile(ServerPathOf(f.first));
    ASSERT_NE(record, nullptr) << f.first;
    EXPECT_EQ(std::string(record->Digest()), MD5Text(f.second));
  }
  EXPECT_EQ(Download(ServerPathOf("dir one/.hidden")), "<404>");
  // The selected folder carries the whole-folder letter, the folders below it do not.
  const TFolderDetails* root = contents->FindFolderByPath(ToServerPath(kLibraryCustom, Utf8ToWide(tree)));
  ASSERT_NE(root, nullptr);
  EXPECT_NE(root->Attributes & platform::kFileAttributeWholeFolder, 0u);
  const TFolderDetails* sub = contents->FindFolderByPath(ServerPathOf("dir one/sub %20 ?"));
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->Attributes & platform::kFileAttributeWholeFolder, 0u);
  first.reset();  // the job writes its log whole when it goes
  const std::string log = ReadFile(BackupLogFile());
  EXPECT_NE(log.find("Upload: " + WideToUtf8(ServerPathOf("big.bin")) + " 5.0 MB\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Upload Dir: " + WideToUtf8(ServerPathOf("dir one"))), std::string::npos);
  EXPECT_EQ(log.substr(log.size() - 7), "[END]\r\n");

  // Nothing changed: every file is digested and confirmed, nothing else happens.
  EXPECT_EQ(RunBackup(true)->PendingFileCount(), 0u);
  auto second = RunBackup();
  EXPECT_EQ(second->ErrorCount(), 0u);
  const auto lines = second->LogLines();
  EXPECT_EQ(LinesStarting(lines, "Check: ").size(), files.size());
  EXPECT_EQ(lines.size(), files.size()) << "only Check: lines expected";
  EXPECT_EQ(outcome(second->Progress()), (std::vector<int32_t>{fileCount, 0, 0, fileCount, 0}));

  // A touched file only has its record updated; a file put back the way a restore does (new
  // inode and birth time, same contents and last-write time) is left alone.
  const std::string touched = tree + "/top.txt";
  ShiftModified(touched, 120);
  const std::string restored = tree + "/dir one/sub %20 ?/a?b%c.txt";
  {
    struct stat before {};
    ASSERT_EQ(::stat(restored.c_str(), &before), 0);
    std::filesystem::remove(restored);
    WriteFile(restored, files.at("dir one/sub %20 ?/a?b%c.txt"));
    timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, restored.c_str(), times, 0), 0);
  }
  EXPECT_EQ(RunBackup(true)->PendingFileCount(), 1u);
  auto third = RunBackup();
  EXPECT_EQ(third->ErrorCount(), 0u);
  EXPECT_EQ(LinesStarting(third->LogLines(), "Upload: ").size(), 0u);
  const auto updates = LinesStarting(third->LogLines(), "Update: ");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0], "Update: " + WideToUtf8(ServerPathOf("top.txt")));
  EXPECT_EQ(outcome(third->Progress()), (std::vector<int32_t>{fileCount, 0, 1, fileCount - 1, 0}));
  TLocalFileState state;
  ASSERT_TRUE(ReadLocalFileState(Utf8ToWide(touched), state));
  EXPECT_EQ(FormatStamp(contents->FindFile(ServerPathOf("top.txt"))->Modified),
            FormatStamp(state.Modified));
  EXPECT_EQ(Download(ServerPathOf("top.txt")), "top level");
}

// Counts the looks at each path's state.
class TCountingFileEnv : public bwtest::TFaultFileEnv {
 public:
  bool GetInfo(const std::string& path, platform::TFileInfo& info) override {
    {
      std::lock_guard<std::mutex> hold(lock);
      ++looks[path];
    }
    return TFaultFileEnv::GetInfo(path, info);
  }
  std::mutex lock;
  std::map<std::string, int> looks;
};

// A job looks at a folder once, however many files lie below it; the next job looks again and
// sends what changed meanwhile.
TEST_F(BackupJob, FoldersAreLookedAtOncePerJob) {
  for (const char* name : {"a/b/1.txt", "a/b/2.txt", "a/b/3.txt", "a/4.txt"}) {
    WriteFile(tree + "/" + name, name);
  }
  SelectTree();
  TCountingFileEnv files;
  TBackupOptions options = Fast();
  options.Files = &files;
  auto first = RunBackup(false, options);
  ASSERT_EQ(first->ErrorCount(), 0u);
  EXPECT_EQ(first->Progress().Uploaded, 4);
  for (const std::string& folder : {tree, tree + "/a", tree + "/a/b"}) {
    EXPECT_EQ(files.looks[folder], 1) << folder;
  }
  ASSERT_NE(contents->FindFolderByPath(ServerPathOf("a/b")), nullptr);

  ASSERT_EQ(::chmod((tree + "/a").c_str(), 0555), 0);
  WriteFile(tree + "/a/b/1.txt", "changed");
  WriteFile(tree + "/a/b/2.txt", "changed too");
  auto second = RunBackup(false, options);
  ::chmod((tree + "/a").c_str(), 0755);
  EXPECT_EQ(second->ErrorCount(), 0u);
  EXPECT_EQ(LinesStarting(second->LogLines(), "Update Dir: "),
            std::vector<std::string>{"Update Dir: " + WideToUtf8(ServerPathOf("a"))});
  EXPECT_NE(contents->FindFolderByPath(ServerPathOf("a"))->Attributes & platform::kFileAttributeReadOnly, 0u);
}

// With the digest pause off the check reads the next files ahead on a second thread; it must
// still see every change: contents changed under the same size and last-write time, and a
// touched file.
TEST_F(BackupJob, ReadingAheadWithThePauseOffStillSeesEveryChange) {
  WriteText(THive::CurrentUser, kAppKey, kConfigMd5Pause, "0");
  std::map<std::string, std::string> files;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "f" + std::to_string(i) + ".bin";
    files[name] = Pattern(150000 + 1000 * static_cast<size_t>(i), 20 + i);
    WriteFile(tree + "/" + name, files[name]);
  }
  SelectTree();
  auto first = RunBackup();
  ASSERT_EQ(first->ErrorCount(), 0u);
  ASSERT_EQ(first->Progress().Uploaded, 12);
  // The uploads take the digests read while the file before them travelled, and every stored
  // content is the file's own.
  EXPECT_GT(first->DigestsTakenAhead(), 0);
  for (const auto& f : files) EXPECT_EQ(Download(ServerPathOf(f.first)), f.second) << f.first;

  // The pause on keeps to one thread; off, the second thread reads most files.
  for (const char* pause : {"1", "0"}) {
    SCOPED_TRACE(std::string("pause ") + pause);
    WriteText(THive::CurrentUser, kAppKey, kConfigMd5Pause, pause);
    auto same = RunBackup();
    EXPECT_EQ(same->ErrorCount(), 0u);
    EXPECT_EQ(same->Progress().Unchanged, 12);
    EXPECT_EQ(same->LogLines().size(), 12u) << "only Check: lines expected";
    if (pause[0] == '1') {
      EXPECT_EQ(same->DigestsTakenAhead(), 0);
    } else {
      EXPECT_GT(same->DigestsTakenAhead(), 0);
    }
  }

  // Same size, same last-write time, other bytes: only the digest tells.
  const std::string secret = tree + "/f3.bin";
  {
    struct stat before {};
    ASSERT_EQ(::stat(secret.c_str(), &before), 0);
    files["f3.bin"] = Pattern(files["f3.bin"].size(), 99);
    WriteFile(secret, files["f3.bin"]);
    timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, secret.c_str(), times, 0), 0);
  }
  ShiftModified(tree + "/f8.bin", 120);
  auto changed = RunBackup();
  EXPECT_EQ(changed->ErrorCount(), 0u);
  const TJobProgress p = changed->Progress();
  EXPECT_EQ(std::vector<int32_t>({p.Uploaded, p.Updated, p.Unchanged}), std::vector<int32_t>({1, 1, 10}));
  EXPECT_EQ(LinesStarting(changed->LogLines(), "Upload: ").size(), 1u);
  EXPECT_EQ(Download(ServerPathOf("f3.bin")), files["f3.bin"]);
  for (const auto& f : files) {
    EXPECT_EQ(std::string(contents->FindFile(ServerPathOf(f.first))->Digest()), MD5Text(f.second))
        << f.first;
  }
}

// The main window as a hidden scheduled run sees it.
class THiddenWindow : public TJobHost {
 public:
  bool MainWindowHiddenOrMinimised() override { return true; }
  bool MainWindowHidden() override { return true; }
  void EndProgram() override { ++ended; }
  int ended = 0;
};

class TRecorder : public TJobObserver {
 public:
  void JobProgress(const TJobProgress& progress) override {
    ++calls;
    if (!MainDispatcher()->IsMainThread()) ++offThread;
    maxDone = std::max(maxDone, progress.WorkDone);
    files.insert(progress.CurrentFile);
    last = progress;
  }
  std::set<WideString> files;
  int calls = 0;
  int offThread = 0;
  int64_t maxDone = 0;
  TJobProgress last;
};

std::vector<std::string> TrayMessages(platform::TrayListener& tray) {
  std::vector<std::string> names;
  while (auto message = tray.Receive(0)) names.push_back(message->name);
  return names;
}

TEST_F(BackupJob, HiddenRunAnnouncesToTheTrayReportsProgressAndEndsTheProgram) {
  platform::TrayListener tray;
  ASSERT_EQ(tray.Open(), platform::TrayListener::OpenResult::Listening);
  THiddenWindow window;
  WriteText(THive::CurrentUser, kAppKey, regname::kLastSilentError, "x");
  // Small files: a hidden job runs at idle priority.
  WriteFile(tree + "/a.txt", Pattern(200000, 1));
  WriteFile(tree + "/b/c.txt", "c");
  SelectTree();
  TRecorder recorder;
  auto job = MakeThread<TBWBackupThread>(*session, libraries, false, nullptr,
                                         Fast(&window, &recorder));
  Wait([&] { return job->Ended(); });
  EXPECT_EQ(job->ErrorCount(), 0u);
  EXPECT_TRUE(job->LowPriority());
  EXPECT_EQ(window.ended, 1);
  EXPECT_GT(recorder.calls, 0);
  EXPECT_EQ(recorder.offThread, 0);
  EXPECT_GE(recorder.maxDone, 200000);
  EXPECT_EQ(TrayMessages(tray), (std::vector<std::string>{"BWWM_FirstBackupStarted",
                                                          "BWWM_RefreshTray", "BWWM_BackupEnded"}));
  EXPECT_FALSE(ValueExists(THive::CurrentUser, kAppKey, regname::kLastSilentError));
}

// The window hears of the job only when what it shows changed (or after a quiet spell), not
// at every go-on check; no change may be lost on the way: each file is shown as the current
// one, and the last report holds the job's final counts.
TEST_F(BackupJob, EveryChangeOfWhatTheWindowShowsReachesIt) {
  std::vector<std::string> names;
  for (int i = 0; i < 6; ++i) {
    names.push_back("file" + std::to_string(i) + ".txt");
    WriteFile(tree + "/" + names.back(), Pattern(100 + i * 1000, i));
  }
  SelectTree();
  TRecorder recorder;
  auto job = RunBackup(false, Fast(nullptr, &recorder));
  EXPECT_EQ(job->ErrorCount(), 0u);
  for (const std::string& name : names) {
    const std::string tail = "/" + name;
    EXPECT_TRUE(std::any_of(recorder.files.begin(), recorder.files.end(),
                            [&](const WideString& shown) {
                              const std::string text = WideToUtf8(shown);
                              return text.size() >= tail.size() &&
                                     text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
                            }))
        << name;
  }
  const TJobProgress final = job->Progress();
  EXPECT_EQ(final.Uploaded, 6);
  EXPECT_EQ(recorder.last.FilesDone, final.FilesDone);
  EXPECT_EQ(recorder.last.Uploaded, final.Uploaded);
  EXPECT_EQ(recorder.last.BytesDone, final.BytesDone);
  EXPECT_EQ(recorder.offThread, 0);
}

// The pause holds the job on its own thread before anything reaches the service; the snapshot
// says so; resumed, the job stores everything, and a job stopped while paused ends at once.
TEST_F(BackupJob, PauseHoldsTheJobUntilResumedOrStopped) {
  SelectTree();
  for (const bool resume : {true, false}) {
    const std::string name = resume ? "resumed.txt" : "stopped.txt";
    WriteFile(tree + "/" + name, name);
    TRecorder recorder;
    TThreadPtr<TBWBackupThread> job(
        new TBWBackupThread(*session, libraries, false, nullptr, Fast(nullptr, &recorder)));
    job->SetPaused(true);
    job->Start();
    Wait([&] { return recorder.last.Paused; });
    EXPECT_TRUE(session->JobId().empty());  // no job begun on the service
    EXPECT_FALSE(job->Ended());
    if (resume) {
      job->SetPaused(false);
    } else {
      job->AbandonJob();
    }
    Wait([&] { return job->Ended(); });
    EXPECT_EQ(Download(ServerPathOf(name)), resume ? name : "<404>");
    EXPECT_EQ(job->Progress().Uploaded, resume ? 1 : 0);
  }
}

// A source file that shrinks, vanishes or cannot be read while the job has it open: the job
// goes on with the other files, and the service never holds a mix: either the file as it is
// now, under its own digest, or nothing and the file reported as failed.
TEST_F(BackupJob, SourceFileChangingUnderTheJobIsRetriedOrReportedNeverStoredCorrupt) {
  using bwtest::TFaultKind;
  constexpr int64_t kSize = 600000;
  struct TCase {
    const char* name;
    bwtest::TFileFault fault;
  };
  const TCase cases[] = {
      {"shrinks while digested", {TFaultKind::Shrink, "/victim", 100000, 0, 50000, "", 1}},
      {"shrinks while uploaded", {TFaultKind::Shrink, "/victim", kSize + 300000, 0, 50000, "", 1}},
      {"read error", {TFaultKind::FailRead, "/victim", 100000, EIO, 0, "", 1}},
      {"vanishes", {TFaultKind::Vanish, "/victim", 100000, 0, 0, "", 1}},
  };
  SelectTree();
  int index = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = "case" + std::to_string(index++);
    const std::string victim = tree + "/" + folder + "/victim.bin";
    WriteFile(victim, Pattern(kSize, 9 + index));
    WriteFile(tree + "/" + folder + "/other.txt", "other");
    bwtest::TFaultFileEnv faulty;
    bwtest::TFileFault fault = c.fault;
    fault.Path = "/" + folder + fault.Path;
    faulty.Add(fault);
    TBackupOptions options = Fast();
    options.Files = &faulty;
    auto job = RunBackup(false, options);
    EXPECT_GT(faulty.Struck(), 0);
    EXPECT_TRUE(job->ErrorText().empty()) << WideToUtf8(job->ErrorText());
    EXPECT_EQ(Download(ServerPathOf(folder + "/other.txt")), "other");
    const WideString serverPath = ServerPathOf(folder + "/victim.bin");
    const std::string stored = Download(serverPath);
    const TRemoteFileDetails* record = contents->FindFile(serverPath);
    if (stored == "<404>") {
      EXPECT_EQ(job->Errors().count(serverPath), 1u);
      EXPECT_EQ(record, nullptr);
    } else {
      EXPECT_EQ(stored, ReadFile(victim));
      ASSERT_NE(record, nullptr);
      EXPECT_EQ(record->Size, static_cast<int64_t>(stored.size()));
      EXPECT_EQ(std::string(record->Digest()), MD5Text(stored));
      EXPECT_EQ(job->ErrorCount(), 0u) << WideToUtf8(job->Errors().begin()->first) << ": "
                                        << WideToUtf8(job->Errors().begin()->second);
    }
  }
}

TEST_F(BackupJob, CountPendingFilesUsesTheCachedContentsAndTheSavedSelection) {
  MakeTree();
  SelectTree();
  ASSERT_TRUE(TLibraries::WriteDefaultSettings());
  libraries.CollectAllSelections();
  ASSERT_TRUE(libraries.SaveSelection());
  EXPECT_EQ(CountPendingFiles(*session), 0);  // no cached contents to compare with
  session->SetContentsLoaded(true);
  auto first = RunBackup();
  ASSERT_EQ(first->ErrorCount(), 0u);
  EXPECT_EQ(CountPendingFiles(*session), 0);
  EXPECT_TRUE(session->ContentsLoaded());
  ShiftModified(tree + "/top.txt", 60);
  WriteFile(tree + "/dir one/new file.txt", "new");
  EXPECT_EQ(CountPendingFiles(*session), 2);
}

TEST_F(BackupJob, FileOfAnInterruptedUploadIsProcessedFirst) {
  for (const char* name : {"a.txt", "m.txt", "z.txt"}) WriteFile(tree + "/" + name, name);
  SelectTree();
  TUploadRecord broken;
  broken.UploadId = "earlier";
  broken.Path = ServerPathOf("m.txt");
  broken.Size = 5;
  session->SetUploadRecord(broken);
  auto job = RunBackup();
  EXPECT_EQ(job->ErrorCount(), 0u);
  const auto processed = LinesStarting(job->LogLines(), "Process: ");
  ASSERT_EQ(processed.size(), 3u);
  EXPECT_EQ(processed[0], "Process: " + WideToUtf8(ServerPathOf("m.txt")));
  EXPECT_EQ(Download(ServerPathOf("m.txt")), "m.txt");
}

TEST_F(BackupJob, LockedFileTravelsFromATemporaryCopyAndDeletedFileIsSkipped) {
  WriteFile(tree + "/locked.bin", Pattern(300000, 3));
  WriteFile(tree + "/gone.txt", "deleted after the scan");
  SelectTree();
  const int fd = ::open((tree + "/locked.bin").c_str(), O_RDWR);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
  auto job = MakeThread<TBWBackupThread>(*session, libraries, false, nullptr, Fast());
  std::filesystem::remove(tree + "/gone.txt");
  Wait([&] { return job->Ended(); });
  ::close(fd);
  EXPECT_EQ(job->ErrorCount(), 0u);
  EXPECT_EQ(Download(ServerPathOf("locked.bin")), Pattern(300000, 3));
  EXPECT_EQ(Download(ServerPathOf("gone.txt")), "<404>");
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(WideToUtf8(ProgramTempFolder())))
    left.push_back(e.path().filename().string());
  EXPECT_TRUE(left.empty());
}

// Every place the job opens to write or makes a nameless file in.
class TWriteRecorder : public bwtest::TFaultFileEnv {
 public:
  std::unique_ptr<platform::TFile> Open(const std::string& path, platform::TFileOpen how,
                                        unsigned mode) override {
    if (how != platform::TFileOpen::Read) Note(path);
    return TFaultFileEnv::Open(path, how, mode);
  }
  std::unique_ptr<platform::TFile> CreateUnlinked(const std::string& folder, const std::string& name) override {
    Note(folder + name);
    return TFaultFileEnv::CreateUnlinked(folder, name);
  }
  std::vector<std::string> Below(const std::string& folder) {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> out;
    for (const std::string& path : written_)
      if (path.rfind(folder, 0) == 0) out.push_back(path);
    return out;
  }

 private:
  void Note(const std::string& path) {
    std::lock_guard<std::mutex> hold(lock_);
    written_.push_back(path);
  }
  std::mutex lock_;
  std::vector<std::string> written_;
};

// A temporary folder that someone else made or could change: the job does not run, says why,
// and writes nothing there (a locked file's copy least of all) nor where a link leads.
TEST_F(BackupJob, APlantedTemporaryFolderStopsTheJobBeforeAnythingIsWritten) {
  WriteFile(tree + "/locked.bin", Pattern(200000, 5));
  SelectTree();
  const int fd = ::open((tree + "/locked.bin").c_str(), O_RDWR);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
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
    TWriteRecorder files;
    TBackupOptions options = Fast();
    options.Files = &files;
    auto job = RunBackup(false, options);
    const std::string error = WideToUtf8(job->ErrorText());
    EXPECT_NE(error.find("The temporary folder " + planted + " is not safe to use"), std::string::npos)
        << c.what << ": " << error;
    EXPECT_TRUE(files.Below(temp).empty()) << c.what << ": " << files.Below(temp).front();
    EXPECT_TRUE(files.Below(victim).empty()) << c.what;
    EXPECT_TRUE(Download(ServerPathOf("locked.bin")) == "<404>") << c.what << ": the file was uploaded";
    if (::lstat(planted.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      EXPECT_TRUE(std::filesystem::is_empty(planted)) << c.what;
    }
  }
  ::close(fd);
  EXPECT_TRUE(std::filesystem::is_empty(victim));
}

// Interruptions the service makes; the job rides them out and every file arrives whole.
struct TFault {
  const char* name;
  int64_t value;
  int64_t count;
};

void PrintTo(const TFault& fault, std::ostream* out) { *out << fault.name; }

class BackupJobFault : public TBackupServiceTest, public ::testing::WithParamInterface<TFault> {};

TEST_P(BackupJobFault, JobRidesItOutAndStoresEveryFile) {
  TAnswering presenter(1);
  SetMessageBoxPresenter(&presenter);
  const auto files = MakeTree();
  SelectTree();
  ASSERT_TRUE(service.SetFault(GetParam().name, GetParam().value, GetParam().count));
  auto job = RunBackup();
  EXPECT_TRUE(job->ErrorText().empty()) << WideToUtf8(job->ErrorText());
  EXPECT_EQ(job->ErrorCount(), 0u);
  EXPECT_FALSE(job->Abandoned());
  for (const auto& f : files) EXPECT_EQ(Download(ServerPathOf(f.first)), f.second) << f.first;
  if (std::string(GetParam().name) == "noslot-once") {
    ASSERT_EQ(presenter.shown.size(), 1u);  // the user was told and agreed to wait
    EXPECT_EQ(session->ApiMsg().Type, 5);
  }
}

INSTANTIATE_TEST_SUITE_P(Service, BackupJobFault,
                         ::testing::Values(TFault{"noslot-once", 0, 1},
                                           TFault{"expire-token-after", 4, 1},
                                           TFault{"restart-chunk", 3, 1},
                                           TFault{"drop-chunk", 2, 1}),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

TEST_F(BackupJob, LimitReachedAndRefusedNoSlotCancelBlockedAccountEnds) {
  MakeTree();
  SelectTree();
  ASSERT_TRUE(service.SetQuota(kLogin, 1000));
  auto limited = RunBackup();
  EXPECT_TRUE(limited->Abandoned());
  EXPECT_EQ(limited->EndReason(), 3);
  EXPECT_TRUE(limited->ErrorText().empty());
  EXPECT_TRUE(SameWord(limited->LastStatus(), u"LimitReached"));
  EXPECT_EQ(Download(ServerPathOf("big.bin")), "<404>");

  ASSERT_TRUE(service.SetQuota(kLogin, 0));
  TAnswering refuse(2);
  SetMessageBoxPresenter(&refuse);
  ASSERT_TRUE(service.SetFault("noslot-once", 5, 1));
  auto refused = RunBackup();
  EXPECT_EQ(refuse.shown.size(), 1u);
  EXPECT_TRUE(refused->Abandoned());
  EXPECT_TRUE(session->JobId().empty());
  EXPECT_EQ(Download(ServerPathOf("top.txt")), "<404>");

  // A blocked account ends the job with that message; nothing is stored.
  SetMessageBoxPresenter(nullptr);
  ASSERT_TRUE(service.Admin("block", {{"login", kLogin}}));
  auto blocked = RunBackup();
  EXPECT_FALSE(blocked->Abandoned());
  EXPECT_EQ(blocked->ErrorText(), ServerText(srvtext::kAccountBlocked));
  EXPECT_EQ(blocked->EndReason(), 2);
  ASSERT_TRUE(service.Admin("unblock", {{"login", kLogin}}));
  EXPECT_EQ(Download(ServerPathOf("top.txt")), "<404>");
}

TEST_F(BackupJob, LostConnectionThatDoesNotComeBackEndsTheJob) {
  WriteFile(tree + "/a.txt", "a");
  SelectTree();
  DeleteValue(THive::CurrentUser, kAppKey, regname::kLastFinishedBackup);
  service.Stop();
  SetConnectedOverride(0);
  auto job = RunBackup();
  SetConnectedOverride(-1);
  EXPECT_FALSE(ValueExists(THive::CurrentUser, kAppKey, regname::kLastFinishedBackup));
  EXPECT_TRUE(SameWord(job->LastStatus(), u"NOINET"));
  EXPECT_EQ(job->ErrorText(), ServerText(srvtext::kBackupSetCommon));
  EXPECT_FALSE(job->Abandoned());
  EXPECT_EQ(job->EndReason(), 2);
  EXPECT_TRUE(session->JobId().empty());
}

// With nobody to ask, transient failures of the job's begin are tried again with growing
// pauses, a bounded number of times; without a retry policy the first failure ends the job.
TEST_F(BackupJob, UnattendedRunRetriesTransientFailuresOfTheJobBegin) {
  MakeTree();
  SelectTree();
  const struct {
    int attempts;
    int code;
    int failures;
    bool stored;
  } cases[] = {
      {3, 500, 2, true},   // ridden out
      {3, 503, 3, true},   // the last try gets through
      {2, 502, 3, false},  // one failure too many
      {0, 500, 1, false},  // an interactive run's single try
  };
  for (const auto& c : cases) {
    bwtest::ScopedRetryPolicy policy(c.attempts);
    ASSERT_TRUE(service.SetFault("fail-status", c.code, c.failures));
    auto job = RunBackup();
    ASSERT_TRUE(service.SetFault("clear", 0));
    const std::string what = std::to_string(c.attempts) + " tries, " + std::to_string(c.failures) +
                             " x " + std::to_string(c.code);
    if (c.stored) {
      EXPECT_TRUE(job->ErrorText().empty()) << what << ": " << WideToUtf8(job->ErrorText());
      EXPECT_EQ(job->EndReason(), 1) << what;
    } else {
      EXPECT_EQ(job->ErrorText(), ServerText(srvtext::kBackupSetCommon)) << what;
      EXPECT_TRUE(SameWord(job->LastStatus(), u"ERROR")) << what;
      EXPECT_TRUE(session->JobId().empty()) << what;
    }
  }
  // A service that stays unreachable while the network is up: the retries run out and the
  // job ends instead of waiting for ever.
  service.Stop();
  SetConnectedOverride(1);
  bwtest::ScopedRetryPolicy policy(2);
  auto job = RunBackup();
  SetConnectedOverride(-1);
  EXPECT_TRUE(SameWord(job->LastStatus(), u"NOINET"));
  EXPECT_EQ(job->ErrorText(), ServerText(srvtext::kBackupSetCommon));
}

// With nobody to ask, the service saying it is down for the moment when the job begins, and a
// chunk whose connection is cut, are ridden out after the retry policy's pauses, each try with
// a line in the log; every call of the job to the service is in the log at debug level.
TEST_F(BackupJob, UnattendedRunRidesOutTemporarilyDownAndADroppedChunkAndLogsThem) {
  const auto files = MakeTree();
  SelectTree();
  TLogSetup log;
  log.File = bwtest::MakeTempDir("log") + "/BW.log";
  log.Level = TLogLevel::Debug;
  SetUpLog("BW", log);
  std::atomic<int> begins{0};
  bwtest::TServiceRelay relay([&](const bwtest::THttpTestRequest& request) -> std::optional<bwtest::THttpTestResponse> {
    if (bwtest::TServiceRelay::PageOf(request) == "BeginBackupJob" && begins++ == 0) {
      return bwtest::TServiceRelay::StatusAnswer("BeginJobResult", "TemporarilyDown");
    }
    return std::nullopt;
  });
  bwtest::ScopedEnv viaRelay("http_proxy", relay.Url().c_str());
  bwtest::ScopedRetryPolicy unattended(3, 7);
  ASSERT_TRUE(service.SetFault("drop-chunk", 2, 1));
  auto job = RunBackup();
  const std::string text = bwtest::ReadFile(log.File);
  ShutDownLog();
  EXPECT_TRUE(job->ErrorText().empty()) << WideToUtf8(job->ErrorText());
  EXPECT_EQ(job->ErrorCount(), 0u);
  EXPECT_EQ(begins, 2);
  for (const auto& f : files) EXPECT_TRUE(Download(ServerPathOf(f.first)) == f.second) << f.first;
  EXPECT_NE(text.find("BeginBackupJob failed (TemporarilyDown, HTTP 200), trying again in 7 ms (try 1 of 3)"),
            std::string::npos)
      << text;
  // The cut chunk's file starts a series of its own.
  const size_t dropped = text.find("upload of ");
  ASSERT_NE(dropped, std::string::npos) << text;
  const std::string line = text.substr(dropped, text.find('\n', dropped) - dropped);
  EXPECT_NE(line.find(" failed (NOINET"), std::string::npos) << line;
  EXPECT_NE(line.find("), trying again in 7 ms (try 1 of 3)"), std::string::npos) << line;
  EXPECT_NE(text.find("POST " + service.BaseUrl() + "api/upl.svc"), std::string::npos) << text;
}

TEST_F(BackupJob, CheckListHoldsEverySelectedFileOnceInItsItemsOrder) {
  MakeTree();
  WriteFile(tree + "/dir two/x.txt", "x");
  WriteFile(tree + "/dir two/w.txt", "w");
  TLibrary* custom = libraries.FindById(kLibraryCustom);
  ASSERT_NE(custom, nullptr);
  // Items in path order: a file, then two folders whose files the job lists below them.
  ASSERT_TRUE(custom->AddFileItem(Utf8ToWide(tree + "/big.bin"), kScanSizes, true));
  ASSERT_TRUE(custom->AddFolderItem(Utf8ToWide(tree + "/dir one"), kScanSizes, true));
  ASSERT_TRUE(custom->AddFolderItem(Utf8ToWide(tree + "/dir two"), kScanSizes, true));
  // Another job holds the lock: this one waits before its first check, its lists as built.
  TGlobalMutex other(kMutexBackup);
  ASSERT_TRUE(other.Wait(0));
  auto job = MakeThread<TBWBackupThread>(*session, libraries, false, nullptr, Fast());
  const std::vector<WideString> expected{
      ServerPathOf("big.bin"), ServerPathOf("dir one/sub %20 ?/a?b%c.txt"),
      ServerPathOf("dir one/sub %20 ?/deeper/\u00fcn\u00efc\u00f6d\u00e9 \u0444\u0430\u0439\u043b.txt"),
      ServerPathOf("dir two/w.txt"), ServerPathOf("dir two/x.txt")};
  EXPECT_EQ(job->CheckList(), expected);
  EXPECT_EQ(job->FolderList(), (std::vector<WideString>{ServerPathOf("dir one"), ServerPathOf("dir two")}));
  job->AbandonJob();
  Wait([&] { return job->Ended(); });
  other.Release();
}

TEST_F(BackupJob, CancelWhileAnotherJobHoldsTheLockMakesNoServiceCall) {
  MakeTree();
  SelectTree();
  TGlobalMutex other(kMutexBackup);
  ASSERT_TRUE(other.Wait(0));
  // Any call to the service would now fail and leave an error behind.
  ASSERT_TRUE(service.SetFault("fail-status", 500, 100));
  platform::TrayListener tray;
  ASSERT_EQ(tray.Open(), platform::TrayListener::OpenResult::Listening);
  // The job reports its progress at every check: after its first one (at its start) the
  // second is the one between two tries of the lock, where the cancel must find it.
  TRecorder recorder;
  TBackupOptions options = Fast();
  options.Observer = &recorder;
  auto job = MakeThread<TBWBackupThread>(*session, libraries, false, nullptr, options);
  Wait([&] { return recorder.calls >= 2; });
  job->AbandonJob();
  Wait([&] { return job->Ended(); });
  other.Release();
  EXPECT_EQ(TrayMessages(tray),
            (std::vector<std::string>{"BWWM_RefreshTray", "BWWM_BackupCancelled"}));
  EXPECT_TRUE(job->ErrorText().empty());
  EXPECT_EQ(job->ErrorCount(), 0u);
  EXPECT_TRUE(job->LogLines().empty());
  EXPECT_EQ(job->CheckList().size(), 5u);
}

// A job stopped while a file is on its way (the window's cancel, or the program's exit) ends
// at once: the service gets no more of the file, no error is recorded for it, and the record
// of the interrupted upload stays at the last chunk the service confirmed. A cancelled job is
// ended on the service, which forgets its uploads (the upload id goes); one stopped for the
// exit keeps the id, and the next job goes on from there.
TEST_F(BackupJob, StoppedDuringAnUploadEndsAtOnceAndTheNextJobResumes) {
  SelectTree();
  for (const bool abandon : {true, false}) {
    SCOPED_TRACE(abandon ? "cancelled" : "stopped for exit");
    const std::string name = abandon ? "cancelled.bin" : "stopped.bin";
    const std::string data = Pattern(3000000, abandon ? 3 : 4);
    WriteFile(tree + "/" + name, data);
    DeleteValue(THive::CurrentUser, kAppKey, regname::kLastFinishedBackup);
    // About 1 MB/s: each chunk of 262,144 bytes takes a quarter of a second.
    WriteText(THive::CurrentUser, kAppKey, regname::kBackupSize, "999999999999");
    WriteText(THive::CurrentUser, kAppKey, regname::kLargeBackupUploadLimit, "8000");
    LoadSettings();
    TBackupOptions options = Fast();
    auto job = MakeThread<TBWBackupThread>(*session, libraries, false, nullptr, options);
    Wait([&] { return job->Progress().WorkDone > 400000; });
    const auto stopped = std::chrono::steady_clock::now();
    if (abandon) {
      job->AbandonJob();
    } else {
      job->StopForExit();
    }
    Wait([&] { return job->Ended(); });
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(2));
    EXPECT_EQ(job->ErrorCount(), 0u);
    EXPECT_EQ(job->Progress().Uploaded, 0);
    EXPECT_EQ(Download(ServerPathOf(name)), "<404>");
    std::string position, uploadId;
    ReadText(THive::CurrentUser, kAppKey, regname::kFilePos, position);
    ReadText(THive::CurrentUser, kAppKey, regname::kFileUploadId, uploadId);
    EXPECT_EQ(uploadId.empty(), abandon);
    const int64_t at = std::stoll(position);
    EXPECT_GT(at, 0);
    EXPECT_LT(at, 3000000);
    EXPECT_EQ(at % 262144, 0);
    // Started, not finished: "Last backup" still means the one before.
    EXPECT_TRUE(ValueExists(THive::CurrentUser, kAppKey, regname::kLastBackup));
    EXPECT_FALSE(ValueExists(THive::CurrentUser, kAppKey, regname::kLastFinishedBackup));

    WriteText(THive::CurrentUser, kAppKey, regname::kBackupSize, "0");
    LoadSettings();
    auto next = RunBackup();
    EXPECT_EQ(next->ErrorCount(), 0u);
    EXPECT_EQ(Download(ServerPathOf(name)), data);
    EXPECT_TRUE(ValueExists(THive::CurrentUser, kAppKey, regname::kLastFinishedBackup));
  }
}

#ifdef BWTEST_PLUGINS_DIR
TEST_F(BackupJob, PluginItemsAreBackedUpAndFailedItemsRecorded) {
  const std::string folder = bwtest::MakeTempDir("Plugins");
  std::filesystem::copy_file(std::string(BWTEST_PLUGINS_DIR) + "/testplugin.so",
                             folder + "/testplugin.so");
  TPluginSystem plugins;
  plugins.LoadPlugins(folder);
  ASSERT_EQ(plugins.Count(), 1);
  SetPluginSystem(&plugins);
  libraries.LoadDefinitions();
  TLibrary* library = libraries.FindById("TEST");
  ASSERT_NE(library, nullptr);
  library->State = TSelectionState::All;

  const std::string items = bwtest::MakeTempDir("items");
  WriteFile(items + "/photo 1.jpg", Pattern(150000, 1));
  WriteFile(items + "/photo 2.jpg", Pattern(1000, 2));
  const std::string scriptDir = bwtest::MakeTempDir("script");
  setenv("BWTEST_PLUGIN_SCRIPT", (scriptDir + "/script").c_str(), 1);
  setenv("BWTEST_PLUGIN_LOG", (scriptDir + "/log").c_str(), 1);
  WriteFile(scriptDir + "/script",
            "GetFilesInfo.count=3\nGetFilesInfo.size=151000\n"
            "backup=0;" + items + "/photo 1.jpg;50/100,100/100\n"
            "backup=-2;" + items + "/broken.jpg;\n"
            "backup=0;" + items + "/photo 2.jpg;\n");

  auto job = RunBackup();
  const WideString first = ToServerPath("TEST", Utf8ToWide(items + "/photo 1.jpg"));
  const WideString second = ToServerPath("TEST", Utf8ToWide(items + "/photo 2.jpg"));
  EXPECT_EQ(Download(first), Pattern(150000, 1));
  EXPECT_EQ(Download(second), Pattern(1000, 2));
  const auto errors = job->Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors.begin()->first, ToServerPath("TEST", Utf8ToWide(items + "/broken.jpg")));
  EXPECT_EQ(errors.begin()->second, u"File was unable to be backed up.");
  EXPECT_EQ(job->EndReason(), 2);
  EXPECT_EQ(library->Items.TotalCount >= 0, true);
  const std::string log = ReadFile(scriptDir + "/log");
  for (const char* call : {"Init", "CallFunction", "GetFilesInfo", "BackupFirstFile",
                           "BackupNextFile", "BackupClose", "UnInit"}) {
    EXPECT_NE(log.find(call), std::string::npos) << call << "\n" << log;
  }
  EXPECT_FALSE(plugins.Item(0).Initialised());
  SetPluginSystem(nullptr);
  unsetenv("BWTEST_PLUGIN_SCRIPT");
  unsetenv("BWTEST_PLUGIN_LOG");
}
#endif

}  // namespace
