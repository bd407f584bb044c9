// Fuzzes the photo plug-in's URL decoding: any text decodes without reading past its end and
// never grows; whatever UrlEncode makes decodes back to the original bytes; query lookups on
// the same text stay inside it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "socialphotos/fb_http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const bool plus : {false, true}) {
    const std::string decoded = UrlDecode(text, plus);
    if (decoded.size() > text.size()) std::abort();
    if (UrlDecode(UrlEncode(text), plus) != text) std::abort();
  }
  const std::string value = UrlQueryValue("error_reason", text);
  if (value.size() > text.size()) std::abort();
  if (!value.empty() && text.find("error_reason=" + value) == std::string::npos) std::abort();
  (void)SecureOrLoopback(text);
  return 0;
}
