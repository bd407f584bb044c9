// What a job's snapshot tells the tray: the whole percent of its work, sent when it changes.

#include "core/job_contract.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/ipc_names.h"
#include "platform/tray_channel.h"

namespace {

TJobProgress Work(int64_t done, int64_t total, TJobKind kind = TJobKind::Backup) {
  TJobProgress progress;
  progress.Kind = kind;
  progress.WorkDone = done;
  progress.WorkTotal = total;
  return progress;
}

TEST(PercentDone, WholePercentsAndAHundredOnlyWhenAllIsDone) {
  const struct {
    int64_t done, total;
    int percent;
  } cases[] = {
      {0, 0, 0},    {5, 0, 0},       {0, 10, 0},   {1, 3, 33},
      {2, 3, 66},   {999, 1000, 99}, {9999999999999, 10000000000000, 99},
      {10, 10, 100}, {12, 10, 100},  {-4, 10, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PercentDone(Work(c.done, c.total)), c.percent) << c.done << " of " << c.total;
  }
}

TEST(TrayProgressNotice, SendsABackupsPercentWhenItChanges) {
  platform::TrayListener tray;
  ASSERT_EQ(tray.Open(), platform::TrayListener::OpenResult::Listening);
  TTrayProgressNotice notice;
  for (const TJobProgress& p : {Work(0, 200), Work(1, 200), Work(2, 200), Work(3, 200), Work(50, 200),
                                Work(10, 20, TJobKind::Restore), Work(200, 200)}) {
    notice.Report(p);
  }
  std::vector<std::pair<std::string, uint32_t>> received;
  while (auto message = tray.Receive(0)) received.emplace_back(message->name, message->wParam);
  const std::string name = kMsgBackupProgress;
  EXPECT_EQ(received, (std::vector<std::pair<std::string, uint32_t>>{{name, 0}, {name, 1}, {name, 25}, {name, 100}}));
}

}  // namespace
