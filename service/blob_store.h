#pragma once
// File contents on the service's disk. Every name here is a random id made by the service,
// never a name the client sent. An upload grows a part file under parts/; the final chunk's
// part is flushed and renamed into blobs/, so a content file is either whole or absent.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace svc {

class TBlobStore {
 public:
  // Creates the data folder's blobs/ and parts/ when missing. Without `flush`, nothing is
  // flushed to disk here: the system's cache keeps it (see TServiceConfig::FlushEachWrite).
  explicit TBlobStore(const std::string& dataDir, bool flush = true);

  std::string BlobPath(const std::string& name) const;
  std::string PartPath(const std::string& name) const;

  // Cuts the part back to `offset` (a chunk sent again after a lost answer replaces what
  // followed), appends `data` and flushes it to disk unless `flush` is false (a part promoted
  // right after is flushed there). False on any I/O error.
  bool WritePart(const std::string& name, int64_t offset, std::string_view data,
                 bool flush = true);
  int64_t PartSize(const std::string& name) const;  // -1 when missing
  // MD5 of the part as 32 upper-case hex digits; empty when it cannot be read.
  std::string PartDigest(const std::string& name) const;
  // Flushes the part, renames it to the blob name and flushes the folder.
  bool PromotePart(const std::string& partName, const std::string& blobName);
  // Writes a whole content file at once (through a part, flushed and renamed).
  bool WriteBlob(const std::string& blobName, std::string_view data);
  void RemoveBlob(const std::string& name);
  void RemovePart(const std::string& name);
  // Deletes files in blobs/ and parts/ that the database does not know: what a crash between
  // a rename and its commit, or a purge, left behind.
  void Sweep(const std::set<std::string>& blobs, const std::set<std::string>& parts);

 private:
  std::string fBlobs, fParts;
  bool fFlush;
};

// True for the names the service makes (lower-case hex, 16..64 characters), so a stray file
// name read from disk is only ever compared, never trusted.
bool IsStoreName(std::string_view name);

}  // namespace svc
