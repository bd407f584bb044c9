/*
 * Text helpers for the service's wire formats. HtmlEntityDecode turns escaped byte text into
 * UTF-8, using ReferenceCodePoint to resolve each reference and AppendUtf8 to encode it. XmlText
 * and PercentEncode escape text for XML and URLs. The rest parse or normalise small values:
 * integers, attribute letters, timestamps and ASCII case.
 */
#include "service/text_util.h"

#include <cstdio>
#include <ctime>

#include "core/format.h"

namespace svc {
namespace {

// HTML 4.01 Latin-1 entity names for U+00A0 .. U+00FF, in code order.
constexpr const char* kLatin1Names[96] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",
    "copy",   "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn",
    "sup2",   "sup3",   "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",
    "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde",
    "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave",
    "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde",
    "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",
    "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil",
    "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",   "eth",
    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave",
    "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};

// Encodes in 1 to 4 bytes chosen by range; for example 0xE9 is at least 0x80 and below 0x800, so
// it becomes 0xC3 0xA9.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The code point named by the reference body between '&' and ';', or -1.
int64_t ReferenceCodePoint(std::string_view body) {
  if (body == "quot") return '"';
  if (body == "amp") return '&';
  if (body == "lt") return '<';
  if (body == "gt") return '>';
  // Numeric references need at least one character after '#'. A lone "#" has size 1, matches no
  // name below and yields -1.
  if (body.size() >= 2 && body[0] == '#') {
    const bool hex = body[1] == 'x' || body[1] == 'X';
    std::string_view digits = body.substr(hex ? 2 : 1);
    // At most 8 digits keeps the value within 0xFFFFFFFF or 99999999, so it cannot overflow; the
    // caller checks the code point's range.
    if (digits.empty() || digits.size() > 8) return -1;
    int64_t value = 0;
    for (char c : digits) {
      int d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (hex && c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else if (hex && c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else
        return -1;
      value = value * (hex ? 16 : 10) + d;
    }
    return value;
  }
  for (int i = 0; i < 96; ++i) {
    if (body == kLatin1Names[i]) return 0xA0 + i;
  }
  return -1;
}

}  // namespace

std::optional<std::string> HtmlEntityDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Each input byte is one character: bytes from 0x80 are taken as Latin-1 code points and
  // re-encoded. An unknown, overlong or unterminated reference leaves its '&' in place and copies
  // the rest as plain text; for example "a&b;c" stays "a&b;c".
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // A NUL byte fails the whole decode rather than being copied.
    if (c == 0) return std::nullopt;
    if (c == '&') {
      const size_t semi = text.find(';', i + 1);
      // Bodies longer than 11 characters are not looked up; they are left as text.
      if (semi != std::string_view::npos && semi - i <= 12) {
        const int64_t cp = ReferenceCodePoint(text.substr(i + 1, semi - i - 1));
        if (cp >= 0) {
          // A reference that resolves to NUL, to a value beyond U+10FFFF or to a surrogate fails
          // the whole decode, not just that reference.
          if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
          AppendUtf8(out, static_cast<uint32_t>(cp));
          i = semi;
          continue;
        }
      }
      out += '&';
    } else if (c >= 0x80) {
      AppendUtf8(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string XmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char ch : text) {
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        // Control characters other than tab, LF and CR cannot appear in XML 1.0 text, so they are
        // dropped.
        if (static_cast<unsigned char>(ch) < 0x20 && ch != '\t' && ch != '\n' && ch != '\r') break;
        out += ch;
    }
  }
  return out;
}

std::string PercentEncode(std::string_view text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // Only RFC 3986 unreserved characters pass unchanged; every other byte becomes %XX with
    // upper-case hex, so a space gives %20.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Folds only ASCII letters; bytes from 0x80 must match exactly.
bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string FormatUtcEpoch(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buffer[48];
  // The hour is not zero-padded: 0 seconds gives "19700101 0:00:00".
  std::snprintf(buffer, sizeof buffer, "%04d%02d%02d %d:%02d:%02d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buffer;
}

std::optional<int64_t> ParseInt64(std::string_view text, bool allowNegative) {
  bool negative = false;
  if (allowNegative && !text.empty() && text[0] == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  // Eighteen digits at most means value * 10 + d stays below the int64 limit. A lone "-", a
  // leading '+' and an empty string all fail, while "-0" gives 0.
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

bool ValidAttributeLetters(std::string_view letters) {
  static constexpr std::string_view kAllowed = "DRHSACEI";
  // With no repeats allowed, a longer string must contain a duplicate, so it is rejected early. An
  // empty string is accepted.
  if (letters.size() > kAllowed.size()) return false;
  for (size_t i = 0; i < letters.size(); ++i) {
    if (kAllowed.find(letters[i]) == std::string_view::npos) return false;
    if (letters.find(letters[i], i + 1) != std::string_view::npos) return false;
  }
  return true;
}

// Parses the stamp with ParseStamp and renders it again with FormatStamp.
std::string NormalStamp(std::string_view text) { return FormatStamp(ParseStamp(text)); }

}  // namespace svc
