/*
 * Packs named parameters into a checksummed, scrambled, URL-safe Base64 text and unpacks such text
 * back into the list. Encode lays out "_CRC" TAB sum, then CR NAME TAB escaped value for each
 * parameter, XORs every byte after the first with the table, Base64-encodes and swaps '+', '/' and
 * '=' for '-', '_' and '@'. Decode undoes these steps in reverse order, checks the sum over the
 * parameter part and merges into a copy. HtmlEntityEncode and the rotation helpers share no state
 * with TCryptURL.
 */
#include "support/crypt_url.h"

#include <chrono>
#include <cstring>
#include <utility>

#include "core/log.h"
#include "support/base64.h"

namespace crypt_url {

namespace {

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string UpperName(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = UpperAscii(c);
  return out;
}

// Replace-all without rescanning the replaced text, one pass per escape.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (true) {
    const size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

// A checksum item's value: plain decimal digits only; more digits than any checksum can have
// never match.
bool ParseChecksum(std::string_view text, uint32_t& value) {
  // At most 9 digits keeps v * 10 + 9 below 2^32 so it cannot wrap; a real checksum never has more
  // than 5.
  if (text.empty() || text.size() > 9) return false;
  uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  value = v;
  return true;
}

}  // namespace

uint32_t Checksum(std::string_view text) {
  uint32_t sum = 0;
  for (unsigned char c : text) {
    sum += c;
    // The fold keeps the sum at most 65,535: 65,530 plus 'A' (65) is 65,595, which becomes 60.
    if (sum > 0xFFFF) sum %= 0xFFFF;
  }
  return sum;
}

std::string EscapeValue(std::string_view value) {
  std::string s = ReplaceAll(value, "\n", "\n1");
  s = ReplaceAll(s, "\r", "\n3");
  return ReplaceAll(s, "\t", "\n2");
}

// The reverse of EscapeValue's order, with LF '1' last: a value LF '3' escapes to LF '1' '3', and
// replacing LF '1' first would leave LF '3' to be read as CR.
std::string UnescapeValue(std::string_view value) {
  std::string s = ReplaceAll(value, "\n2", "\t");
  s = ReplaceAll(s, "\n3", "\r");
  return ReplaceAll(s, "\n1", "\n");
}

void Scramble(std::string& bytes, const unsigned char* table) {
  // Starting at 1 leaves byte 0 as it is, so the scrambled text always begins with the plain first
  // character of "_CRC".
  for (size_t i = 1; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>(static_cast<unsigned char>(bytes[i]) ^ table[(i - 1) % 256]);
  }
}

}  // namespace crypt_url

using namespace crypt_url;

TCryptURL::TCryptURL() : FTable(kScrambleTable, kScrambleTable + 256) {}

void TCryptURL::SetParam(std::string_view name, std::string_view value) {
  std::string upper = UpperName(name);
  for (TParam& p : FParams) {
    if (p.Name == upper) {
      p.Value.assign(value);
      return;
    }
  }
  FParams.push_back(TParam{std::move(upper), std::string(value)});
}

std::string TCryptURL::GetParam(std::string_view name) const {
  const int i = IndexOfParam(name);
  return i < 0 ? std::string() : FParams[static_cast<size_t>(i)].Value;
}

int TCryptURL::IndexOfParam(std::string_view name) const {
  const std::string upper = UpperName(name);
  for (size_t i = 0; i < FParams.size(); ++i) {
    if (FParams[i].Name == upper) return static_cast<int>(i);
  }
  return -1;
}

void TCryptURL::ClearParams() { FParams.clear(); }

uint32_t TCryptURL::TickCount() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<uint32_t>(ms.count());
}

std::string TCryptURL::Encode() {
  // Going through SetParam, a RANDOMIZER already in the list keeps its place and only gets the new
  // tick.
  SetParam(kRandomizerName, std::to_string(TickCount()));

  std::string params;
  for (const TParam& p : FParams) {
    params += kItemSeparator;
    params += p.Name;
    params += kNameSeparator;
    params += EscapeValue(p.Value);
  }

  // The checksum covers only the parameter part, each item with its leading CR, not the "_CRC"
  // item itself.
  std::string text = kChecksumName;
  text += kNameSeparator;
  text += std::to_string(Checksum(params));
  text += params;

  Scramble(text, FTable.data());

  std::string packed = Base64Encode(text);
  for (char& c : packed) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
    else if (c == '=') c = '@';
  }
  return packed;
}

