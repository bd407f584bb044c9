// The contents listing (api/bcont.aspx) and file download (dnl.aspx) calls.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "service/listing.h"
#include "service/server_path.h"
#include "service/service_api.h"
#include "service/service_internal.h"
#include "service/text_util.h"
#include "service/wire.h"

namespace svc {
namespace {

// "bytes=FIRST-[LAST]" or "bytes=-SUFFIX" against a size: the range, or nothing when the
// header is not one range we serve (then the whole file is sent), or {-1,-1} when the range
// cannot be satisfied.
std::optional<std::pair<int64_t, int64_t>> ParseRange(const std::string& header, int64_t size) {
  // The prefix test is case-sensitive. A header without it is ignored, and the whole file is sent.
  const std::string prefix = "bytes=";
  if (header.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  const std::string spec = header.substr(prefix.size());
  // A list of ranges is not served. It is treated like no header at all, not refused.
  if (spec.find(',') != std::string::npos) return std::nullopt;
  const size_t dash = spec.find('-');
  if (dash == std::string::npos) return std::nullopt;
  const std::string a = spec.substr(0, dash), b = spec.substr(dash + 1);
  // Suffix form "-N" asks for the last N bytes. For size 1000, "bytes=-200" gives (800, 999), and
  // "bytes=-5000" gives (0, 999). A zero or unparsable N gives {-1,-1}.
  if (a.empty()) {
    const auto suffix = ParseInt64(b);
    if (!suffix || *suffix == 0) return std::make_pair<int64_t, int64_t>(-1, -1);
    const int64_t first = *suffix >= size ? 0 : size - *suffix;
    // An empty file has no last byte, so every suffix range is refused, even though first came out
    // 0.
    if (size == 0) return std::make_pair<int64_t, int64_t>(-1, -1);
    return std::make_pair(first, size - 1);
  }
  const auto first = ParseInt64(a);
  if (!first) return std::nullopt;
  int64_t last = size - 1;
  if (!b.empty()) {
    const auto parsed = ParseInt64(b);
    // A last value below first is not an error. The header is ignored, and the whole file goes
    // out.
    if (!parsed || *parsed < *first) return std::nullopt;
    // Clamped to the file's end. For size 1000, "bytes=900-5000" gives (900, 999).
    last = std::min(*parsed, size - 1);
  }
  // Starting at or past the end cannot be served. For size 1000, "bytes=1000-" gives {-1,-1},
  // which is every range on an empty file.
  if (*first >= size) return std::make_pair<int64_t, int64_t>(-1, -1);
  return std::make_pair(*first, last);
}

}  // namespace

TResponse TServiceApi::Contents(const TRequest& r) {
  const TSetCall call = OpenSetCall(r);
  // A failed token, parameter or set check still answers HTTP 200, with the status word as the
  // body.
  if (!call.Word.empty()) return TextAnswer(200, call.Word);
  const auto& set = call.Set;
  const std::string format = call.Params->GetParam("Fmt");
  const auto rawRoot = EntityParam(*call.Params, "Root");
  // Root must be present, though it may be empty. Fmt may be absent or "TXT" in any case; any
  // other format is refused.
  if (!rawRoot || (!format.empty() && !IEquals(format, "TXT"))) {
    return TextAnswer(200, wire::kInvalidCall);
  }
  std::string root;
  // An empty Root leaves root empty. A non-empty one must pass NormalPath.
  if (!rawRoot->empty()) {
    const auto normal = NormalPath(*rawRoot);
    if (!normal) return TextAnswer(200, wire::kInvalidCall);
    root = *normal;
  }
  TResponse response = TextAnswer(200, std::string());
  // The caller's token goes back in a header.
  response.Headers.emplace_back(wire::kHeaderToken, call.Caller.Token);
  response.Body = BuildListing(fStore.ListFolders(set->Id), fStore.ListFiles(set->Id), root);
  response.Word = wire::kOK;
  return response;
}

TResponse TServiceApi::Download(const TRequest& r) {
  const TCaller caller = CheckToken(QueryArg(r, wire::kArgToken));
  // A token failure answers 403 with the token's own word. Every later failure answers 404.
  if (!caller.Word.empty()) return TextAnswer(403, caller.Word);
  auto params = Unpack(r, wire::kArgPackedDownload);
  // The download-specific argument is tried first, then the general packed argument.
  if (!params) params = Unpack(r, wire::kArgPacked);
  if (!params) return TextAnswer(404, wire::kInvalidCall);
  const auto set = fStore.FindSetForCall(caller.Account.Id, params->GetParam("BSI"));
  const auto raw = EntityParam(*params, "Path");
  const auto path = raw ? NormalPath(*raw) : std::nullopt;
  // An unknown set and a bad path answer the same FileNotFound as a missing file.
  if (!set || !path) return TextAnswer(404, wire::kFileNotFound);
  const auto file = fStore.FindFile(set->Id, *path);
  if (!file) return TextAnswer(404, wire::kFileNotFound);

  TResponse response;
  response.ContentType = "application/octet-stream";
  response.Word = wire::kOK;
  // The body stays empty. The answer names the blob file and the window to send, which is the
  // whole file unless a range narrows it.
  response.FilePath = fBlobs.BlobPath(file->BlobName);
  response.FileOffset = 0;
  response.FileLength = file->Size;
  const auto rangeIt = r.Headers.find("range");
  if (rangeIt != r.Headers.end()) {
    const auto range = ParseRange(rangeIt->second, file->Size);
    if (range && range->first < 0) {
      TResponse refused = TextAnswer(416, "range not satisfiable");
      refused.Headers.emplace_back("Content-Range", "bytes */" + std::to_string(file->Size));
      return refused;
    }
    if (range) {
      response.Status = 206;
      response.FileOffset = range->first;
      // For size 1000 and range (900, 999): offset 900, length 100, and "bytes 900-999/1000".
      response.FileLength = range->second - range->first + 1;
      response.Headers.emplace_back("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                         std::to_string(range->second) + "/" +
                                                         std::to_string(file->Size));
    }
  }
  // Every file answer, whole or partial, announces byte ranges.
  response.Headers.emplace_back("Accept-Ranges", "bytes");
  // TakeCorruptDownload is called first, so the fault is used up even by an empty window, which
  // leaves nothing to change.
  if (fFaults.TakeCorruptDownload() && response.FileLength > 0) {
    // Serve the bytes from memory with the first one changed, so the client's digest fails.
    std::string bytes(static_cast<size_t>(response.FileLength), '\0');
    const int fd = open(response.FilePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return TextAnswer(500, "internal error");
    // Reads exactly the chosen window. Anything short of it answers 500.
    const ssize_t n = pread(fd, bytes.data(), bytes.size(), response.FileOffset);
    close(fd);
    if (n != static_cast<ssize_t>(bytes.size())) return TextAnswer(500, "internal error");
    bytes[0] = static_cast<char>(bytes[0] ^ 0xFF);
    response.Body = std::move(bytes);
    // The response no longer names the blob file. Body holds the altered bytes.
    response.FilePath.clear();
  }
  return response;
}

}  // namespace svc
