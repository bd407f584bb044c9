#pragma once
// The upload call's message: a multipart/related MTOM/XOP message whose first part is a SOAP
// 1.2 envelope carrying the packed parameters (h:CU) and the session token (h:Token) in its
// header, and whose second part holds the chunk's bytes unchanged. The answer is again a
// multipart message whose XML part holds an UploadFileResult element with child elements.

#include <optional>
#include <string>
#include <string_view>

namespace svc {

// The boundary parameter of a multipart Content-Type header value (quoted or not); empty when
// there is none or it is unusable (longer than 200 bytes, or empty).
std::string MultipartBoundary(std::string_view contentType);

struct TUploadMessage {
  std::string Packed;     // the h:CU text
  std::string Token;      // the h:Token text
  std::string_view Data;  // the chunk's bytes (a view into the body)
};

// Reads the message; nothing when it is malformed (missing boundary lines, parts, header
// elements or a closing delimiter).
std::optional<TUploadMessage> ParseUploadMessage(std::string_view body,
                                                 const std::string& boundary);

struct TUploadAnswer {
  std::string Status;
  std::string Token;
  std::string UploadId;
  std::string ApiMsg;  // a whole ApiMsg element, or empty
};

// The answer body and the Content-Type header value that goes with it.
struct TMultipartBody {
  std::string ContentType;
  std::string Body;
};
TMultipartBody BuildUploadAnswer(const TUploadAnswer& answer, const std::string& boundary);

// The UploadFileResult element alone, as it sits inside the answer.
std::string UploadResultElement(const TUploadAnswer& answer);

}  // namespace svc
