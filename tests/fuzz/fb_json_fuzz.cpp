// Fuzzes the photo plug-in's JSON reader. The first byte picks what the rest is:
//   0: a whole reply for ParseJson;
//   1: the raw characters of a string for JsonUnescape;
//   2: a UTF-8 text that is escaped here (every character that JSON allows to be escaped, some
//      as \u escapes and surrogate pairs) and put into an object: reading it back must give the
//      text exactly, whatever backslashes and quotes it holds.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/text.h"
#include "socialphotos/fb_json.h"

namespace {

void Walk(const TFBStringList& list, int depth) {
  if (depth > 1000) std::abort();
  for (int i = 0; i < list.Count(); ++i) {
    (void)list.Strings(i);
    if (const TFBStringList* child = list.Objects(i)) Walk(*child, depth + 1);
  }
}

std::string Escape(const std::u16string& text, uint8_t style) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    char buffer[8];
    if (c == u'"' || c == u'\\' || c < 0x20 || (style & 1 && c >= 0x80) || (style & 2 && c == u'/')) {
      if (c == u'"' || c == u'\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c == u'/') {
        out += "\\/";
      } else {
        std::snprintf(buffer, sizeof buffer, style & 4 ? "\\u%04X" : "\\u%04x", c);
        out += buffer;
      }
    } else {
      // A surrogate pair goes out as the one UTF-8 character it stands for.
      const bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size();
      out += platform::WideToUtf8(text.substr(i, pair ? 2 : 1));
      if (pair) ++i;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      const TJsonParseResult r = ParseJson(body);
      if (!r.List || r.State > kJsonEndOfText) std::abort();
      Walk(*r.List, 0);
      break;
    }
    case 1: {
      try {
        const std::string out = JsonUnescape(body);
        if (out.size() > body.size()) std::abort();  // an escape never grows
      } catch (const EJsonError&) {
      }
      break;
    }
    default: {
      if (!platform::IsValidUtf8(body)) return 0;
      const std::u16string text = platform::Utf8ToWide(body);
      const std::string json = "{\"k\":\"" + Escape(text, data[0] / 3) + "\",\"z\":1}";
      const TJsonParseResult r = ParseJson(json);
      if (r.State != kJsonEndOfText) std::abort();
      if (JsonValue(u"k", *r.List) != text || JsonValue(u"z", *r.List) != u"1") std::abort();
      break;
    }
  }
  return 0;
}
