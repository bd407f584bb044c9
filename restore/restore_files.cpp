#include "restore/restore_files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>
#include <vector>

#include "core/files.h"
#include "platform/file_info.h"
#include "platform/guid.h"
#include "selection/path_macros.h"
#include "server/bw_server.h"
#include "support/md5.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kDigestBlock = 256 * 1024;

// Sleeps `steps` × `stepMs`, looking at `stop` between steps; false when it said stop.
bool PauseUnlessStopped(const TFetchRequest& request) {
  for (int i = 0; i < request.PauseSteps; ++i) {
    if (request.Stop && request.Stop()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(request.PauseStepMs));
  }
  return !(request.Stop && request.Stop());
}

}  // namespace

std::string NewRestoreTempFile() {
  EnsureProgramTempFolder();
  const std::string folder = platform::WideToUtf8(ProgramTempFolder());
  for (;;) {
    std::string hex;
    for (char c : platform::NewGuidText())
      if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
    const std::string path = folder + "BWR" + hex + ".tmp";
    if (!PathExists(path)) return path;
  }
}

bool PathExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec)) && !ec;
}

int64_t RegularFileSize(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return -1;
  const auto size = fs::file_size(path, ec);
  return ec ? -1 : static_cast<int64_t>(size);
}

void DeleteTempFile(const std::string& path) {
  if (!path.empty()) ForceDelete(path);
}

bool FileDigestText(const std::string& path, const std::function<bool()>& stop, std::string& digest,
                    std::string& error) {
  digest.clear();
  error.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::error_code(errno, std::generic_category()).message();
    if (error.empty() || errno == 0) error = "the file cannot be opened";
    return false;
  }
  TMD5 md5;
  std::vector<char> block(kDigestBlock);
  while (in) {
    if (stop && stop()) return false;
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const std::streamsize got = in.gcount();
    if (got > 0) md5.Update(block.data(), static_cast<size_t>(got));
  }
  if (!in.eof()) {
    error = "the file cannot be read";
    return false;
  }
  digest = MD5ToText(md5.Final());
  return true;
}

TFetchResult FetchVerified(TBWServer& session, const TFetchRequest& request) {
  TFetchResult result;
  auto stopped = [&] { return request.Stop && request.Stop(); };
  auto endStopped = [&] {
    DeleteTempFile(request.TempFile);
    result.Stopped = true;
    result.Ok = false;
    return result;
  };
  for (int attempt = 0; attempt < kFetchAttempts; ++attempt) {
    if (request.Progress) request.Progress(0);
    const TDownloadProgress progress = [&request](int64_t done, int64_t) {
      if (request.Progress) request.Progress(done);
    };
    ++result.Downloads;
    result.Status =
        session.DownloadFile("", request.ServerPath, request.TempFile, false, progress, request.Stop);
    if (result.Status == kDownloadStopped || stopped()) return endStopped();
    if (!PathExists(request.TempFile)) continue;
    if (RegularFileSize(request.TempFile) != request.Size) {
      if (result.Status == 200) {
        DeleteTempFile(request.TempFile);
        continue;
      }
      // Part of the file came: continue it from where it ends.
      if (!PauseUnlessStopped(request)) return endStopped();
      const int64_t already = std::max<int64_t>(RegularFileSize(request.TempFile), 0);
      const TDownloadProgress resumed = [&request, already](int64_t done, int64_t) {
        if (request.Progress) request.Progress(already + done);
      };
      ++result.Downloads;
      result.Status =
          session.DownloadFile("", request.ServerPath, request.TempFile, true, resumed, request.Stop);
      if (result.Status == kDownloadStopped || stopped()) return endStopped();
    }
    std::string digest, error;
    if (FileDigestText(request.TempFile, request.Stop, digest, error) && digest == request.Digest &&
        RegularFileSize(request.TempFile) == request.Size) {
      result.Ok = true;
      return result;
    }
    if (stopped()) return endStopped();
    DeleteTempFile(request.TempFile);
    if (result.Status != 200 && result.Status != 206 && attempt + 1 < kFetchAttempts &&
        !PauseUnlessStopped(request))
      return endStopped();
  }
  DeleteTempFile(request.TempFile);
  return result;
}

bool MoveIntoPlace(const std::string& source, const std::string& target, std::string& error) {
  error.clear();
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(target, ec))) {
    error = std::make_error_code(std::errc::is_a_directory).message();
    return false;
  }
  fs::rename(source, target, ec);
  if (!ec) return true;
  if (ec != std::errc::cross_device_link) {
    error = ec.message();
    return false;
  }
  // Another file system: ForceCopy writes beside the target and renames, so the target is
  // replaced whole or not at all.
  if (!ForceCopy(source, target, true)) {
    error = std::make_error_code(std::errc::io_error).message();
    return false;
  }
  ForceDelete(source);
  return true;
}

uint32_t RestoredAttributes(uint32_t stored) {
  constexpr uint32_t kKept = platform::kFileAttributeReadOnly | platform::kFileAttributeHidden |
                             platform::kFileAttributeSystem | platform::kFileAttributeArchive |
                             platform::kFileAttributeNotContentIndexed;
  return (stored & kKept) | platform::kFileAttributeNormal;
}

bool ApplyStoredFileState(const std::string& path, uint32_t attributes, TDateTime modified) {
  const bool timesSet = platform::SetFileTimes(path, FileTimeOf(modified));
  const bool attributesSet = platform::SetFileAttributes(path, RestoredAttributes(attributes));
  return timesSet && attributesSet;
}

void ApplyStoredFolderState(const std::string& path, uint32_t attributes, TDateTime date) {
  const TFileTime time = FileTimeOf(date);
  platform::SetFileTimes(path, time, &time);
  platform::SetFileAttributes(path,
                              RestoredAttributes(attributes) & ~platform::kFileAttributeReadOnly);
}
