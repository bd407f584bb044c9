#include "support/xml.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <utility>

#include "core/log.h"
#include "support/stream_writer.h"

namespace {

// Message texts of the parser; callers and tests look for them as written.
constexpr const char kInvalidEndTag[] = "Invalid End Tag ";
constexpr const char kShouldBe[] = " shoud be ";
constexpr const char kUnknownException[] = "Parser: Unknown Exception";

// A reference longer than this ('&' counted, ';' not) is not a reference but plain text.
constexpr size_t kMaxReferenceLength = 10;

constexpr const char kLineEnd[] = "\r\n";
constexpr std::string_view kCDataOpen = "<![CDATA[";
constexpr std::string_view kCDataClose = "]]>";

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

bool StartsWithTextAscii(std::string_view text, size_t at, std::string_view prefix) {
  return text.size() - at >= prefix.size() && SameTextAscii(text.substr(at, prefix.size()), prefix);
}

// Bytes that end an element name. Tab and LF do not: the writer never puts them there and the
// reader has always taken them as part of the name.
struct NameStopTable {
  std::array<bool, 256> stop{};
  constexpr NameStopTable() {
    stop[13] = stop[' '] = stop['/'] = stop['>'] = true;
  }
};
constexpr NameStopTable kNameStop;

bool IsNameStop(char c) { return kNameStop.stop[static_cast<unsigned char>(c)]; }
bool IsTagBlank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// Removes every byte at or below space from both ends.
std::string_view TrimControl(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// Decodes the body of a reference that is none of the five named ones: the bytes after its
// first two are a number (hexadecimal after a leading 'X'), of which the low 8 bits are kept;
// anything else (an unknown named entity such as "&nbsp;") becomes a space.
char NumericReference(std::string_view upperRef) {
  std::string_view digits = upperRef.size() > 2 ? upperRef.substr(2) : std::string_view();
  bool hex = !digits.empty() && digits[0] == 'X';
  if (hex) digits.remove_prefix(1);
  if (digits.empty()) return ' ';
  // At most 8 digits fit in a reference of 10 bytes, so 32 bits never overflow.
  uint32_t number = 0;
  for (char c : digits) {
    uint32_t d;
    if (c >= '0' && c <= '9') {
      d = static_cast<uint32_t>(c - '0');
    } else if (hex && c >= 'A' && c <= 'F') {
      d = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return ' ';
    }
    number = number * (hex ? 16 : 10) + d;
  }
  return static_cast<char>(number & 0xFF);
}

bool NeedsNumericEscape(unsigned char c) {
  return c <= 0x1F || c == 0x22 || (c >= 0x7F && c <= 0x84) || (c >= 0x86 && c <= 0x9F);
}

void AppendEscaped(std::string& out, std::string_view text, bool keepEntities) {
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const char* replacement = nullptr;
    if (c == '<') {
      replacement = "&lt;";
    } else if (c == '>') {
      replacement = "&gt;";
    } else if (c == '&') {
      if (keepEntities && (StartsWithTextAscii(text, i, "&#") || StartsWithTextAscii(text, i, "&amp;") ||
                           StartsWithTextAscii(text, i, "&lt;") || StartsWithTextAscii(text, i, "&gt;"))) {
        continue;
      }
      replacement = "&amp;";
    } else if (!NeedsNumericEscape(c)) {
      continue;
    }
    out.append(text.data() + run, i - run);
    if (replacement) {
      out.append(replacement);
    } else {
      out.append("&#").append(std::to_string(c)).push_back(';');
    }
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

void AppendValueEscaped(std::string& out, std::string_view text) { AppendEscaped(out, text, false); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Free functions

std::string TagValue(const TXMLTag* tag) { return tag ? tag->Value : std::string(); }

std::string GetAttribute(const TXMLTag* tag, std::string_view name) {
  return tag ? tag->GetAttribute(name) : std::string();
}

std::string XmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendEscaped(out, text, false);
  return out;
}

std::string XmlEscapeKeepEntities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendEscaped(out, text, true);
  return out;
}

// Bytes are copied as they are, except references: '&', up to 10 bytes, ';'. The five named
// references are matched ignoring case; anything else is read as a number (see
// NumericReference). A '&' without a ';' close enough is a plain byte.
std::string XmlUnescape(std::string_view text) {
  size_t amp = text.find('&');
  if (amp == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  out.append(text.data(), amp);
  size_t i = amp;
  while (i < text.size()) {
    if (text[i] != '&') {
      size_t next = text.find('&', i);
      if (next == std::string_view::npos) next = text.size();
      out.append(text.data() + i, next - i);
      i = next;
      continue;
    }
    // Only a ';' within the reference's length limit counts; looking no further also keeps a
    // long text full of '&' linear.
    size_t semi = std::string_view::npos;
    const size_t limit = std::min(text.size(), i + kMaxReferenceLength + 1);
    for (size_t j = i + 1; j < limit; ++j) {
      if (text[j] == ';') {
        semi = j;
        break;
      }
    }
    if (semi == std::string_view::npos) {
      out.push_back('&');
      ++i;
      continue;
    }
    char upper[kMaxReferenceLength];
    const size_t len = semi - i;
    for (size_t k = 0; k < len; ++k) upper[k] = UpperAscii(text[i + k]);
    const std::string_view ref(upper, len);
    if (ref == "&LT") {
      out.push_back('<');
    } else if (ref == "&GT") {
      out.push_back('>');
    } else if (ref == "&AMP") {
      out.push_back('&');
    } else if (ref == "&APOS") {
      out.push_back('\'');
    } else if (ref == "&QUOT") {
      out.push_back('"');
    } else {
      out.push_back(NumericReference(ref));
    }
    i = semi + 1;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// TXMLTag

TXMLTag::TXMLTag(TXMLTag* parent) : fParent(parent) {}

TXMLTag::~TXMLTag() { FreeChildren(); }

// Frees the subtree without recursion: each element's children are moved onto a work list
// before the element goes, so no destructor ever has children left to free.
void TXMLTag::FreeChildren() {
  std::vector<std::unique_ptr<TXMLTag>> pending;
  pending.swap(fChildren);
  while (!pending.empty()) {
    std::unique_ptr<TXMLTag> tag = std::move(pending.back());
    pending.pop_back();
    for (auto& child : tag->fChildren) pending.push_back(std::move(child));
    tag->fChildren.clear();
  }
}

TXMLTag* TXMLTag::ChildAt(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= fChildren.size()) return nullptr;
  return fChildren[static_cast<size_t>(index)].get();
}

TXMLTag* TXMLTag::AddChild(const std::string& name, const std::string& attribName,
                           const std::string& attribValue) {
  auto child = std::make_unique<TXMLTag>(this);
  if (!name.empty()) child->Name = name;
  if (!attribName.empty() && !attribValue.empty()) child->Attributes.push_back({attribName, attribValue});
  fChildren.push_back(std::move(child));
  return fChildren.back().get();
}

TXMLTag* TXMLTag::AppendChild(std::unique_ptr<TXMLTag> child) {
  if (!child) return nullptr;
  child->fParent = this;
  fChildren.push_back(std::move(child));
  return fChildren.back().get();
}

TXMLTag* TXMLTag::FindFirst(const std::string& name) {
  fSearchCursor = 0;
  fSearchName = name;
  return FindNext();
}

TXMLTag* TXMLTag::FindNext() {
  while (fSearchCursor < fChildren.size()) {
    TXMLTag* child = fChildren[fSearchCursor++].get();
    if (SameTextAscii(child->Name, fSearchName)) return child;
  }
  return nullptr;
}

int TXMLTag::AttributeIndex(std::string_view name) const {
  for (size_t i = 0; i < Attributes.size(); ++i) {
    if (SameTextAscii(Attributes[i].Name, name)) return static_cast<int>(i);
  }
  return -1;
}

std::string TXMLTag::GetAttribute(std::string_view name) const {
  int index = AttributeIndex(name);
  return index < 0 ? std::string() : Attributes[static_cast<size_t>(index)].Value;
}

void TXMLTag::SetAttribute(const std::string& name, const std::string& value) {
  int index = AttributeIndex(name);
  if (index < 0) {
    Attributes.push_back({name, value});
  } else {
    Attributes[static_cast<size_t>(index)] = {name, value};
  }
}

void TXMLTag::SetAttributeCount(int count) { Attributes.resize(count < 0 ? 0 : static_cast<size_t>(count)); }

std::unique_ptr<TXMLTag> TXMLTag::Detach() {
  TXMLTag* parent = fParent;
  fParent = nullptr;
  if (!parent) return nullptr;
  auto& siblings = parent->fChildren;
  for (auto it = siblings.begin(); it != siblings.end(); ++it) {
    if (it->get() == this) {
      std::unique_ptr<TXMLTag> self = std::move(*it);
      siblings.erase(it);
      return self;
    }
  }
  return nullptr;
}

void TXMLTag::Clear() {
  Name.clear();
  Value.clear();
  CData = false;
  fSearchName.clear();
  FreeChildren();
  Attributes.clear();
}

// ---------------------------------------------------------------------------------------------
// TXML

TXML::TXML() : fRoot(std::make_unique<TXMLTag>()) {}

TXML::~TXML() = default;

void TXML::Reset() {
  fRoot = std::make_unique<TXMLTag>();
  fErrors.clear();
}

void TXML::LoadFromString(std::string text) {
  Reset();
  fText = std::move(text);
  fPosition = 0;
  try {
    Parse();
  } catch (...) {
    BW_LOG_CAUGHT();
    // Whatever went wrong (in practice only memory), the tree read so far stays usable.
    try {
      fErrors.emplace_back(kUnknownException);
    } catch (...) {
    }
  }
}

// One position runs through the whole text. The element whose content is being read is `cur`;
// reading "one level down" makes a child current and its end tag returns to the parent, so
// the nesting lives in the parent links and the loop never recurses. Every place where the
// text ends too early simply stops: open elements stay as they are.
void TXML::Parse() {
  const std::string& s = fText;
  const size_t n = s.size();
  const char* p = s.data();
  TXMLTag* const root = fRoot.get();
  TXMLTag* cur = root;
  size_t& pos = fPosition;

  auto find = [&](char c, size_t from) -> size_t {
    if (from >= n) return std::string::npos;
    const void* hit = std::memchr(p + from, c, n - from);
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - p) : std::string::npos;
  };

  for (;;) {
    // 1. Text up to the next markup; CDATA sections on the way become the value.
    const size_t textStart = pos;
    bool sawCData = false;
    size_t lt;
    for (;;) {
      lt = find('<', pos);
      if (lt == std::string::npos) {
        pos = n;
        return;
      }
      if (s.compare(lt, kCDataOpen.size(), kCDataOpen) == 0) {
        const size_t dataStart = lt + kCDataOpen.size();
        const size_t close = s.find(kCDataClose, dataStart);
        if (close == std::string::npos) {  // unterminated: the text ends inside it
          pos = n;
          return;
        }
        cur->Value.assign(p + dataStart, close - dataStart);
        cur->CData = true;
        sawCData = true;
        pos = close + kCDataClose.size();
        continue;
      }
      break;
    }

    // 2. Only the first run of text counts; text after a child element is dropped. The markup
    // of a CDATA section is never text, even when the section was empty.
    if (!sawCData && cur->Value.empty() && cur->fChildren.empty()) {
      std::string_view run = TrimControl(std::string_view(p + textStart, lt - textStart));
      if (!run.empty()) cur->Value = XmlUnescape(run);
    }

    // 3. The kind of markup.
    pos = lt + 1;
    if (pos >= n) return;
    const char kind = p[pos];
    const bool isEnd = kind == '/';
    const bool isDeclaration = kind == '!' || kind == '?';
    if (isEnd || isDeclaration) ++pos;

    // 4. The name.
    const size_t nameStart = pos;
    while (pos < n && !IsNameStop(p[pos])) ++pos;
    if (pos >= n) return;
    const std::string_view name(p + nameStart, pos - nameStart);
    while (pos < n && (p[pos] == '\r' || p[pos] == '\n')) ++pos;

    // 5. An end tag closes the current element, matching or not.
    if (isEnd) {
      pos = std::min(pos + 1, n);
      if (name != cur->Name) {
        std::string message(kInvalidEndTag);
        message.append("\"").append(name).append("\"").append(kShouldBe);
        message.append("\"").append(cur->Name).append("\"");
        fErrors.push_back(std::move(message));
      }
      if (cur == root) return;  // the document's own content is complete
      cur = cur->fParent;
      continue;
    }

    // 6. A start tag or declaration: a new child, then its attributes.
    auto owned = std::make_unique<TXMLTag>(cur);
    owned->Name.assign(name);
    cur->fChildren.push_back(std::move(owned));
    TXMLTag* child = cur->fChildren.back().get();
    bool empty = false;
    for (;;) {
      while (pos < n && IsTagBlank(p[pos])) ++pos;
      if (pos >= n) return;
      const size_t attribStart = pos;
      size_t nameEnd = std::string::npos;  // the last space or '/' before the '='
      while (pos < n && p[pos] != '=' && p[pos] != '>') {
        if (p[pos] == '/') {
          empty = true;
          nameEnd = pos;
        } else if (p[pos] == ' ') {
          nameEnd = pos;
        }
        ++pos;
      }
      if (pos >= n) return;
      if (p[pos] == '>') {
        ++pos;
        if (!isDeclaration && !empty) cur = child;
        break;
      }
      // '=': the value is what the next pair of double quotes holds. Single quotes are not
      // quotes here; such a value runs on to the next double quotes in the text.
      if (nameEnd == std::string::npos) nameEnd = pos;
      const size_t open = find('"', pos + 1);
      const size_t close = open == std::string::npos ? open : find('"', open + 1);
      if (close == std::string::npos) {
        pos = n;
        return;
      }
      child->Attributes.push_back({XmlUnescape(std::string_view(p + attribStart, nameEnd - attribStart)),
                                   XmlUnescape(std::string_view(p + open + 1, close - open - 1))});
      pos = close + 1;
    }
  }
}

// Layout: one element per line, CR LF, one space of indent per level; an element with children
// is written with its children only, a value is written on the element's own line. The XML
// declaration ("xml" elements) is never written. Walks the tree with an explicit stack.
void TXML::BuildText() {
  fText.clear();
  std::string& out = fText;
  struct Frame {
    const TXMLTag* tag;
    size_t next;
  };
  std::vector<Frame> stack;
  stack.push_back({fRoot.get(), 0});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const size_t depth = stack.size() - 1;  // indent of this frame's children
    if (frame.next < frame.tag->fChildren.size()) {
      const TXMLTag* tag = frame.tag->fChildren[frame.next++].get();
      if (tag->Name == "xml") continue;
      out.append(depth, ' ');
      out.push_back('<');
      out.append(tag->Name);
      for (const TXMLAttrib& a : tag->Attributes) {
        out.push_back(' ');
        out.append(a.Name);
        out.append("=\"");
        AppendValueEscaped(out, a.Value);
        out.push_back('"');
      }
      if (!tag->fChildren.empty()) {
        out.append(">").append(kLineEnd);
        stack.push_back({tag, 0});  // invalidates `frame`
      } else if (tag->Value.empty()) {
        out.append("/>").append(kLineEnd);
      } else {
        out.push_back('>');
        // A value holding "]]>" cannot live in one CDATA section; escaped text keeps it whole.
        if (tag->CData && tag->Value.find(kCDataClose) == std::string::npos) {
          out.append(kCDataOpen).append(tag->Value).append(kCDataClose);
        } else {
          AppendValueEscaped(out, tag->Value);
        }
        out.append("</").append(tag->Name).append(">").append(kLineEnd);
      }
    } else {
      if (depth > 0) {
        out.append(depth - 1, ' ');
        out.append("</").append(frame.tag->Name).append(">").append(kLineEnd);
      }
      stack.pop_back();
    }
  }
}

// The file writer creates missing folders, replaces an existing file and retries opening while
// another program holds the file.
bool TXML::SaveToFile(const std::string& path) const {
  TFileWriter writer;
  if (!writer.Open(path)) return false;
  const bool written = writer.WriteText(fText);
  writer.Close();
  return written;
}
