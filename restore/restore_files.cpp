/*
 * Fetches stored files from the server into temporary files, checks them by size and MD5, moves
 * them to their destinations and sets their stored times and attributes, with every file access
 * going through a TFileEnv. FetchVerified drives DownloadInto, RegularFileSize and FileDigestText
 * for up to kFetchAttempts rounds and deletes the temporary file on every path that does not
 * return Ok. MoveIntoPlace renames the file, or across file systems copies it beside the target
 * through CopyIntoPlace and renames that copy. ApplyStoredFileState and ApplyStoredFolderState set
 * dates and filtered attributes on a path.
 */
#include "restore/restore_files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "platform/file_info.h"
#include "platform/guid.h"
#include "selection/path_macros.h"
#include "server/bw_server.h"
#include "support/file_env_stream.h"
#include "support/md5.h"

using platform::TFileEnv;
using platform::TFileOpen;

namespace {

// The block size for both digest reading and cross-device copying: 256 KiB per read.
constexpr size_t kDigestBlock = 256 * 1024;

// Sleeps `steps` × `stepMs`, looking at `stop` between steps; false when it said stop.
bool PauseUnlessStopped(const TFetchRequest& request) {
  for (int i = 0; i < request.PauseSteps; ++i) {
    if (request.Stop && request.Stop()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(request.PauseStepMs));
  }
  // Stop is asked once more after the last sleep, so a stop during the final step is still seen.
  // With zero steps only this check runs.
  return !(request.Stop && request.Stop());
}

// An errno of 0 is reported as EIO, so a failure never shows the text for "no error".
std::string SystemText(int error) { return std::strerror(error != 0 ? error : EIO); }

// Downloads into the temporary file through the environment: a fresh file, or the end of the
// part already there. A write the environment refuses (a full disk) is kept in `localError`.
int32_t DownloadInto(TBWServer& session, const TFetchRequest& request, TFileEnv& env, bool resume,
                     const TDownloadProgress& progress, int& localError) {
  std::unique_ptr<TEnvFileStream> stream;
  try {
    stream = std::make_unique<TEnvFileStream>(env, request.TempFile,
                                              resume ? TFileOpen::Append : TFileOpen::Create);
  } catch (const EStreamError&) {
    // If the temporary file cannot be opened, no request is sent; status 0 with a local error
    // makes the caller end the fetch at once.
    localError = errno != 0 ? errno : EIO;
    return 0;
  }
  TStreamWriter writer(stream.get());
  const int32_t status =
      session.DownloadFile("", request.ServerPath, writer, resume, progress, request.Stop);
  // Closing flushes buffered data, so a refused write can surface only here; the stream's error
  // then goes into localError even when the download status was good.
  if (!stream->Close() || stream->LastError() != 0) localError = stream->LastError();
  return status;
}

}  // namespace

std::string NewRestoreTempFile(TFileEnv& env) {
  EnsureProgramTempFolder();
  const std::string folder = platform::WideToUtf8(ProgramTempFolder());
  for (;;) {
    std::string hex;
    // Only hex digits of the GUID text are kept, so any braces or dashes never reach the file
    // name. The loop draws new names until one is unused.
    for (char c : platform::NewGuidText())
      if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
    const std::string path = folder + "BWR" + hex + ".tmp";
    if (!PathExists(path, env)) return path;
  }
}

bool PathExists(const std::string& path, TFileEnv& env) { return env.Exists(path); }

bool FolderExists(const std::string& path, TFileEnv& env) { return env.IsFolder(path); }

int64_t RegularFileSize(const std::string& path, TFileEnv& env) {
  platform::TFileInfo info;
  // A folder at the path gives -1, the same as nothing there, so it never matches an expected
  // size.
  if (!env.GetInfo(path, info) || info.isDirectory) return -1;
  return info.size;
}

void DeleteTempFile(const std::string& path, TFileEnv& env) {
  if (!path.empty()) env.Delete(path);
}

