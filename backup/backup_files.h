#pragma once
// The jobs' access to local files: opening a file for reading the way the job asks others to
// share it, with a temporary copy when another program holds it; the files below a folder item;
// and a file's attributes and times as the service records them.
//
// Linux has no share modes. A program that wants a file to itself takes a lock on it, so a
// conflicting lock held through another open file (fcntl, open-file-description or classic
// record locks) counts as the "sharing violation" of the jobs: with others allowed to read, a
// write lock conflicts; when the job wants the file to itself, any lock does.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/date_time.h"
#include "platform/file_env.h"
#include "platform/text.h"
#include "support/stream_writer.h"

enum class TShareMode {
  Exclusive,       // nobody else may hold the file
  ReadOnly,        // others may read
  ReadWrite,       // others may read and write
};

// A private copy of a file that another program held: an open file with no name (see
// OpenForReading). It lives as long as someone holds it; dropping the last hold frees it.
using TTempCopy = std::shared_ptr<platform::TFile>;

// Opens `path` for reading. When another program holds it in a way the share mode does not
// allow, reads `tempCopy` when it is set, else copies the file into a new private copy, keeps
// it in `tempCopy` and reads that (the copy stops when `cancelled` says so). The copy is made
// only in ProgramTempFolder proven private, as a new "BWB_" + 8 random hex digits file (never
// an existing file or a link, mode 0600) whose name goes at once: only the descriptor reaches
// it, so nobody can read, replace or redirect it. A stream over the copy starts at its
// beginning; the streams of one copy share its position, so they are read one after another.
// A refused temporary folder throws std::runtime_error with TempFolderRefusedText; any other
// failure throws it with the system's text for the error. Every read goes through `env`.
std::unique_ptr<TStream> OpenForReading(const WideString& path, TTempCopy& tempCopy,
                                        TShareMode share, const std::function<bool()>& cancelled,
                                        platform::TFileEnv& env = platform::RealFileEnv());

// True when another open file holds a lock on `path` that `share` does not allow.
bool HeldByAnother(const std::string& path, TShareMode share,
                   platform::TFileEnv& env = platform::RealFileEnv());

// "BWB_" and 8 upper-case hex digits of random bytes: the name a new copy is created under.
std::string NewTempCopyName();

// The regular files below `folder` at every level, in name order per folder; files whose name
// begins with '.' (hidden) are left out, hidden folders are entered. A folder reached twice
// through links is walked once.
std::vector<WideString> FilesBelow(const WideString& folder,
                                   platform::TFileEnv& env = platform::RealFileEnv());

// Attributes and times of a local file or folder as the service records them (times from the
// file system without a time-zone shift).
struct TLocalFileState {
  uint32_t Attributes = 0;
  int64_t Size = 0;
  TDateTime Created = 0;
  TDateTime Modified = 0;
  bool HasBirthTime = false;
};
bool ReadLocalFileState(const WideString& path, TLocalFileState& state,
                        platform::TFileEnv& env = platform::RealFileEnv());
