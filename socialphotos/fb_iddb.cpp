/*
 * Reads, searches and writes the photo ID map, held as a flat list of lines in which each even
 * index has "<backed-up id>=<copy id>" and the line after it the copy's JSON. Load decodes the
 * UTF-16LE bytes itself and splits them into lines. The lookup and record methods find a photo's
 * pair through the "id" that JsonTextField reads from its JSON. Save writes the lines back only
 * after RecordRestored changed them, and never when Load could not read the file.
 */
#include "socialphotos/fb_iddb.h"

#include "core/files.h"
#include "core/log.h"
#include "socialphotos/fb_json.h"
#include "socialphotos/fb_photos_resume.h"

namespace {

bool StartsWith(const WideString& text, const WideString& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// Example: in {"id":"12","from":...} the mark "\"id\":\"" is found and the value runs to the `",`
// after it, giving "12".
WideString JsonTextField(const WideString& json, const char16_t* name) {
  const WideString mark = u"\"" + WideString(name) + u"\":\"";
  const size_t at = json.find(mark);
  if (at == WideString::npos) return WideString();
  const size_t start = at + mark.size();
  size_t end = json.find(u"\",", start);
  if (end == WideString::npos) end = json.find(u'"', start);
  if (end == WideString::npos) return WideString();
  const std::string raw = Utf8Of(json.substr(start, end - start));
  try {
    // The listing's names are unescaped; a name found here must compare equal to them.
    return platform::Utf8ToWide(JsonUnescape(raw));
  } catch (const EJsonError&) {
    return platform::Utf8ToWide(raw);
  }
}

bool TIDTransDB::Load(const std::string& path) {
  // A map already in memory is not read again, and a missing file counts as success with an empty
  // map.
  if (!Lines_.empty() || !FileExists(path)) return true;
  std::string bytes;
  if (!ReadWholeFile(path, bytes)) {
    LogWarning("Photo ID map cannot be read: " + path);
    Unreadable_ = true;
    return false;
  }
  size_t at = 0;
  // The byte-order mark is skipped when present; without it the bytes are still read as UTF-16LE.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE)
    at = 2;
  WideString text;
  text.reserve(bytes.size() / 2);
  // Each pair of bytes becomes one code unit, low byte first; an odd last byte is dropped.
  for (; at + 1 < bytes.size(); at += 2) {
    text += static_cast<char16_t>(static_cast<unsigned char>(bytes[at]) |
                                  (static_cast<unsigned char>(bytes[at + 1]) << 8));
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(u'\n', start);
    if (end == WideString::npos) end = text.size();
    WideString line = text.substr(start, end - start);
    // CR LF and bare LF both end a line; a final line end adds no empty line, since the loop stops
    // once start reaches the text's size.
    if (!line.empty() && line.back() == u'\r') line.pop_back();
    Lines_.push_back(std::move(line));
    start = end + 1;
  }
  return true;
}

bool TIDTransDB::Save(const std::string& path) {
  // A map that was not read (or could not be) must never replace the file: the pairs in it
  // would be lost for good.
  if (!Modified_ || Unreadable_) return true;
  std::string bytes = "\xFF\xFE";
  auto put = [&](char16_t c) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  };
  for (const WideString& line : Lines_) {
    for (const char16_t c : line) put(c);
    put(u'\r');
    put(u'\n');
  }
  if (!ReplaceFileContents(path, bytes)) {
    LogWarning("Photo ID map cannot be written: " + path);
    return false;
  }
  // Cleared only after a successful write, so a failed save is attempted again by the next Save.
  Modified_ = false;
  return true;
}

WideString TIDTransDB::LookupRestored(const WideString& photoJson) const {
  const WideString id = JsonTextField(photoJson, u"id");
  if (id.empty()) return WideString();
  // The '=' keeps id "12" from matching the line of id "123".
  const WideString key = id + u"=";
  // Only even indices are keys; a last key without its JSON line is never matched.
  for (size_t i = 0; i + 1 < Lines_.size(); i += 2) {
    if (StartsWith(Lines_[i], key)) return Lines_[i + 1];
  }
  return WideString();
}

void TIDTransDB::RecordRestored(const WideString& photoJson, const WideString& newId,
                                const WideString& newJson) {
  const WideString id = JsonTextField(photoJson, u"id");
  if (id.empty() || newId.empty() || newJson.empty()) return;
  const WideString key = id + u"=";
  // Every older pair for the id is removed before the new one is appended; i advances only when
  // nothing was erased, since an erase shifts the next pair into place.
  for (size_t i = 0; i + 1 < Lines_.size();) {
    if (StartsWith(Lines_[i], key))
      Lines_.erase(Lines_.begin() + static_cast<std::ptrdiff_t>(i),
                   Lines_.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    else
      i += 2;
  }
  Lines_.push_back(key + newId);
  Lines_.push_back(newJson);
  Modified_ = true;
}

WideString TIDTransDB::OriginalFileName(const WideString& fileName) const {
  // Example: "987.jpg" with the line "12=987" gives "12.jpg" when IsFbObjectId accepts "12".
  const WideString base = fileName.substr(0, fileName.find(u'.'));
  for (size_t i = 0; i < Lines_.size(); i += 2) {
    const size_t eq = Lines_[i].find(u'=');
    if (eq == WideString::npos || Lines_[i].substr(eq + 1) != base) continue;
    const WideString original = Lines_[i].substr(0, eq);
    // The map travels through the account: only a real object id becomes a file name.
    if (IsFbObjectId(original)) return original + u".jpg";
  }
  return fileName;
}