bool FileDigestText(const std::string& path, const std::function<bool()>& stop, std::string& digest,
                    std::string& error, TFileEnv& env) {
  digest.clear();
  error.clear();
  auto file = env.Open(path, TFileOpen::Read);
  if (!file) {
    error = SystemText(errno);
    return false;
  }
  TMD5 md5;
  std::vector<char> block(kDigestBlock);
  for (;;) {
    // Stop is asked before each block. A stop returns false with `error` still empty, which tells
    // it apart from a read failure.
    if (stop && stop()) return false;
    const int64_t got = file->Read(block.data(), block.size());
    if (got < 0) {
      error = SystemText(errno);
      return false;
    }
    if (got == 0) break;
    md5.Update(block.data(), static_cast<size_t>(got));
  }
  digest = MD5ToText(md5.Final());
  return true;
}

TFetchResult FetchVerified(TBWServer& session, const TFetchRequest& request) {
  // Without an injected environment the system's real file access is used.
  TFileEnv& env = request.Files ? *request.Files : platform::RealFileEnv();
  TFetchResult result;
  auto stopped = [&] { return request.Stop && request.Stop(); };
  auto endStopped = [&] {
    DeleteTempFile(request.TempFile, env);
    result.Stopped = true;
    result.Ok = false;
    return result;
  };
  // The local disk refused the download: nothing half-written stays behind, and fetching again
  // would only meet the same full disk.
  auto endLocalFailure = [&] {
    DeleteTempFile(request.TempFile, env);
    result.Ok = false;
    return result;
  };
  for (int attempt = 0; attempt < kFetchAttempts; ++attempt) {
    // Progress restarts at 0 at the start of each attempt, matching the header's "bytes of the
    // current attempt".
    if (request.Progress) request.Progress(0);
    const TDownloadProgress progress = [&request](int64_t done, int64_t) {
      if (request.Progress) request.Progress(done);
    };
    ++result.Downloads;
    // The first download of an attempt always creates a fresh file (no resume).
    result.Status = DownloadInto(session, request, env, false, progress, result.LocalError);
    // A stop is checked before the local error, so a cancelled fetch ends as stopped even if a
    // write also failed.
    if (result.Status == kDownloadStopped || stopped()) return endStopped();
    if (result.LocalError != 0) return endLocalFailure();
    // Nothing was written (for example, no answer): the next attempt starts at once, without a
    // pause.
    if (!PathExists(request.TempFile, env)) continue;
    if (RegularFileSize(request.TempFile, env) != request.Size) {
      // A 200 answer carries the whole file, so a wrong size means that copy is unusable; it is
      // deleted and fetched whole again.
      if (result.Status == 200) {
        DeleteTempFile(request.TempFile, env);
        continue;
      }
      // Part of the file came: continue it from where it ends.
      if (!PauseUnlessStopped(request)) return endStopped();
      // The resumed part reports its bytes from 0, so the bytes already on disk are added. With
      // 40000 bytes present and 1000 new ones, Progress gets 41000.
      const int64_t already = std::max<int64_t>(RegularFileSize(request.TempFile, env), 0);
      const TDownloadProgress resumed = [&request, already](int64_t done, int64_t) {
        if (request.Progress) request.Progress(already + done);
      };
      ++result.Downloads;
      result.Status = DownloadInto(session, request, env, true, resumed, result.LocalError);
      if (result.Status == kDownloadStopped || stopped()) return endStopped();
      if (result.LocalError != 0) return endLocalFailure();
    }
    std::string digest, error;
    // The size is checked again after the digest because a resumed download may have changed the
    // file after the first size check.
    if (FileDigestText(request.TempFile, request.Stop, digest, error, env) &&
        digest == request.Digest && RegularFileSize(request.TempFile, env) == request.Size) {
      result.Ok = true;
      return result;
    }
    // A digest interrupted by stop also fails the check above, so stop is asked again before this
    // is treated as a bad file.
    if (stopped()) return endStopped();
    DeleteTempFile(request.TempFile, env);
    // The pause applies only to answers other than 200 and 206, and only when another attempt
    // remains, so no pause follows the last attempt.
    if (result.Status != 200 && result.Status != 206 && attempt + 1 < kFetchAttempts &&
        !PauseUnlessStopped(request))
      return endStopped();
  }
  // All attempts failed: Ok stays false and Status keeps the last answer.
  DeleteTempFile(request.TempFile, env);
  return result;
}

