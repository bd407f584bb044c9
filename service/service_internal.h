#pragma once
// Helpers shared by the files that implement TServiceApi's calls.

#include <optional>
#include <string>

#include "service/service_api.h"
#include "support/crypt_url.h"

namespace svc {

// An XML answer with only a status word.
TResponse StatusAnswer(const std::string& element, const std::string& word);
TResponse TextAnswer(int status, const std::string& body);

// The packed parameters of the query argument `arg`; nothing when absent or undecodable.
std::optional<TCryptURL> Unpack(const TRequest& r, const char* arg);

// A parameter that the client sends through HtmlEntityEncode, as UTF-8.
std::optional<std::string> EntityParam(const TCryptURL& params, const char* name);

std::string QueryArg(const TRequest& r, const std::string& name);

// A digest text as the client writes it (32 hex digits) in upper case; empty when malformed.
std::string NormalMd5(const std::string& text);

}  // namespace svc
