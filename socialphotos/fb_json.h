#pragma once
// The photo plug-in's reader of the social network's JSON replies. One JSON object becomes a
// tree of string lists: scalar members are lines "name=value" (null: the name alone), objects
// and arrays are lines carrying a child list; array elements are named 0, 1, ... Lookups by
// name and by whole line ignore ASCII case. The reader never throws: a syntax error is a state.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/text.h"

// A list of UTF-16 lines, each with an optional child list that the list owns.
class TFBStringList {
 public:
  TFBStringList() = default;
  TFBStringList(const TFBStringList&) = delete;
  TFBStringList& operator=(const TFBStringList&) = delete;

  int Count() const { return static_cast<int>(Lines_.size()); }
  const WideString& Strings(int index) const { return Lines_.at(static_cast<size_t>(index)).Text; }
  // The child list of line `index`; null when the line carries none.
  TFBStringList* Objects(int index) const { return Lines_.at(static_cast<size_t>(index)).Object.get(); }

  int Add(const WideString& line);
  int AddObject(const WideString& line, std::unique_ptr<TFBStringList> child);
  // Hands the child list of line `index` to the caller; the line stays, without a list.
  std::unique_ptr<TFBStringList> TakeObject(int index) {
    return std::move(Lines_.at(static_cast<size_t>(index)).Object);
  }
  void Clear() { Lines_.clear(); }

  // First line equal to `line` (ASCII case ignored); -1 when none.
  int IndexOf(const WideString& line) const;
  // First line of the form name '=' value (name compared without ASCII case); -1 when none.
  int IndexOfName(const WideString& name) const;
  // The value of IndexOfName(name); empty when none.
  WideString Value(const WideString& name) const;
  // The child list of the first line that is exactly `name` (an object or array member); null
  // when there is no such line or it carries no list.
  TFBStringList* Child(const WideString& name) const;

 private:
  struct TLine {
    WideString Text;
    std::unique_ptr<TFBStringList> Object;
  };
  std::vector<TLine> Lines_;
};

// States of the reader.
inline constexpr uint8_t kJsonReading = 0;
inline constexpr uint8_t kJsonSyntaxError = 1;
inline constexpr uint8_t kJsonEndOfText = 2;

// Raised by JsonUnescape for a \u escape without four hexadecimal digits after it.
class EJsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The reader over one reply (its raw bytes). Positions are 1-based.
class JSONParser {
 public:
  explicit JSONParser(std::string text);

  // Reads the object the text must begin with (blanks before it allowed) into `into`.
  // Returns the state: kJsonReading or kJsonEndOfText when the object was read, kJsonSyntaxError
  // otherwise (`into` then holds what was read before the error).
  uint8_t Parse(TFBStringList& into);

  uint8_t State() const { return State_; }
  size_t Position() const { return Pos_; }

 private:
  char NextChar();
  void Back();
  void Fail() { State_ = kJsonSyntaxError; }
  void End();
  void Skip(size_t count);
  bool Enter();
  void ReadObject(TFBStringList& into);
  void ReadArray(TFBStringList& into);
  WideString ReadString();
  std::string ReadNumber();

  std::string Text_;
  size_t Len_ = 0;
  size_t Pos_ = 1;
  uint8_t State_ = kJsonReading;
  int Depth_ = 0;
  static constexpr int kMaxDepth = 200;  // deeper nesting is a syntax error
};

struct TJsonParseResult {
  std::unique_ptr<TFBStringList> List;  // never null
  uint8_t State = kJsonSyntaxError;
  bool Ok() const { return State != kJsonSyntaxError; }
};

// Reads one object. An empty text is a syntax error.
TJsonParseResult ParseJson(const std::string& text);

// The value of the first "name=value" line of `list`; empty when none (lines without '=' are
// not values).
WideString JsonValue(const WideString& name, const TFBStringList& list);

// Replaces JSON escapes in the raw characters of a string. \uXXXX becomes UTF-8; a high and a
// low surrogate escape in a row become the one character they stand for, a lone surrogate
// becomes U+FFFD. A backslash before any other character is dropped with that character.
// Throws EJsonError when \u is not followed by four hexadecimal digits.
std::string JsonUnescape(const std::string& text);

// The UTF-8 bytes of a code point: 1 to 4 bytes up to 2,097,151; nothing above.
std::string Utf8OfCodePoint(uint32_t codePoint);

// ASCII-case-insensitive equality of UTF-16 texts, as the lookups use it.
bool SameTextAscii(const WideString& a, const WideString& b);