bool TCryptURL::Decode(std::string_view packed) {
  // Cleared first, so every early return below leaves Valid() false.
  FValid = 0;
  try {
    if (packed.empty()) return false;

    std::string b64(packed);
    for (char& c : b64) {
      // Both '.' and '@' are read as '=', though Encode writes only '@'.
      if (c == '-') c = '+';
      else if (c == '_') c = '/';
      else if (c == '.' || c == '@') c = '=';
    }
    std::string text;
    if (!Base64Decode(b64, text)) return false;

    Scramble(text, FTable.data());

    const std::string_view all(text);
    // The first item runs up to the first CR and must be "_CRC" TAB checksum; a text with no CR
    // has no parameters, so its checksum must be 0.
    const size_t firstCr = all.find(kItemSeparator);
    const std::string_view first = all.substr(0, firstCr);
    const size_t tab = first.find(kNameSeparator);
    if (tab == std::string_view::npos || first.substr(0, tab) != kChecksumName) return false;
    uint32_t expected = 0;
    if (!ParseChecksum(UnescapeValue(first.substr(tab + 1)), expected)) return false;

    const std::string_view params =
        firstCr == std::string_view::npos ? std::string_view() : all.substr(firstCr);
    if (Checksum(params) != expected) return false;

    // Merge into a copy so that a failure half-way leaves the list untouched.
    TCryptURL merged;
    merged.FParams = FParams;
    size_t pos = 0;  // params[pos] is the CR that opens the next item
    // Each item starts just after the CR at pos; an item with no TAB becomes a parameter with an
    // empty value, and since SetParam upper-cases names, a name repeated in the text keeps its
    // last value.
    while (pos < params.size()) {
      const size_t next = params.find(kItemSeparator, pos + 1);
      const std::string_view item = params.substr(pos + 1, next == std::string_view::npos
                                                               ? std::string_view::npos
                                                               : next - pos - 1);
      const size_t itemTab = item.find(kNameSeparator);
      if (itemTab == std::string_view::npos) {
        merged.SetParam(item, "");
      } else {
        merged.SetParam(item.substr(0, itemTab), UnescapeValue(item.substr(itemTab + 1)));
      }
      if (next == std::string_view::npos) break;
      pos = next;
    }
    // Only here does the list change, and only this path sets Valid().
    FParams = std::move(merged.FParams);
    FValid = 1;
    return true;
  } catch (...) {
    BW_LOG_CAUGHT();
    FValid = 0;
    return false;
  }
}

namespace {

// HTML 4.01 Latin-1 entity names for the characters 160..255, in code order.
constexpr const char* kLatin1Entities[96] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",
    "uml",    "copy",   "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",
    "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",  "para",   "middot",
    "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest",
    "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil",
    "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",
    "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",
    "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",
    "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil",
    "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",
    "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
    "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml",
};

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

std::string Rotate(std::string_view text, int amount) {
  std::string out(text);
  for (char& c : out) {
    const unsigned char b = static_cast<unsigned char>(c);
    // Only the 79 bytes '0' (48) to '~' (126) move, wrapping inside that range: '~' rotated by 1
    // becomes '0'.
    if (b >= '0' && b <= '~') c = static_cast<char>('0' + (b - '0' + amount) % 79);
  }
  return out;
}

}  // namespace

std::string HtmlEntityEncode(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    switch (c) {
      case u'"': out += "&quot;"; continue;
      case u'&': out += "&amp;"; continue;
      case u'<': out += "&lt;"; continue;
      case u'>': out += "&gt;"; continue;
      default: break;
    }
    // Below 160 the character becomes its single byte, control characters and 128..159 included.
    if (c < 160) {
      out += static_cast<char>(c);
    } else if (c <= 255) {
      out += '&';
      out += kLatin1Entities[c - 160];
      out += ';';
    } else {
      // Numeric references name code points; the halves of a pair would name nothing.
      uint32_t code = c;
      // A pair becomes one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
      // written "&#128512;".
      if (IsHigh(c) && i + 1 < text.size() && IsLow(text[i + 1])) {
        code = 0x10000 + ((uint32_t(c) - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00);
        ++i;
      } else if (IsHigh(c) || IsLow(c)) {
        code = 0xFFFD;
      }
      out += "&#";
      out += std::to_string(code);
      out += ';';
    }
  }
  return out;
}

std::string RotateText(std::string_view text) { return Rotate(text, kRotateAmount % 79); }

// The two amounts add up to 79, one full turn; when kRotateAmount % 79 is 0, both are whole turns
// and leave the text as it is.
std::string RotateTextBack(std::string_view text) { return Rotate(text, 79 - kRotateAmount % 79); }
