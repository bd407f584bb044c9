// The chunked upload call (api/upl.svc): upload sessions keyed by a random UploadId, chunks
// accepted at the received offset, the whole content checked against its MD5 at the end.

#include <algorithm>

#include "service/mtom.h"
#include "service/secrets.h"
#include "service/server_path.h"
#include "service/service_api.h"
#include "service/service_internal.h"
#include "service/text_util.h"
#include "service/wire.h"
#include "support/md5.h"

namespace svc {
namespace {

// A boundary of the form the client makes: "uuid:" and a random version-4 GUID text.
std::string NewBoundary() {
  std::string hex = RandomHex(16);
  hex[12] = '4';
  static const char* kVariant = "89ab";
  hex[16] = kVariant[(hex[16] - '0') & 3];
  return "uuid:" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

}  // namespace

TResponse TServiceApi::Upload(const TRequest& r) {
  std::string token;
  auto answer = [&](const std::string& word, const std::string& uploadId = std::string(),
                    const std::string& apiMsg = std::string()) {
    TUploadAnswer a{word, token, uploadId, apiMsg};
    const TMultipartBody body = BuildUploadAnswer(a, NewBoundary());
    TResponse response;
    response.ContentType = body.ContentType;
    response.Body = body.Body;
    response.Word = word;
    return response;
  };

  const auto typeIt = r.Headers.find("content-type");
  const std::string boundary =
      MultipartBoundary(typeIt == r.Headers.end() ? std::string() : typeIt->second);
  const auto message = ParseUploadMessage(r.Body, boundary);
  if (!message) return answer(wire::kInvalidCall);
  const TCaller caller = CheckToken(message->Token);
  if (!caller.Word.empty()) return answer(caller.Word);
  token = message->Token;

  TCryptURL params;
  if (!params.Decode(message->Packed)) return answer(wire::kInvalidCall);
  const auto set = fStore.FindSetForCall(caller.Account.Id, params.GetParam("BSI"));
  if (!set || !fStore.JobExists(set->Id, params.GetParam("BJI"))) return answer(wire::kInvalidCall);
  const auto raw = EntityParam(params, "Path");
  const auto path = raw ? NormalPath(*raw) : std::nullopt;
  const auto size = ParseInt64(params.GetParam("Size"));
  const auto offset = ParseInt64(params.GetParam("Offset"));
  const auto chunk = ParseInt64(params.GetParam("ChunkSize"));
  const std::string md5 = NormalMd5(params.GetParam("MD5"));
  const std::string attrs = params.GetParam("Attrs");
  const std::string cdate = NormalStamp(params.GetParam("CDate"));
  const std::string mdate = NormalStamp(params.GetParam("MDate"));
  const std::string requestedId = params.GetParam("UploadId");
  if (!path || IsLibraryRoot(*path) || !size || !offset || !chunk || md5.empty() ||
      !ValidAttributeLetters(attrs) || *chunk != static_cast<int64_t>(message->Data.size()) ||
      *chunk > fConfig.MaxChunk || *offset + *chunk > *size || requestedId.size() > 64) {
    return answer(wire::kInvalidCall);
  }
  const auto folder = fStore.FindFolder(set->Id, ParentPath(*path));
  if (!folder) return answer(wire::kFolderNotFound);

  const auto lock = UploadLock(requestedId.empty() ? RandomHex(8) : requestedId);
  std::lock_guard<std::mutex> guard(*lock);
  const int64_t now = Now();
  std::optional<TUploadRec> upload;
  if (!requestedId.empty()) upload = fStore.FindUpload(caller.Account.Id, requestedId);
  if (upload && (upload->SetId != set->Id || upload->Path != *path || upload->Size != *size ||
                 upload->Md5 != md5 || upload->CDate != cdate || upload->MDate != mdate ||
                 upload->Attrs != attrs)) {
    // The file changed since this upload began: what was received is of no use.
    fStore.DeleteUpload(upload->PublicId);
    fBlobs.RemovePart(upload->PartName);
    upload.reset();
  }

  auto commit = [&](const std::string& blobName, const std::string& uploadId) {
    TStore::TCommit c;
    c.SetId = set->Id;
    c.AccountId = caller.Account.Id;
    c.FolderId = folder->FolderId;
    c.Name = LastName(*path);
    c.Path = *path;
    c.Size = *size;
    c.Md5 = md5;
    c.Attrs = attrs;
    c.CDate = cdate;
    c.MDate = mdate;
    c.Now = now;
    c.BlobName = blobName;
    c.UploadId = uploadId;
    for (const auto& name : fStore.CommitFile(c)) fBlobs.RemoveBlob(name);
  };

  // A file that comes whole in one message gets its upload record only when an answer has to
  // name it (a restart or an error): otherwise the record would be written and deleted again
  // in the same call, two more commits to flush per file. A crash before the commit leaves
  // only an unknown part, which the start-up sweep removes.
  bool recorded = upload.has_value();
  auto record = [&] {
    if (!recorded) fStore.CreateUpload(*upload, now);
    recorded = true;
  };

  if (!upload) {
    if (*offset != 0) return answer(wire::kRestartUpload);
    if (const auto stored = fStore.FindBlob(caller.Account.Id, *size, md5)) {
      commit(*stored, std::string());
      return answer(wire::kSkip);
    }
    // The sum runs over every stored content of the account: an account without a limit
    // does not pay for it on every file.
    if (caller.Account.Quota > 0) {
      const int64_t used = fStore.UsedBytes(caller.Account.Id);
      if (used + *size > caller.Account.Quota) {
        return answer(wire::kLimitReached, std::string(), ApiMsgFor(caller.Account, used, true));
      }
    }
    TUploadRec fresh;
    fresh.PublicId = RandomHex(16);
    fresh.AccountId = caller.Account.Id;
    fresh.SetId = set->Id;
    fresh.Path = *path;
    fresh.Size = *size;
    fresh.Md5 = md5;
    fresh.CDate = cdate;
    fresh.MDate = mdate;
    fresh.Attrs = attrs;
    fresh.PartName = RandomHex(16);
    upload = fresh;
    if (*chunk != *size) record();
  }

  // A part shorter than the offset lost bytes (a crash between the rename of a finished part
  // and its commit): only a fresh start can rebuild it.
  if (fFaults.TakeRestartChunk() || *offset > upload->Received ||
      std::max<int64_t>(0, fBlobs.PartSize(upload->PartName)) < *offset) {
    record();
    fStore.SetUploadReceived(upload->PublicId, 0, now);
    fBlobs.WritePart(upload->PartName, 0, std::string_view());
    return answer(wire::kRestartUpload, upload->PublicId);
  }
  // An unrecorded part is promoted (and flushed there) in this call, or thrown away.
  if (!fBlobs.WritePart(upload->PartName, *offset, message->Data, recorded)) {
    if (!recorded) fBlobs.RemovePart(upload->PartName);
    return answer(wire::kError);
  }
  const int64_t received = *offset + *chunk;
  upload->Received = received;
  if (recorded) fStore.SetUploadReceived(upload->PublicId, received, now);
  if (received < *size) return answer(wire::kContinue, upload->PublicId);

  // A part written whole by this call holds exactly the bytes received: their digest is the
  // part's, without reading the file back. A part grown over several calls is read again.
  const std::string partMd5 = *offset == 0 ? MD5Text(message->Data)
                                                : fBlobs.PartDigest(upload->PartName);
  if (partMd5 != md5) {
    record();
    fStore.SetUploadReceived(upload->PublicId, 0, now);
    fBlobs.WritePart(upload->PartName, 0, std::string_view());
    return answer(wire::kRestartUpload, upload->PublicId);
  }
  const std::string blobName = RandomHex(16);
  if (!fBlobs.PromotePart(upload->PartName, blobName)) {
    record();
    return answer(wire::kError, upload->PublicId);
  }
  commit(blobName, recorded ? upload->PublicId : std::string());
  return answer(wire::kOK);
}

}  // namespace svc
