/*
 * Parses INI text into sections, each holding its key/value pairs in file order plus an index of
 * lower-cased keys, and answers case-insensitive lookups. Parse rebuilds sections_ from scratch.
 * Every lookup goes through Find, which lowers the name the same way Parse stored it.
 */
#include "core/ini_text.h"

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

WideString Trim(const WideString& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

}  // namespace

WideString LowerAscii(WideString text) {
  for (auto& c : text) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return text;
}

void TIniText::Parse(const WideString& text) {
  sections_.clear();
  TSection* current = nullptr;
  size_t pos = 0;
  // `<=` lets a last line without a line end be read: "a=1" is parsed, then `pos` becomes 4 and
  // the loop stops. Empty text makes one pass with an empty line.
  while (pos <= text.size()) {
    size_t end = text.find_first_of(u"\r\n", pos);
    if (end == WideString::npos) end = text.size();
    const WideString line = Trim(text.substr(pos, end - pos));
    // CR LF counts as one line end.
    pos = end + ((end + 1 < text.size() && text[end] == u'\r' && text[end + 1] == u'\n') ? 2 : 1);

    if (line.empty() || line[0] == u';' || line[0] == u'#') continue;
    if (line[0] == u'[') {
      // "[]" passes this check and opens the section with an empty name.
      if (line.back() != u']') continue;  // unterminated header: not a section
      // operator[] reuses an existing section, and map nodes never move, so `current` stays valid
      // while later sections are added.
      current = &sections_[LowerAscii(Trim(line.substr(1, line.size() - 2)))];
      continue;
    }
    if (!current) continue;
    const size_t eq = line.find(u'=');
    if (eq == WideString::npos) continue;
    WideString key = Trim(line.substr(0, eq));
    if (key.empty()) continue;
    WideString lowered = LowerAscii(key);
    // After "key=1", a later "Key=2" in the same section is ignored.
    if (current->index.count(lowered)) continue;
    // The index gets the position before the push, which is exactly the new pair's position.
    current->index.emplace(std::move(lowered), current->values.size());
    current->values.emplace_back(std::move(key), Trim(line.substr(eq + 1)));
  }
}

const TIniText::TSection* TIniText::Find(const WideString& section) const {
  const auto it = sections_.find(LowerAscii(section));
  return it == sections_.end() ? nullptr : &it->second;
}

bool TIniText::HasSection(const WideString& section) const { return Find(section) != nullptr; }

bool TIniText::HasValue(const WideString& section, const WideString& key) const {
  const TSection* s = Find(section);
  return s && s->index.count(LowerAscii(key)) != 0;
}

WideString TIniText::ReadString(const WideString& section, const WideString& key,
                                const WideString& def) const {
  const TSection* s = Find(section);
  if (!s) return def;
  const auto it = s->index.find(LowerAscii(key));
  // "key=" yields an empty text, not `def`.
  return it == s->index.end() ? def : s->values[it->second].second;
}

const std::vector<std::pair<WideString, WideString>>& TIniText::SectionValues(
    const WideString& section) const {
  // The static empty vector keeps the returned reference valid when the section is missing.
  static const std::vector<std::pair<WideString, WideString>> kNone;
  const TSection* s = Find(section);
  return s ? s->values : kNone;
}
