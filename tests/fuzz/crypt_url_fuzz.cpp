// Fuzzes the parameter-string decoder. The first byte picks what the rest is:
//   0: a packed string as it would arrive in a request or a registry value;
//   1: the inner text, scrambled and Base64-encoded here (reaches the checksum check);
//   2: the parameter text, given a correct checksum item here (reaches the item parser).
// Whenever Decode accepts, packing the result again and unpacking it must give the same list.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/base64.h"
#include "support/crypt_url.h"

namespace {

std::string Pack(std::string inner) {
  crypt_url::Scramble(inner);
  std::string packed = Base64Encode(inner);
  for (char& c : packed) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
    if (c == '=') c = '@';
  }
  return packed;
}

void CheckRoundTrip(const TCryptURL& decoded) {
  TCryptURL copy;
  for (const TParam& p : decoded.Params()) copy.SetParam(p.Name, p.Value);
  const std::string packed = copy.Encode();
  TCryptURL again;
  if (!again.Decode(packed) || !again.Valid()) std::abort();
  if (again.ParamCount() != copy.ParamCount()) std::abort();
  for (int i = 0; i < copy.ParamCount(); ++i) {
    const TParam& a = copy.Params()[static_cast<size_t>(i)];
    const TParam& b = again.Params()[static_cast<size_t>(i)];
    if (a.Name != b.Name || a.Value != b.Value) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string packed;
  switch (data[0] % 3) {
    case 0: packed = body; break;
    case 1: packed = Pack(body); break;
    default:
      packed = Pack(std::string(crypt_url::kChecksumName) + crypt_url::kNameSeparator +
                    std::to_string(crypt_url::Checksum(body)) + body);
      break;
  }

  TCryptURL target;
  target.SetParam("KEEP", "me");
  const bool ok = target.Decode(packed);
  if (ok != target.Valid()) std::abort();
  if (!ok) {
    // A failed decode leaves the list as it was.
    if (target.ParamCount() != 1 || target.GetParam("KEEP") != "me") std::abort();
    // A parameter text with a correct checksum item is always accepted.
    if (data[0] % 3 == 2 && body.find('\r') == 0) std::abort();
    return 0;
  }
  CheckRoundTrip(target);
  return 0;
}
