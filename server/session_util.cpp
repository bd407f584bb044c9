/*
 * Case-insensitive comparison and replacement for narrow and UTF-16 text, plus a strict decimal
 * parser. Case folding covers only ASCII A to Z, through the one Lower helper. The narrow and wide
 * ReplaceNoCase overloads share one template.
 */
#include "server/session_util.h"

namespace srvutil {

namespace {

template <class C>
C Lower(C c) {
  // Code units outside A to Z pass unchanged, so accented or non-Latin letters compare only by
  // exact value.
  return (c >= 'A' && c <= 'Z') ? static_cast<C>(c - 'A' + 'a') : c;
}

template <class S, class V>
S ReplaceNoCaseImpl(const S& text, V from, V to) {
  if (from.empty()) return text;
  S out;
  size_t i = 0;
  while (i < text.size()) {
    // A match needs all of `from` to fit in what remains. Replaced text is never rescanned, so
    // "AbAb" with "ab" → "x" gives "xx".
    bool match = i + from.size() <= text.size();
    for (size_t k = 0; match && k < from.size(); ++k)
      match = Lower(text[i + k]) == Lower(from[k]);
    if (match) {
      out.append(to.begin(), to.end());
      i += from.size();
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

}  // namespace

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}


bool TryParseInt64(std::string_view text, int64_t& value) {
  const std::string trimmed = Trim(text);
  if (trimmed.empty()) return false;
  size_t i = 0;
  bool negative = false;
  if (trimmed[0] == '+' || trimmed[0] == '-') {
    negative = trimmed[0] == '-';
    i = 1;
  }
  // A lone sign is no number.
  if (i >= trimmed.size()) return false;
  uint64_t magnitude = 0;
  // A negative value may reach 2^63 (the int64 minimum), a positive one only 2^63 - 1.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (; i < trimmed.size(); ++i) {
    const char c = trimmed[i];
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Rejects before overflowing. With limit 9223372036854775807 and magnitude 922337203685477580,
    // digit 7 passes because (limit - 7) / 10 equals the magnitude, but digit 8 fails.
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  // `value` is written only on success. For -9223372036854775808 the unsigned negation wraps to
  // the int64 minimum.
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

int64_t ParseInt64Or(std::string_view text, int64_t fallback) {
  int64_t value = 0;
  return TryParseInt64(text, value) ? value : fallback;
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Skipping past the inserted text keeps `to` from being matched again. With "a" → "aa" the
    // loop would otherwise never end.
    pos += to.size();
  }
  return text;
}

std::string ReplaceNoCase(const std::string& text, std::string_view from, std::string_view to) {
  return ReplaceNoCaseImpl(text, from, to);
}

WideString ReplaceNoCase(const WideString& text, std::u16string_view from,
                         std::u16string_view to) {
  return ReplaceNoCaseImpl(text, from, to);
}

}  // namespace srvutil
