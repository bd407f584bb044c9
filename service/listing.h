#pragma once
// The text listing of a backup set's contents that the client reads from api/bcont.aspx:
// "[FOLDERS]", one TAB-separated line per folder (id, attributes, date, parent id, name), an
// empty line, "[FILES]", one line per file (size, digest, attributes, created, modified,
// backed up in UTC, folder id, name), an empty line and "[END]"; every line ends with CR LF.

#include <string>
#include <vector>

#include "service/store.h"

namespace svc {

// Folders must come parents first (ascending ids give that: a folder's parent always exists
// before it). With a non-empty `root` only that folder, its ancestors and what lies below it
// are listed.
std::string BuildListing(const std::vector<TFolderRec>& folders, const std::vector<TFileRec>& files,
                         const std::string& root = std::string());

}  // namespace svc
