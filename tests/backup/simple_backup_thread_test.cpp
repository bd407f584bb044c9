// The silent one-file backup against the reference service: new, unchanged and touched files,
// a file held by another program, NoSlot without a word to the user, LimitReached, and a file
// whose first round fails.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "backup/simple_backup_thread.h"
#include "core/folders.h"
#include "tests/backup/backup_test_support.h"

namespace {

using namespace backuptest;

class SimpleBackup : public TBackupServiceTest {
 protected:
  TThreadPtr<TBWSimpleBckThr> Run(const std::string& path) {
    auto job = MakeThread<TBWSimpleBckThr>(*session, kLibraryCustom, nullptr, Utf8ToWide(path),
                                           Fast());
    Wait([&] { return job->Ended(); });
    return job;
  }
  // Marks the record so that a later upload (which sets the backed-up date) shows.
  void MarkRecord(const std::string& path) {
    TRemoteFileDetails* record =
        contents->FindFile(ToServerPath(kLibraryCustom, Utf8ToWide(path)));
    ASSERT_NE(record, nullptr);
    record->BackedUp = 1.0;
  }
  const TRemoteFileDetails* Record(const std::string& path) {
    return contents->FindFile(ToServerPath(kLibraryCustom, Utf8ToWide(path)));
  }
};

TEST_F(SimpleBackup, NewFileUploadedUnchangedLeftAloneTouchedOnlyUpdated) {
  const std::string path = tree + "/plugin data.bin";
  WriteFile(path, Pattern(400000, 9));
  auto first = Run(path);
  EXPECT_EQ(first->EndReason(), 1);
  EXPECT_TRUE(first->ErrorText().empty());
  EXPECT_EQ(first->Total(), 400000);
  EXPECT_EQ(first->Done(), 400000);
  EXPECT_EQ(Download(first->ServerPath()), Pattern(400000, 9));
  EXPECT_TRUE(session->JobId().empty());
  ASSERT_NE(Record(path), nullptr);

  MarkRecord(path);
  auto same = Run(path);
  EXPECT_EQ(same->EndReason(), 1);
  EXPECT_EQ(same->Total(), 0);  // nothing to process
  EXPECT_EQ(Record(path)->BackedUp, 1.0);

  ShiftModified(path, -300);
  auto touched = Run(path);
  EXPECT_EQ(touched->EndReason(), 1);
  EXPECT_EQ(touched->Done(), 400000);
  EXPECT_EQ(Record(path)->BackedUp, 1.0);  // the record was updated, nothing uploaded
  TLocalFileState state;
  ASSERT_TRUE(ReadLocalFileState(Utf8ToWide(path), state));
  EXPECT_EQ(FormatStamp(Record(path)->Modified), FormatStamp(state.Modified));
  // The silent backup keeps no log.
  EXPECT_FALSE(std::filesystem::exists(BackupLogFile()));
}

TEST_F(SimpleBackup, FileHeldOpenByAnotherIsDigestedAndSentFromACopy) {
  const std::string path = tree + "/held.bin";
  WriteFile(path, Pattern(200000, 4));
  const int fd = ::open(path.c_str(), O_RDONLY);
  struct flock lock {};
  lock.l_type = F_RDLCK;
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
  auto job = Run(path);
  ::close(fd);
  EXPECT_EQ(job->ErrorCount(), 0u);
  EXPECT_EQ(Download(job->ServerPath()), Pattern(200000, 4));
  const std::string temp = WideToUtf8(ProgramTempFolder());
  if (std::filesystem::exists(temp)) {
    EXPECT_TRUE(std::filesystem::is_empty(temp));
  }
}

TEST_F(SimpleBackup, NoSlotWaitsSilentlyAndLimitReachedAbandons) {
  TAnswering presenter(2);
  SetMessageBoxPresenter(&presenter);
  const std::string path = tree + "/one.txt";
  WriteFile(path, "one");
  ASSERT_TRUE(service.SetFault("noslot-once", 1, 1));
  auto waited = Run(path);
  EXPECT_TRUE(presenter.shown.empty());
  EXPECT_EQ(waited->EndReason(), 1);
  EXPECT_EQ(Download(waited->ServerPath()), "one");
  EXPECT_EQ(session->ApiMsg().Type, 5);

  const std::string big = tree + "/big.bin";
  WriteFile(big, Pattern(100000, 5));
  ASSERT_TRUE(service.SetQuota(kLogin, 1000));
  auto limited = Run(big);
  EXPECT_TRUE(limited->Abandoned());
  EXPECT_EQ(limited->EndReason(), 3);
  EXPECT_TRUE(limited->ErrorText().empty());
  EXPECT_EQ(Download(limited->ServerPath()), "<404>");
}

TEST_F(SimpleBackup, FailedFirstRoundThenSuccessLeavesNoError) {
  const std::string path = tree + "/sub folder/retry.txt";
  WriteFile(path, "second time lucky");
  // A job already running: the thread uses it, so the next request is the folder's record,
  // which fails once; the folder's error must not outlive its success in the next round.
  auto begin = session->RequestBeginBackupJob("", false);
  ASSERT_TRUE(begin);
  Wait([&] { return begin->IsFinished(); });
  ASSERT_FALSE(session->JobId().empty());
  ASSERT_TRUE(service.SetFault("fail-status", 500, 1));
  auto job = Run(path);
  for (const auto& e : job->Errors()) ADD_FAILURE() << WideToUtf8(e.first) << ": " << WideToUtf8(e.second);
  EXPECT_EQ(job->EndReason(), 1);
  EXPECT_EQ(Download(job->ServerPath()), "second time lucky");
}

}  // namespace