namespace {

// Copies `source` beside `target` and renames the copy over it, so the target is replaced whole
// or not at all; the copy is flushed before the rename. errno keeps the reason of a failure.
bool CopyIntoPlace(TFileEnv& env, const std::string& source, const std::string& target) {
  // The copy is made in the target's own folder, so the final rename stays on one file system.
  const std::string beside = target + ".bwr-part";
  auto in = env.Open(source, TFileOpen::Read);
  if (!in) return false;
  auto out = env.Open(beside, TFileOpen::Create, 0644);
  if (!out) return false;
  std::vector<char> block(kDigestBlock);
  bool ok = true;
  for (;;) {
    const int64_t got = in->Read(block.data(), block.size());
    if (got == 0) break;
    if (got < 0 || !out->Write(block.data(), static_cast<size_t>(got))) {
      ok = false;
      break;
    }
  }
  ok = ok && out->Sync();
  // errno is saved before Close, which may overwrite it. Close is called even after a failure so
  // the handle is released.
  const int error = errno;
  ok = out->Close() && ok;
  if (ok && env.Rename(beside, target)) return true;
  // When the copy succeeded, the failure was the rename and errno is the rename's; otherwise it is
  // the saved copy error.
  const int reason = ok ? errno : error;
  env.Delete(beside);
  // Deleting the part file may change errno, so the reason is put back for the caller's
  // SystemText.
  errno = reason;
  return false;
}

}  // namespace

bool MoveIntoPlace(const std::string& source, const std::string& target, std::string& error,
                   TFileEnv& env) {
  error.clear();
  platform::TFileInfo info;
  // Only a real folder is refused. A symbolic link to a folder is not, so the rename replaces the
  // link itself.
  if (env.GetInfo(target, info) && info.isDirectory && !info.isSymlink) {
    error = SystemText(EISDIR);
    return false;
  }
  if (env.Rename(source, target)) return true;
  // Only a cross-device rename falls back to copying; every other failure is reported as it is.
  if (errno != EXDEV) {
    error = SystemText(errno);
    return false;
  }
  // Another file system: a copy beside the target renamed over it.
  if (!CopyIntoPlace(env, source, target)) {
    error = SystemText(errno);
    return false;
  }
  // The source is removed only after the copy is in place, and a failed delete does not change the
  // result.
  env.Delete(source);
  return true;
}

uint32_t RestoredAttributes(uint32_t stored) {
  constexpr uint32_t kKept = platform::kFileAttributeReadOnly | platform::kFileAttributeHidden |
                             platform::kFileAttributeSystem | platform::kFileAttributeArchive |
                             platform::kFileAttributeNotContentIndexed;
  // Bits outside the kept set are dropped and the normal bit is always added: a stored read-only
  // plus any other bit comes back as read-only with normal.
  return (stored & kKept) | platform::kFileAttributeNormal;
}

bool ApplyStoredFileState(const std::string& path, uint32_t attributes, TDateTime modified,
                          TFileEnv& env) {
  // Both setters run even when the first fails; true only when both succeed.
  const bool timesSet = env.SetTimes(path, FileTimeOf(modified));
  const bool attributesSet = env.SetAttributes(path, RestoredAttributes(attributes));
  return timesSet && attributesSet;
}

void ApplyStoredFolderState(const std::string& path, uint32_t attributes, TDateTime date,
                            TFileEnv& env) {
  const TFileTime time = FileTimeOf(date);
  // The same time is passed for both time arguments.
  env.SetTimes(path, time, &time);
  env.SetAttributes(path, RestoredAttributes(attributes) & ~platform::kFileAttributeReadOnly);
}
