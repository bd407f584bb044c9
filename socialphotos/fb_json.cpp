/*
 * Turns a JSON reply into a tree of TFBStringList: a member becomes a line "name=value", a member
 * whose value is null a bare name, and an object or array a line with its name that carries a
 * child list. Array elements are named by their index "0", "1" and so on. JSONParser reads with a
 * one-based position Pos_: NextChar returns Text_[Pos_ - 1] and moves on, Back steps one back, and
 * Skip passes the rest of a word. The state goes from reading to end of text or to syntax error,
 * never back. Lookups in the lists compare ASCII letters case-blind.
 */
#include "socialphotos/fb_json.h"

#include <utility>

namespace {

char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hexadecimal digits at text[at..at+3]; -1 when they are not all there.
long Hex4(const std::string& text, size_t at) {
  if (at + 4 > text.size()) return -1;
  long value = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const int digit = HexValue(text[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// `word` must be lower case, since only the text's letters are folded: "TRUE" matches "true". What
// follows the word is not checked.
bool SameAsciiNoCase(const std::string& text, size_t at, const char* word) {
  for (size_t i = 0; word[i]; ++i) {
    if (at + i >= text.size()) return false;
    char c = text[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != word[i]) return false;
  }
  return true;
}

WideString IndexName(int index) { return platform::Utf8ToWide(std::to_string(index)); }

}  // namespace

bool SameTextAscii(const WideString& a, const WideString& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

int TFBStringList::Add(const WideString& line) { return AddObject(line, nullptr); }

// Returns the new line's index; the list takes ownership of `child`.
int TFBStringList::AddObject(const WideString& line, std::unique_ptr<TFBStringList> child) {
  Lines_.push_back(TLine{line, std::move(child)});
  return Count() - 1;
}

int TFBStringList::IndexOf(const WideString& line) const {
  for (size_t i = 0; i < Lines_.size(); ++i) {
    if (SameTextAscii(Lines_[i].Text, line)) return static_cast<int>(i);
  }
  return -1;
}

// Name "id" finds "id=5" and "ID=5" but not "idx=5" or a bare "id" line, so a null member or a
// child list is never found here.
int TFBStringList::IndexOfName(const WideString& name) const {
  for (size_t i = 0; i < Lines_.size(); ++i) {
    const WideString& text = Lines_[i].Text;
    if (text.size() > name.size() && text[name.size()] == u'=' &&
        SameTextAscii(text.substr(0, name.size()), name)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

WideString TFBStringList::Value(const WideString& name) const {
  const int i = IndexOfName(name);
  return i < 0 ? WideString() : Lines_[static_cast<size_t>(i)].Text.substr(name.size() + 1);
}

// Uses IndexOf, which needs the whole line to equal the name; a null member matches too and gives
// a null child.
TFBStringList* TFBStringList::Child(const WideString& name) const {
  const int i = IndexOf(name);
  return i < 0 ? nullptr : Lines_[static_cast<size_t>(i)].Object.get();
}

WideString JsonValue(const WideString& name, const TFBStringList& list) { return list.Value(name); }

// Example: U+00E9 gives the two bytes C3 A9.
std::string Utf8OfCodePoint(uint32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp <= 0xFFFF) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp <= 0x1FFFFF) {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

std::string JsonUnescape(const std::string& text) {
  if (text.find('\\') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i + 1 >= text.size()) break;  // a lone backslash at the very end
    // i now points at the escaped character, so the loop's ++i moves past it.
    const char e = text[++i];
    switch (e) {
      case '"': case '\'': case '/': case '\\': out += e; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        const long unit = Hex4(text, i + 1);
        if (unit < 0) throw EJsonError("\\u without four hexadecimal digits");
        // i moves to the last hexadecimal digit, so the loop's ++i lands after the escape.
        i += 4;
        uint32_t cp = static_cast<uint32_t>(unit);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // A high surrogate counts only together with the low one escaped right after it.
          const long low = (i + 2 < text.size() && text[i + 1] == '\\' && text[i + 2] == 'u')
                               ? Hex4(text, i + 3) : -1;
          if (low >= 0xDC00 && low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
            i += 6;
          } else {
            // A high surrogate without its low one, and a lone low one below, become U+FFFD; an
            // escape that follows is then read on its own.
            cp = 0xFFFD;
          }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          cp = 0xFFFD;
        }
        out += Utf8OfCodePoint(cp);
        break;
      }
      default: break;  // unknown escapes vanish with their character
    }
  }
  return out;
}

JSONParser::JSONParser(std::string text) : Text_(std::move(text)), Len_(Text_.size()) {}

void JSONParser::End() {
  // A syntax error stays one: reaching the end afterwards must not turn it into success.
  if (State_ == kJsonReading) State_ = kJsonEndOfText;
}

// Only ' ' is skipped, not tabs or line ends. At the last character Pos_ stays and the state
// becomes end of text, so callers test State_ after each read to tell a final character from one
// with more after it. An empty text gives '\0' at once.
char JSONParser::NextChar() {
  if (Len_ == 0) {
    End();
    return '\0';
  }
  for (;;) {
    const char c = Text_[Pos_ - 1];
    if (Pos_ < Len_) {
      ++Pos_;
    } else {
      End();
      return c;
    }
    if (c != ' ') return c;
  }
}

// Never goes below position 1, the first character.
void JSONParser::Back() {
  if (Pos_ > 1) --Pos_;
}

// Called after a word's first letter: Skip(3) passes the rest of "null" or "true". An overrun
// clamps to the last position and ends reading.
void JSONParser::Skip(size_t count) {
  Pos_ += count;
  if (Pos_ > Len_) {
    Pos_ = Len_ == 0 ? 1 : Len_;
    End();
  }
}

bool JSONParser::Enter() {
  // Replies nest a few levels; a hostile one must not exhaust the stack.
  if (Depth_ >= kMaxDepth) {
    Fail();
    return false;
  }
  // The caller lowers Depth_ again once the child list has been read.
  ++Depth_;
  return true;
}

// The text must start with '{' after blanks; an array or bare value at the top is a syntax error,
// as is a throw from unescaping. The returned state is end of text after a complete object, a
// syntax error, or still reading when characters follow the closing '}'.
uint8_t JSONParser::Parse(TFBStringList& into) {
  if (Len_ == 0) {
    Fail();
    return State_;
  }
  try {
    if (NextChar() != '{') Fail();
    if (State_ == kJsonReading) ReadObject(into);
  } catch (const EJsonError&) {
    Fail();
  }
  return State_;
}

WideString JSONParser::ReadString() {
  // Pos_ is the character after the opening quote. The string ends at the first quote that is
  // not escaped; a backslash always takes the character after it along, so "\\" before the
  // quote ends the string.
  size_t i = Pos_ - 1;
  const size_t start = i;
  // At the very end of the text the opening quote was the last character: no string follows.
  if (State_ != kJsonReading) {
    Fail();
    return u"error";
  }
  while (i < Len_ && Text_[i] != '"') i += Text_[i] == '\\' ? 2 : 1;
  if (i >= Len_) {
    Fail();
    return u"error";
  }
  const std::string raw = Text_.substr(start, i - start);
  // Past the closing quote; a quote that is the last character ends the text.
  Pos_ = i + 1;
  Skip(1);
  // Escapes are undone on the UTF-8 bytes first, then the result is widened.
  return platform::Utf8ToWide(JsonUnescape(raw));
}

// The first character (sign, digit or '.') is taken as is, then only digits and '.'; the text is
// kept, so "-12.5" stays "-12.5", and an 'e' is left for the caller.
std::string JSONParser::ReadNumber() {
  std::string number(1, NextChar());
  while (State_ == kJsonReading) {
    const char c = NextChar();
    if (IsDigit(c) || c == '.') {
      number += c;
    } else {
      // Only while reading: at the end of text Pos_ did not move, so a step back would read the
      // last character again.
      if (State_ == kJsonReading) Back();
      break;
    }
  }
  return number;
}

// `pending` is true between a member's name and its value: a second name or a comma there is an
// error, as is ':' without a name. A comma is accepted whenever no name is pending.
void JSONParser::ReadObject(TFBStringList& into) {
  WideString name;
  bool pending = false;
  for (;;) {
    const char c = NextChar();
    // '}' closes this object; any other state than reading also stops it and leaves the end or the
    // error for the caller to see.
    if (c == '}' || State_ != kJsonReading) return;
    if (c == '"') {
      if (pending) return Fail();
      name = ReadString();
      pending = true;
    } else if (c == ',') {
      if (pending) return Fail();
    } else if (c == ':') {
      if (!pending) return Fail();
      const char v = NextChar();
      if (State_ != kJsonReading) return;  // the text ended before the value
      if (v == '"') {
        const WideString value = ReadString();
        if (State_ == kJsonSyntaxError) return;
        into.Add(name + u"=" + value);
      } else if (v == '[' || v == '{') {
        if (!Enter()) return;
        auto child = std::make_unique<TFBStringList>();
        if (v == '[')
          ReadArray(*child);
        else
          ReadObject(*child);
        --Depth_;
        // The line has just the name and carries the child list.
        into.AddObject(name, std::move(child));
      } else if (IsDigit(v) || v == '+' || v == '-' || v == '.') {
        Back();
        into.Add(name + u"=" + platform::Utf8ToWide(ReadNumber()));
      } else if (Text_.compare(Pos_ - 2, 4, "null") == 0) {
        into.Add(name);
        Skip(3);
      } else if (SameAsciiNoCase(Text_, Pos_ - 2, "true")) {
        into.Add(name + u"=true");
        Skip(3);
      } else if (SameAsciiNoCase(Text_, Pos_ - 2, "false")) {
        into.Add(name + u"=false");
        Skip(4);
      } else {
        return Fail();
      }
      name.clear();
      pending = false;
    } else {
      return Fail();
    }
    if (State_ == kJsonSyntaxError) return;
  }
}

// `count` names the elements and `comma` records a comma seen since the last one; a leading comma
// or two in a row are errors.
void JSONParser::ReadArray(TFBStringList& into) {
  int count = 0;
  bool comma = false;
  for (;;) {
    const char c = NextChar();
    if (c == ']' || State_ != kJsonReading) return;
    if (c == ',') {
      if (comma || count == 0) return Fail();
      comma = true;
      continue;
    }
    if (c == 'n') {
      if (Text_.compare(Pos_ - 2, 4, "null") != 0) return Fail();
      // A null element keeps its index as an empty child list, so later elements keep their
      // positions.
      into.AddObject(IndexName(count), std::make_unique<TFBStringList>());
      Skip(3);
    } else if (c == '{') {
      if (count > 0 && !comma) return Fail();
      if (!Enter()) return;
      auto child = std::make_unique<TFBStringList>();
      ReadObject(*child);
      --Depth_;
      into.AddObject(IndexName(count), std::move(child));
    } else if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
      Back();
      // Example: [7,8] gives the lines "0=7" and "1=8".
      into.Add(IndexName(count) + u"=" + platform::Utf8ToWide(ReadNumber()));
    } else {
      return Fail();
    }
    ++count;
    comma = false;
    if (State_ == kJsonSyntaxError) return;
  }
}

TJsonParseResult ParseJson(const std::string& text) {
  // The list exists even on failure; after a syntax error it holds what was read before the error.
  TJsonParseResult result;
  result.List = std::make_unique<TFBStringList>();
  JSONParser parser(text);
  result.State = parser.Parse(*result.List);
  return result;
}
