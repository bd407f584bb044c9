/*
 * Keeps content files on disk in two folders. An upload grows a part through offset writes,
 * PromotePart renames it into blobs, and WriteBlob does both for a whole file at once. Every path
 * is built through the IsStoreName check. With flushing on, data and folder entries are synced
 * before success is returned. Sweep removes files the database no longer lists.
 */
#include "service/blob_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "platform/file_system.h"
#include "support/md5.h"

namespace svc {
namespace {

// Closes the descriptor on leaving scope, so every early return below releases it. It cannot be
// copied, so it closes only once.
class TFd {
 public:
  explicit TFd(int fd) : fFd(fd) {}
  ~TFd() {
    if (fFd >= 0) close(fFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return fFd; }

 private:
  int fFd;
};

// Loops because write may take fewer bytes than asked or be interrupted by a signal. Any other
// error gives false.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Syncing the folder makes a rename itself durable, not only the file's data.
bool SyncFolder(const std::string& folder) {
  TFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.Get() >= 0 && fsync(fd.Get()) == 0;
}

// Stored contents are the account owners' alone.
void MakeFolder(const std::string& path) {
  if (!platform::MakePrivateFolder(path)) throw std::runtime_error("cannot create " + path);
}

}  // namespace

// Only lower-case hex of 16 to 64 characters passes, so no name with a slash or dot can reach
// outside the two folders.
bool IsStoreName(std::string_view name) {
  if (name.size() < 16 || name.size() > 64) return false;
  for (char c : name) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

TBlobStore::TBlobStore(const std::string& dataDir, bool flush)
    : fBlobs(dataDir + "/blobs"), fParts(dataDir + "/parts"), fFlush(flush) {
  MakeFolder(fBlobs);
  MakeFolder(fParts);
}

std::string TBlobStore::BlobPath(const std::string& name) const {
  if (!IsStoreName(name)) throw std::invalid_argument("bad blob name");
  return fBlobs + "/" + name;
}

std::string TBlobStore::PartPath(const std::string& name) const {
  if (!IsStoreName(name)) throw std::invalid_argument("bad part name");
  return fParts + "/" + name;
}

bool TBlobStore::WritePart(const std::string& name, int64_t offset, std::string_view data,
                           bool flush) {
  TFd fd(open(PartPath(name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  if (fd.Get() < 0) return false;
  // Truncating to the offset first drops whatever lay beyond it. A chunk resent at offset 100 over
  // a 300-byte part leaves those 100 bytes plus the new data.
  if (ftruncate(fd.Get(), offset) != 0) return false;
  if (lseek(fd.Get(), offset, SEEK_SET) != offset) return false;
  if (!WriteAll(fd.Get(), data)) return false;
  // Syncs only when both the store and this call ask for it.
  return !(fFlush && flush) || fdatasync(fd.Get()) == 0;
}

int64_t TBlobStore::PartSize(const std::string& name) const {
  struct stat st {};
  if (stat(PartPath(name).c_str(), &st) != 0) return -1;
  return st.st_size;
}

std::string TBlobStore::PartDigest(const std::string& name) const {
  TMD5Digest digest{};
  if (!MD5OfFile(PartPath(name), digest)) return {};
  return MD5ToText(digest);
}

bool TBlobStore::PromotePart(const std::string& partName, const std::string& blobName) {
  if (fFlush) {
    TFd fd(open(PartPath(partName).c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0 || fsync(fd.Get()) != 0) return false;
  }
  // The rename replaces any blob of that name in one step. Both folders are synced afterwards
  // because the entry left parts and arrived in blobs.
  if (rename(PartPath(partName).c_str(), BlobPath(blobName).c_str()) != 0) return false;
  return !fFlush || (SyncFolder(fBlobs) && SyncFolder(fParts));
}

bool TBlobStore::WriteBlob(const std::string& blobName, std::string_view data) {
  // The part is written unsynced because PromotePart syncs it before the rename. The part takes
  // the blob's own name.
  return WritePart(blobName, 0, data, false) && PromotePart(blobName, blobName);
}

void TBlobStore::RemoveBlob(const std::string& name) {
  // A name that fails the check is ignored rather than thrown on, and unlink errors such as a
  // missing file are not reported.
  if (IsStoreName(name)) unlink(BlobPath(name).c_str());
}

void TBlobStore::RemovePart(const std::string& name) {
  if (IsStoreName(name)) unlink(PartPath(name).c_str());
}

void TBlobStore::Sweep(const std::set<std::string>& blobs, const std::set<std::string>& parts) {
  // A folder that cannot be opened is skipped. Every other entry in a folder that is not in that
  // folder's known set is unlinked.
  for (const auto& [folder, known] :
       {std::make_pair(fBlobs, &blobs), std::make_pair(fParts, &parts)}) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) continue;
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (known->count(name) == 0) unlink((folder + "/" + name).c_str());
    }
    closedir(dir);
  }
}

}  // namespace svc
