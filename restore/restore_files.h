#pragma once
// The file work of a restore, shared by the restore job and the one-file restore: naming the
// temporary download, fetching a stored file and checking it against its digest, moving it into
// place and giving it back its stored dates and attributes.
//
// A download always goes to a temporary file in ProgramTempFolder and reaches its destination
// only after its digest matched, by a rename (or, across file systems, by a copy that is itself
// renamed into place), so an interrupted or corrupted download never stands where a good file
// stood.

#include <cstdint>
#include <functional>
#include <string>

#include "core/date_time.h"
#include "platform/file_env.h"
#include "platform/text.h"

class TBWServer;

// A new, unused name "BWR" + random hex in ProgramTempFolder (the file is not created).
// Throws std::runtime_error when the temporary folder is refused (EnsureProgramTempFolder).
std::string NewRestoreTempFile(platform::TFileEnv& env = platform::RealFileEnv());

// Every function below reaches the files through `env` (the system's unless a caller says).
// Anything at the path, a dangling link included.
bool PathExists(const std::string& path, platform::TFileEnv& env = platform::RealFileEnv());
// A folder (links followed).
bool FolderExists(const std::string& path, platform::TFileEnv& env);
// Size of a regular file; -1 when there is none.
int64_t RegularFileSize(const std::string& path, platform::TFileEnv& env = platform::RealFileEnv());
// Deletes a file if it is there.
void DeleteTempFile(const std::string& path, platform::TFileEnv& env = platform::RealFileEnv());

// The MD5 of a file as 32 upper-case hex digits. `stop` is asked between blocks; true stops the
// digest (result false, `error` empty). A read error gives false with the system's message.
bool FileDigestText(const std::string& path, const std::function<bool()>& stop, std::string& digest,
                    std::string& error, platform::TFileEnv& env = platform::RealFileEnv());

// How a fetch ended.
struct TFetchResult {
  bool Ok = false;       // the temporary file holds the stored file, digest checked
  bool Stopped = false;  // ended because `stop` said so (the temporary file is gone)
  int32_t Status = 0;    // the last HTTP status of the download (0: no answer;
                         // kDownloadStopped: `Stop` ended it)
  int32_t Downloads = 0; // requests made, resumed parts included
  // The temporary file could not be written (a full disk, an I/O error): the error number.
  // Trying again would not help, so the fetch ends at once.
  int LocalError = 0;
};

struct TFetchRequest {
  WideString ServerPath;
  std::string TempFile;
  std::string Digest;
  int64_t Size = 0;
  // Bytes of the current attempt received so far (0 at the start of every attempt).
  std::function<void(int64_t received)> Progress;
  // Asked between steps and, while a download runs, from another thread as well (it cancels
  // the transfer at once): it must be safe to call from any thread.
  std::function<bool()> Stop;
  // The pause before an attempt that follows a failed one, in 500 ms steps (10 normally).
  int PauseSteps = 10;
  int PauseStepMs = 500;
  platform::TFileEnv* Files = nullptr;  // null: the system's
};

inline constexpr int kFetchAttempts = 3;

// Downloads the stored file into the temporary file (current set) and checks its size and
// digest, with at most three attempts: a short file after a 200 answer is fetched again, after
// a partial answer it is continued after a pause; a digest that does not match deletes the file
// and tries again (after a pause unless the answer was 200 or 206). The temporary file is
// deleted whenever the result is not Ok.
TFetchResult FetchVerified(TBWServer& session, const TFetchRequest& request);

// Moves `source` to `target`, replacing a file there (never a folder) and copying across file
// systems. False with the system's message in `error`.
bool MoveIntoPlace(const std::string& source, const std::string& target, std::string& error,
                   platform::TFileEnv& env = platform::RealFileEnv());

// The attribute bits a restore gives back: read-only, hidden, system, archive and
// not-content-indexed, with the normal bit.
uint32_t RestoredAttributes(uint32_t stored);

// Sets the last-write time (the stored date taken as a file time without zone shift) and then
// the attributes. Linux keeps no settable creation time: the created date cannot be given back.
bool ApplyStoredFileState(const std::string& path, uint32_t attributes, TDateTime modified,
                          platform::TFileEnv& env = platform::RealFileEnv());

// The same for a re-created folder: all settable times to `date`, and the attributes without
// read-only, which on Linux would lock the folder against the files restored into it.
void ApplyStoredFolderState(const std::string& path, uint32_t attributes, TDateTime date,
                            platform::TFileEnv& env = platform::RealFileEnv());
