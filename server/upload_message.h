#pragma once
// The message that carries one chunk of a file to the upload service: a SOAP 1.2 envelope with
// an MTOM/XOP binary attachment, sent as a multipart/related body. The exact bytes are listed
// in docs/protocol.md ("Upload message"); a service written from that page must accept them.

#include <cstdint>
#include <memory>
#include <string>

#include "server/upload_streams.h"

namespace upload_wire {
// The upload service's namespace (actions, header elements, the body element).
inline constexpr const char* kServiceNamespace = "http://brimstow.invalid/backup/";
// Shared prefix of the two Content-IDs of the message (scheme, host and path).
inline constexpr const char* kPartIdPrefix = "http://brimstow.invalid/upload";
inline constexpr const char* kRootPartSuffix = "/0";
inline constexpr const char* kDataPartSuffix = "/1/634221475308161570";
// The upload call's path below the API base address, and the address the envelope names.
inline constexpr const char* kUploadPath = "api/upl.svc";
inline constexpr const char* kUploadToPath = "api/upl_d.svc";
inline constexpr const char* kUploadAction = "Iupl/UploadFile";
// Parameters the chunk adds to the file's request parameters.
inline constexpr const char* kParamUploadId = "UploadId";
inline constexpr const char* kParamOffset = "Offset";
inline constexpr const char* kParamChunkSize = "ChunkSize";
inline constexpr const char* kParamFinal = "Final";
}  // namespace upload_wire

// Content-ID of the SOAP part and of the binary part.
std::string RootPartId();
std::string DataPartId();

// "uuid:" followed by a new GUID in its usual text form without the braces. Throws when the
// system gives no random bytes.
std::string NewMessageBoundary();

// The value of the request's Content-Type header (without the header name).
std::string UploadContentType(const std::string& boundary);

// The bytes before and after the file data. Every line is trimmed of blanks and ends in CR LF.
std::string MtomHead(const std::string& boundary, const std::string& token,
                     const std::string& apiBase, const std::string& packedParams);
std::string MtomTail(const std::string& boundary);

struct TMtomMessage {
  std::unique_ptr<TAssembledStream> Stream;  // head, the chunk, tail
  int64_t NonFileBytes = 0;                  // size of head and tail together
};

// Assembles head + chunk + tail; the chunk is read from the file only while the message is
// read, so the message costs memory for its head and tail only.
TMtomMessage BuildMtomMessage(std::unique_ptr<TPartialStream> chunk, const std::string& boundary,
                              const std::string& token, const std::string& apiBase,
                              const std::string& packedParams);
