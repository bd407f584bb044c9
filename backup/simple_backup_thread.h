#pragma once
// Stores one local file of one library on the service, without any window, question, log or
// tray notice: the restore job uses it when a plug-in names a file of its own that must be
// stored again. It begins a job, checks the file against its record, records missing folders,
// updates the record or uploads the file, and ends the job; a running backup job holds it back
// through "BW.Backup" until that job ends.
//
// Create with MakeThread<TBWSimpleBckThr>(session, libraryId, onDone, localPath, options) and
// wait for IsFinished (or Ended).

#include <memory>
#include <string>

#include "backup/backup_job.h"

class TBWSimpleBckThr : public TBackupJobBase {
 public:
  TBWSimpleBckThr(TBWServer& session, const std::string& libraryId, TOnDone onDone,
                  const WideString& localPath, TBackupOptions options = {});
  ~TBWSimpleBckThr() override;

  const WideString& ServerPath() const { return server_path_; }

  void DoDone() override;
  bool HasDoneStep() const override { return true; }

 protected:
  void Run() override;

  TShareMode CheckShareMode() const override { return TShareMode::Exclusive; }
  void CountNewEntry(int64_t size) override { total_ += size; }
  void CountUnchanged(int64_t) override {}
  int64_t FileAllowance() const override { return 0; }
  bool ReportsAccountState() const override { return false; }
  bool AsksAboutNoSlot() const override { return false; }
  bool KeepFolderIdOnFailedUpdate() const override { return false; }
  void CancelFromService() override;

 private:
  void FileStep();
  const WideString server_path_;
  std::unique_ptr<TBWBackupFileInfo> entry_;
};
