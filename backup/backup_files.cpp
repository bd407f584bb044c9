/*
 * Opens local files for the backup jobs. When another program holds a file in a way the share mode
 * forbids, its content is copied block by block into a nameless private file, and that file is
 * read through a TCopyReader that shares the copy with the entry keeping it. Also lists the
 * regular files below a folder, in name order per folder and without loops, and reads a file's
 * attributes and times into a TLocalFileState.
 */
#include "backup/backup_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>
#include <utility>

#include "platform/guid.h"
#include "selection/path_macros.h"
#include "support/file_env_stream.h"

namespace {

// The system's text for an error number; it is the message of each std::runtime_error thrown here.
std::string SystemText(int error) { return std::strerror(error); }

// Tries before giving up on finding a free name; with random names a clash is already rare.
constexpr int kCopyNameTries = 16;

// One reader's hold on a temporary copy. Closing the reader lets go of the copy; the entry that
// keeps the copy keeps it open for the next reader.
class TCopyReader : public platform::TFile {
 public:
  // The reader and the entry's TTempCopy hold the same open file, so they share one read position.
  explicit TCopyReader(TTempCopy copy) : copy_(std::move(copy)) {}
  int64_t Read(void* buffer, size_t size) override { return copy_ ? copy_->Read(buffer, size) : Closed(); }
  // A copy is only ever read.
  bool Write(const void*, size_t) override { return Closed() >= 0; }
  int64_t Seek(int64_t offset, int whence) override { return copy_ ? copy_->Seek(offset, whence) : Closed(); }
  int64_t Size() override { return copy_ ? copy_->Size() : Closed(); }
  bool Truncate(int64_t) override { return Closed() >= 0; }
  bool Sync() override { return true; }
  bool Close() override {
    copy_.reset();
    return true;
  }

 private:
  // Sets errno to EBADF before returning -1, so callers see a reason. Write and Truncate compare
  // -1 >= 0 and so return false.
  static int64_t Closed() {
    errno = EBADF;
    return -1;
  }
  TTempCopy copy_;
};

// Copies in blocks so that a stop of the job ends a long copy. Throws with the reason when the
// copy cannot be made or was stopped; nothing of it stays behind.
TTempCopy MakeTempCopy(platform::TFileEnv& env, const std::string& from,
                       const std::function<bool()>& cancelled) {
  EnsureProgramTempFolder();
  auto in = env.Open(from, platform::TFileOpen::Read);
  if (!in) throw std::runtime_error(SystemText(errno));
  const std::string folder = platform::WideToUtf8(ProgramTempFolder());
  std::unique_ptr<platform::TFile> out;
  // Only a name clash (EEXIST) earns another random name. Any other error stops at once. Sixteen
  // clashes in a row throw with the EEXIST text.
  for (int tries = 0; !out && tries < kCopyNameTries; ++tries) {
    out = env.CreateUnlinked(folder, NewTempCopyName());
    if (!out && errno != EEXIST) break;
  }
  if (!out) throw std::runtime_error(SystemText(errno));
  char buffer[65536];
  for (;;) {
    // Checked before each 64 KiB block. On a throw, the unique_ptr drops the nameless copy, so
    // nothing is left on disk.
    if (cancelled && cancelled()) throw std::runtime_error(SystemText(ECANCELED));
    const int64_t got = in->Read(buffer, sizeof buffer);
    if (got < 0) throw std::runtime_error(SystemText(errno));
    if (got == 0) break;
    if (!out->Write(buffer, static_cast<size_t>(got))) throw std::runtime_error(SystemText(errno));
  }
  // The position is now at the end of the copy; OpenForReading moves it back to 0.
  return TTempCopy(std::move(out));
}

}  // namespace

bool HeldByAnother(const std::string& path, TShareMode share, platform::TFileEnv& env) {
  // Read-and-write sharing allows every lock, so the lock check is skipped.
  if (share == TShareMode::ReadWrite) return false;
  return env.LockedByAnother(path, share == TShareMode::ReadOnly);
}

std::string NewTempCopyName() {
  uint8_t random[4] = {};
  // Four bytes give 8 hex digits. "BWB_" plus 8 digits is 12 characters and the NUL, so the name
  // fits the 16-byte buffer.
  if (!platform::RandomBytes(random, sizeof random)) throw std::runtime_error(SystemText(EAGAIN));
  char name[16];
  std::snprintf(name, sizeof name, "BWB_%02X%02X%02X%02X", random[0], random[1], random[2], random[3]);
  return name;
}

std::unique_ptr<TStream> OpenForReading(const WideString& path, TTempCopy& tempCopy,
                                        TShareMode share, const std::function<bool()>& cancelled,
                                        platform::TFileEnv& env) {
  const std::string local = platform::WideToUtf8(path);
  // Not held, or no conflicting lock: the file is opened directly. Its stream error is rethrown as
  // std::runtime_error, the same type the copy path throws.
  if (!HeldByAnother(local, share, env)) {
    // A missing or unreadable file fails here with the system's reason.
    try {
      return std::make_unique<TEnvFileStream>(env, local, platform::TFileOpen::Read);
    } catch (const EStreamError& e) {
      throw std::runtime_error(e.what());
    }
  }
  // An existing copy is reused, so a second open of the same entry copies nothing again.
  if (!tempCopy) tempCopy = MakeTempCopy(env, local, cancelled);
  auto stream = std::make_unique<TEnvFileStream>(std::make_unique<TCopyReader>(tempCopy));
  stream->SetPosition(0);
  return stream;
}

namespace {

void Walk(platform::TFileEnv& env, const std::string& folder, std::vector<WideString>& out,
          std::set<std::pair<uint64_t, uint64_t>>& seen) {
  std::vector<platform::TFolderEntry> entries;
  std::pair<uint64_t, uint64_t> identity{0, 0};
  // A folder that cannot be listed adds nothing and stops no one.
  if (!env.ListFolder(folder, entries, &identity)) return;
  // The identity was already seen, so the folder was reached again through a link and is skipped.
  if (!seen.insert(identity).second) return;
  std::sort(entries.begin(), entries.end(),
            [](const platform::TFolderEntry& a, const platform::TFolderEntry& b) {
              return a.Name < b.Name;
            });
  // For example, "a" becomes "a/"; "a/" and "" stay as they are.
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
  // Subfolders are walked after the folder's own files, so those files come first in the list.
  for (const std::string& sub : folders) Walk(env, sub, out, seen);
}

}  // namespace

std::vector<WideString> FilesBelow(const WideString& folder, platform::TFileEnv& env) {
  std::vector<WideString> out;
  std::set<std::pair<uint64_t, uint64_t>> seen;
  Walk(env, platform::WideToUtf8(folder), out, seen);
  return out;
}

// When the info cannot be read, returns false and leaves `state` untouched.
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
