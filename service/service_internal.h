#pragma once
// Helpers shared by the files that implement TServiceApi's calls.

#include <optional>
#include <string>

#include "service/service_api.h"
#include "support/crypt_url.h"

namespace svc {

// What every call on a backup set opens with: the token checked, the packed parameters
// unpacked, the set they name ("BSI") found among the caller's. `Word` is empty when all of
// that succeeded; otherwise it is the status word to answer with (the token's own word, or
// InvalidCall), and only what was reached before is filled in.
struct TServiceApi::TSetCall {
  std::string Word;
  TCaller Caller;
  std::optional<TCryptURL> Params;
  std::optional<TBackupSetRec> Set;
};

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
