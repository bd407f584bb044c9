#include "backup/backup_files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>
#include <utility>

#include "core/files.h"
#include "selection/path_macros.h"
#include "support/file_env_stream.h"

namespace {

std::string SystemText(int error) { return std::strerror(error); }

uint32_t TickCount() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// Copies in blocks so that a stop of the job ends a long copy. A copy that fails or is stopped
// is deleted; errno keeps the reason of a failure.
bool CopyForBackup(platform::TFileEnv& env, const std::string& from, const std::string& to,
                   const std::function<bool()>& cancelled) {
  auto in = env.Open(from, platform::TFileOpen::Read);
  if (!in) return false;
  auto out = env.Open(to, platform::TFileOpen::Create, 0600);
  if (!out) return false;
  bool ok = true;
  int error = 0;
  char buffer[65536];
  for (;;) {
    if (cancelled && cancelled()) {
      ok = false;
      error = ECANCELED;
      break;
    }
    const int64_t got = in->Read(buffer, sizeof buffer);
    if (got <= 0) {
      ok = got == 0;
      if (!ok) error = errno;
      break;
    }
    if (!out->Write(buffer, static_cast<size_t>(got))) {
      ok = false;
      error = errno;
      break;
    }
  }
  in->Close();
  if (!out->Close() && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    env.Delete(to);
    errno = error;
  }
  return ok;
}

}  // namespace

bool HeldByAnother(const std::string& path, TShareMode share, platform::TFileEnv& env) {
  if (share == TShareMode::ReadWrite) return false;
  return env.LockedByAnother(path, share == TShareMode::ReadOnly);
}

WideString NewTempCopyPath() {
  char name[16];
  std::snprintf(name, sizeof name, "BWB_%08X", TickCount());
  return ProgramTempFolder() + platform::Utf8ToWide(name);
}

void DeleteTempCopy(const WideString& path, platform::TFileEnv& env) {
  if (!path.empty()) env.Delete(platform::WideToUtf8(path));
}

std::unique_ptr<TStream> OpenForReading(const WideString& path, WideString& tempCopy,
                                        TShareMode share, const std::function<bool()>& cancelled,
                                        platform::TFileEnv& env) {
  const std::string local = platform::WideToUtf8(path);
  if (!HeldByAnother(local, share, env)) {
    // A missing or unreadable file fails here with the system's reason.
    try {
      return std::make_unique<TEnvFileStream>(env, local, platform::TFileOpen::Read);
    } catch (const EStreamError& e) {
      throw std::runtime_error(e.what());
    }
  }
  if (tempCopy.empty()) {
    const WideString copy = NewTempCopyPath();
    const std::string copyPath = platform::WideToUtf8(copy);
    ForceFolder(platform::WideToUtf8(ProgramTempFolder()));
    env.Delete(copyPath);
    if (!CopyForBackup(env, local, copyPath, cancelled)) {
      const int error = errno;
      throw std::runtime_error(SystemText(cancelled && cancelled() ? ECANCELED
                                          : error != 0             ? error
                                                                   : EBUSY));
    }
    tempCopy = copy;
  }
  return std::make_unique<TEnvFileStream>(env, platform::WideToUtf8(tempCopy),
                                          platform::TFileOpen::Read);
}

namespace {

void Walk(platform::TFileEnv& env, const std::string& folder, std::vector<WideString>& out,
          std::set<std::pair<uint64_t, uint64_t>>& seen) {
  std::vector<platform::TFolderEntry> entries;
  std::pair<uint64_t, uint64_t> identity{0, 0};
  if (!env.ListFolder(folder, entries, &identity)) return;
  if (!seen.insert(identity).second) return;
  std::sort(entries.begin(), entries.end(),
            [](const platform::TFolderEntry& a, const platform::TFolderEntry& b) {
              return a.Name < b.Name;
            });
  const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  std::vector<std::string> folders;
  for (const platform::TFolderEntry& entry : entries) {
    const std::string full = base + entry.Name;
    if (entry.Folder) {
      folders.push_back(full);
    } else if (entry.Regular && entry.Name[0] != '.') {
      out.push_back(platform::Utf8ToWide(full));
    }
  }
  for (const std::string& sub : folders) Walk(env, sub, out, seen);
}

}  // namespace

std::vector<WideString> FilesBelow(const WideString& folder, platform::TFileEnv& env) {
  std::vector<WideString> out;
  std::set<std::pair<uint64_t, uint64_t>> seen;
  Walk(env, platform::WideToUtf8(folder), out, seen);
  return out;
}

bool ReadLocalFileState(const WideString& path, TLocalFileState& state, platform::TFileEnv& env) {
  platform::TFileInfo info;
  if (!env.GetInfo(platform::WideToUtf8(path), info)) return false;
  state.Attributes = info.attributes;
  state.Size = info.size;
  state.Created = DateTimeOf(info.creationTime);
  state.Modified = DateTimeOf(info.lastWriteTime);
  state.HasBirthTime = info.hasBirthTime;
  return true;
}
