#pragma once
// The photo ID map: which photo on the account is the restored copy of which backed-up photo.
// A restore records every photo it uploaded again; the next backup writes such a copy under the
// id of the photo it came from, so it backs up as the same item, and a second restore of that
// photo finds the copy still there and uploads nothing.
//
// File format (kept compatible with the map files already backed up): UTF-16LE text with a
// byte-order mark, lines ended by CR LF, in pairs: "<backed-up id>=<restored copy's id>", then the
// restored copy's JSON text as the service describes it.

#include <string>
#include <vector>

#include "platform/text.h"

// The map's file name in the per-user data folder.
inline constexpr const char* kFcbIdMapFileName = "fcbiddb.bwdat";

// The value of the member `name` found by plain text search in a JSON text: what follows the
// first `"name":"` up to the next quotation mark followed by a comma (or, for the last member,
// the next quotation mark), with the JSON escapes undone. Empty when absent.
WideString JsonTextField(const WideString& json, const char16_t* name);

class TIDTransDB {
 public:
  // Reads the file when it exists and the map is still empty; false when it exists but cannot
  // be read (the map then stays empty and is not written back over the file).
  bool Load(const std::string& path);
  // Writes the map when it changed since it was read (an unread map never replaces the file).
  bool Save(const std::string& path);

  // The stored JSON of the restored copy of the photo described by `photoJson`; empty when none.
  WideString LookupRestored(const WideString& photoJson) const;
  // Records `newId`/`newJson` as the restored copy of the photo described by `photoJson`,
  // replacing an older pair for the same photo. Nothing happens when one of them is empty.
  void RecordRestored(const WideString& photoJson, const WideString& newId,
                      const WideString& newJson);
  // `fileName` ("<id>.jpg") under the id of the photo it is the restored copy of; unchanged when
  // it is no restored copy.
  WideString OriginalFileName(const WideString& fileName) const;

  bool Empty() const { return Lines_.empty(); }
  bool Modified() const { return Modified_; }
  const std::vector<WideString>& Lines() const { return Lines_; }

 private:
  std::vector<WideString> Lines_;
  bool Modified_ = false;
  bool Unreadable_ = false;
};
