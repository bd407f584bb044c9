#pragma once
// A small INI parser over UTF-16 text held in memory. It is forgiving on purpose: the language
// file is edited by translators, so a damaged line is skipped instead of failing the load.
//
// Rules: lines end with CR LF, LF or CR; surrounding blanks are ignored; "[name]" opens a
// section (names compare ignoring ASCII case; a repeated section continues the first one);
// "key=text" is a value of the current section (the key and the text are trimmed; the first
// occurrence of a key wins); lines starting with ';' or '#' are comments. Lines before the first
// section, lines without '=' or with an empty key, and unterminated "[..." lines are skipped.

#include <map>
#include <utility>
#include <vector>

#include "platform/text.h"

// ASCII-only case folding: keys, section names and language codes are ASCII by convention, and
// folding beyond ASCII would depend on a locale the process may not have.
WideString LowerAscii(WideString text);

class TIniText {
 public:
  TIniText() = default;
  explicit TIniText(const WideString& text) { Parse(text); }

  // Replaces the content with the parse of `text`.
  void Parse(const WideString& text);

  bool HasSection(const WideString& section) const;
  bool HasValue(const WideString& section, const WideString& key) const;
  // The text of `key` in `section`, else `def`.
  WideString ReadString(const WideString& section, const WideString& key,
                        const WideString& def = WideString()) const;
  // The (key, text) pairs of a section in file order; empty when the section is missing.
  const std::vector<std::pair<WideString, WideString>>& SectionValues(
      const WideString& section) const;

 private:
  struct TSection {
    std::vector<std::pair<WideString, WideString>> values;
    std::map<WideString, size_t> index;  // lower-cased key -> position in values
  };
  const TSection* Find(const WideString& section) const;

  std::map<WideString, TSection> sections_;  // keyed by lower-cased name
};
