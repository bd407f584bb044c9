#pragma once
// What the backup jobs share with their owners: the per-file and per-error records, the options
// a job is created with (its host and observer of core/job_contract.h, its timings), and the
// configuration names and messages of the jobs.

#include <cstdint>
#include <functional>
#include <string>

#include "backup/backup_files.h"
#include "core/job_contract.h"
#include "platform/file_env.h"
#include "platform/text.h"

// A file the job has to process: its size when checked and the private copy made of it when
// another program held it (none otherwise). The copy goes with the entry.
struct TBWBackupFileInfo {
  int64_t Size = 0;
  TTempCopy TempCopy;
};

// The message of an item that failed.
struct TBWBackupError {
  WideString Message;
};

// Restores a plug-in's own file that its Init named but that does not exist (the simple
// restore of the restore layer, which sits beside this one). Runs on the job's thread, which
// waits for it. Without one the file stays missing and the plug-in deals with that.
using TPluginFileRestorer =
    std::function<void(const WideString& localPath, const std::string& pluginName)>;

// The waits of the jobs, in milliseconds.
struct TBackupTimings {
  int64_t NoSlotMinuteMs = 60000;     // one of the service's "NoSlot" minutes
  int64_t NoSlotExtraMs = 30000;      // added to the service's "NoSlot" minutes
  int64_t InternetSettleMs = 8000;    // after the connection came back
  int64_t InternetRetryMs = 1000;     // between looks at the connection
};

// What a backup job is given when it is created. Host and observer are not owned (see
// core/job_contract.h); without a host the job behaves as under a visible window with nobody
// to ask, and a cancel the service asks for ("LimitReached", a refused "NoSlot") abandons the
// job itself. Calls that fail for a reason that may pass are tried again as the process's
// unattended retry policy says (server/passing_failures.h), taken when the job is created.
struct TBackupOptions {
  TJobHost* Host = nullptr;
  TJobObserver* Observer = nullptr;
  TBackupTimings Timings;
  TPluginFileRestorer RestorePluginFile;
  // The file access of the job (not owned); null: the system's.
  platform::TFileEnv* Files = nullptr;
};

// Work units.
inline constexpr int64_t kFileAllowance = 102400;   // per file, on top of its size
inline constexpr int64_t kPluginItemUnits = 50000;  // per plug-in item while enumerating

// Configuration value (ConfigLookup): "0" switches off the 1 ms pause the digest thread makes
// before every second block; anything else, or nothing, keeps it.
inline constexpr const char* kConfigMd5Pause = "MD5_PAUSE";

// The messages of failed items and jobs.
inline constexpr const char* kTextErrorBackupFiles = "ErrorBackupFiles";
inline constexpr const char16_t* kDefaultErrorBackupFiles = u"Files were unable to be backed up.";
inline constexpr const char* kTextErrorBackupFile = "ErrorBackupFile";
inline constexpr const char16_t* kDefaultErrorBackupFile = u"File was unable to be backed up.";
