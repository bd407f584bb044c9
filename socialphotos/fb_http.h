#pragma once
// URL helpers and the multipart upload of the photo plug-in's Graph client.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/text.h"
#include "support/http.h"

class TStream;

// One request parameter: its name and its value as UTF-8 bytes.
struct TFBParam {
  std::string Name;
  std::string Value;
};
using TFBParams = std::vector<TFBParam>;

// Letters, digits and - _ . ~ ! ' ( ) * stay; every other byte becomes %XX (upper case).
std::string UrlEncode(const std::string& text);
// %XX (either case) becomes the byte; a '%' followed by anything else is kept with the two
// characters after it; a '%' with fewer than two characters after it ends the output. With
// `plusAsBlank`, '+' becomes a blank.
std::string UrlDecode(const std::string& text, bool plusAsBlank);
// The value of the query parameter `name` (after the first '?', up to the next '&'); empty when
// the URL has no query or no such parameter. The name must start the query or follow a '&', so
// "pid" never matches inside "xpid=".
std::string UrlQueryValue(const std::string& name, const std::string& url);
// UTF-16 to UTF-8 bytes.
std::string Utf8Of(const WideString& text);

// Whether `url` may carry the login token: HTTPS, or plain HTTP to a loopback host
// (127.0.0.0/8, ::1, localhost).
bool SecureOrLoopback(const std::string& url);

// What went wrong with an exchange, for the log: the failed step of THTTPGet's error code, else
// the HTTP status ("HTTP 404"); "no answer" when there is neither.
std::string HttpFailureText(int32_t errorCode, int32_t status);
// `url` without its query and fragment (which may carry a token or a signature), for the log.
std::string AddressForLog(const std::string& url);

// The multipart body of an upload: each parameter as a text part, then the whole stream as the
// file part, framed by `boundary`.
std::string MultipartBody(const std::string& boundary, const TFBParams& params, TStream& file);
// A fresh boundary: 8 upper-case hexadecimal digits of a random number, then "_HTTPU_boundary".
std::string MultipartBoundary();

// POSTs `params` and the stream as multipart form data to `url` up to its first '?'.
THTTPTextResult HttpMultipart(const std::string& url, TStream& file, const TFBParams& params,
                              const THTTPSettings* settings,
                              const THTTPGet::TProgressEvent& progress = nullptr);
// A GET of `url` (empty `body`) or a POST of `body` as form data, into memory, with progress.
THTTPTextResult HttpTextWithProgress(const std::string& url, const std::string& body,
                                     const THTTPSettings* settings,
                                     const THTTPGet::TProgressEvent& progress);
