#pragma once
// The program's own small, forgiving XML reader and writer. Every XML text the client handles
// (service answers, settings and library definitions, listings, usage reports) goes through it,
// and its quirks decide how those texts are read, so it is deliberately not a standard parser:
// it is neither validating nor namespace-aware, and it never fails on bad input; it keeps what
// it could read.
//
// Everything works on 8-bit strings and no character set is converted: UTF-8 stays UTF-8 in
// names, values and attributes, and callers convert to and from UTF-16 themselves.
//
// Ownership: a TXML owns its root and every element owns its children (unique_ptr). An element
// leaves its tree, and is freed with the returned pointer, through Detach.
//
// Nothing here recurses over the tree: parsing, writing and freeing walk it with explicit
// stacks, so a deeply nested document cannot exhaust the stack.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct TXMLAttrib {
  std::string Name;
  std::string Value;  // entity-decoded
};

class TXMLTag {
 public:
  // A new element linked to `parent` but not yet among its children: only AddChild (or
  // AppendChild) puts an element into the parent's list.
  explicit TXMLTag(TXMLTag* parent = nullptr);
  ~TXMLTag();
  TXMLTag(const TXMLTag&) = delete;
  TXMLTag& operator=(const TXMLTag&) = delete;

  std::string Name;   // spelled as in the text
  std::string Value;  // decoded text content, or the raw content of a CDATA section
  bool CData = false;  // Value came from a CDATA section and is written back as one
  std::vector<TXMLAttrib> Attributes;  // document order; a repeated name is kept twice

  TXMLTag* Parent() const { return fParent; }

  int ChildCount() const { return static_cast<int>(fChildren.size()); }
  // The child at a 0-based index, or null when the index is out of range.
  TXMLTag* ChildAt(int index) const;

  // Appends a new child and returns it. The name is set when given; one attribute is set when
  // both its name and its value are given.
  TXMLTag* AddChild(const std::string& name = std::string(),
                    const std::string& attribName = std::string(),
                    const std::string& attribValue = std::string());
  // Appends an element that the caller owned (for example one taken out of another tree with
  // Detach) and links it to this element. Returns it; null when `child` is null.
  TXMLTag* AppendChild(std::unique_ptr<TXMLTag> child);

  // Direct children only, names compared ignoring ASCII letter case. The search state belongs
  // to this element, so two interleaved searches on the same parent disturb each other.
  TXMLTag* FindFirst(const std::string& name);
  TXMLTag* FindNext();

  // 0-based index of the first attribute with that name (ASCII case ignored), or -1.
  int AttributeIndex(std::string_view name) const;
  // The attribute's value, or an empty string when absent.
  std::string GetAttribute(std::string_view name) const;
  // Overwrites name and value of the first matching attribute (so the name takes the new
  // spelling), or appends a new attribute.
  void SetAttribute(const std::string& name, const std::string& value);
  // Truncates the attribute list, or extends it with empty attributes.
  void SetAttributeCount(int count);

  // Takes the element out of its parent's children (later children move up by one place) and
  // clears its parent link. The result owns the element: dropping it frees the element, so
  // `tag->Detach();` removes and frees it. Null when the element was in no parent's list (it is
  // then already owned by whoever created it).
  std::unique_ptr<TXMLTag> Detach();

  // Empties name, value and search name, frees all children (last to first) and drops all
  // attributes. The CDATA flag goes too: it describes a value that no longer exists.
  void Clear();

 private:
  friend class TXML;

  TXMLTag* fParent = nullptr;
  std::vector<std::unique_ptr<TXMLTag>> fChildren;
  std::string fSearchName;
  size_t fSearchCursor = 0;

  void FreeChildren();
};

class TXML {
 public:
  TXML();
  ~TXML();
  TXML(const TXML&) = delete;
  TXML& operator=(const TXML&) = delete;

  // Discards the previous tree and errors, keeps `text` and parses it. Never throws: problems
  // go to Errors(), and a malformed or truncated text yields the tree read up to where reading
  // stopped.
  void LoadFromString(std::string text);
  // Frees the tree, makes a new empty root and empties the errors.
  void Reset();
  // Serialises the tree into Text(): CR LF line ends, one space of indent per level, no XML
  // declaration and no byte-order mark.
  void BuildText();
  // Writes Text() byte for byte (callers call BuildText first). Missing folders are created,
  // an existing file is replaced, and opening is retried while access is denied. Returns false
  // when the file could not be written.
  bool SaveToFile(const std::string& path) const;

  TXMLTag* Root() const { return fRoot.get(); }
  const std::string& Text() const { return fText; }
  const std::vector<std::string>& Errors() const { return fErrors; }
  // 1-based index into Text() where the last parse stopped.
  size_t Position() const { return fPosition + 1; }

 private:
  std::unique_ptr<TXMLTag> fRoot;
  std::string fText;
  std::vector<std::string> fErrors;
  size_t fPosition = 0;  // 0-based

  void Parse();
};

// The element's value, or an empty string for null, so callers can chain FindFirst.
std::string TagValue(const TXMLTag* tag);
// The element's attribute value, or an empty string when the element is null or lacks it.
std::string GetAttribute(const TXMLTag* tag, std::string_view name);

// The escaping BuildText applies to values: < > & as named references; the bytes 0x00-0x1F,
// '"', 0x7F-0x84 and 0x86-0x9F as decimal references; everything else unchanged.
std::string XmlEscape(std::string_view text);
// As XmlEscape, for text that may already hold references: a '&' that begins "&#", "&amp;",
// "&lt;" or "&gt;" (any case) is kept; any other '&' becomes "&amp;".
std::string XmlEscapeKeepEntities(std::string_view text);
// The entity decoding the parser applies. A '&' whose ';' lies within 10 bytes starts a
// reference: "&lt;", "&gt;", "&amp;", "&apos;" and "&quot;" in any letter case; anything else is
// read as a number after its first two bytes (hexadecimal after an 'x'), of which the low 8 bits
// are kept, or as a space when it is no number (so "&nbsp;" is a space). A '&' without such a
// ';' is a plain byte.
std::string XmlUnescape(std::string_view text);
