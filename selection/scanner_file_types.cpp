/*
 * Gives a file's type name and icon index from the shared MIME database. One list serves the whole
 * process behind a mutex. On its first lookup it loads the extension globs of every XDG mime
 * folder. It then maps each extension to a MIME type, reads that type's description from the
 * type's XML file, and caches the result per extension. Icon indexes are handed out from 1 in the
 * order MIME types are first met, and IconMimeType turns an index back into its type.
 */
#include "selection/scanner_file_types.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "core/paths.h"
#include "core/translate.h"
#include "platform/known_folders.h"

namespace {

inline constexpr const char* kFolderMimeType = "inode/directory";

std::string LowerAscii8(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return text;
}

// The mime folders of the XDG data directories, most important first.
std::vector<std::string> MimeFolders() {
  std::vector<std::string> folders;
  const std::string home = platform::KnownFolder(platform::TKnownFolder::LocalAppData);
  if (!home.empty()) folders.push_back(home + "/mime/");
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  // When the variable is unset or empty, the standard default list is used; entries that are not
  // absolute paths are dropped below.
  std::string list = (dirs != nullptr && *dirs != '\0') ? dirs : "/usr/local/share:/usr/share";
  std::istringstream parts(list);
  std::string part;
  while (std::getline(parts, part, ':')) {
    if (!part.empty() && part[0] == '/') folders.push_back(part + "/mime/");
  }
  return folders;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable file gives an empty text, which both callers treat as nothing found.
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text of the first <comment> element without a language.
std::string CommentOf(const std::string& xml) {
  const std::string open = "<comment>";
  const size_t start = xml.find(open);
  if (start == std::string::npos) return {};
  const size_t end = xml.find("</comment>", start);
  if (end == std::string::npos) return {};
  std::string text = xml.substr(start + open.size(), end - start - open.size());
  // The database's texts hold only the predefined entities.
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  // "&amp;" comes last, so "&amp;lt;" ends as "&lt;" and not "<"; the search goes on after the
  // replaced spot.
  for (const auto& [from, to] : entities) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
      text.replace(at, std::string(from).size(), to);
    }
  }
  return text;
}

class TFileTypeList {
 public:
  TFileTypeInfo Lookup(const WideString& path, bool folder) {
    std::lock_guard<std::mutex> lock(lock_);
    if (!loaded_) Load();
    // The key is the lower-case extension with its dot, or "/" for any folder, so all folders
    // share one cache entry.
    const std::string key =
        folder ? std::string("/") : LowerAscii8(platform::WideToUtf8(ExtractFileExt(ExtractFileName(path))));
    auto cached = cache_.find(key);
    if (cached != cache_.end()) return cached->second;
    TFileTypeInfo info;
    std::string mime;
    if (folder) {
      mime = kFolderMimeType;
      info.TypeName = Translate("FileTypeFolder", u"Folder");
    } else if (!key.empty()) {
      // Glob keys have no dot, so ".png" looks up "png".
      auto glob = globs_.find(key.substr(1));
      if (glob != globs_.end()) mime = glob->second;
    }
    if (!folder) {
      std::string comment = mime.empty() ? std::string() : Description(mime);
      if (!comment.empty()) {
        info.TypeName = platform::Utf8ToWide(comment);
      } else if (key.size() > 1) {
        std::string upper = key.substr(1);
        for (char& c : upper) {
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        }
        info.TypeName = platform::Utf8ToWide(upper) + u" " + Translate("FileTypeFile", u"file");
      } else {
        info.TypeName = Translate("FileTypeGeneric", u"File");
      }
    }
    // The cut counts UTF-16 units of the final text.
    if (info.TypeName.size() > kMaxTypeNameLength) info.TypeName.resize(kMaxTypeNameLength);
    if (!mime.empty()) info.IconIndex = IconIndexOf(mime);
    // Misses are cached too, so each extension reads the XML files at most once.
    cache_.emplace(key, info);
    return info;
  }

  std::string MimeOfIcon(int32_t index) {
    std::lock_guard<std::mutex> lock(lock_);
    // Indexes start at 1, so 0, negatives and indexes past the end give an empty type.
    if (index <= 0 || static_cast<size_t>(index) > icons_.size()) return {};
    return icons_[static_cast<size_t>(index) - 1];
  }

 private:
  void Load() {
    // Set before reading, so a database with no globs2 files is still searched only once.
    loaded_ = true;
    folders_ = MimeFolders();
    // globs2: "weight:type:glob[:flags]", heaviest first; the first file and the first line
    // naming an extension win.
    for (const std::string& folder : folders_) {
      std::istringstream lines(ReadFile(folder + "globs2"));
      std::string line;
      while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        // For "50:image/png:*.png" the type is "image/png" and the glob is "*.png".
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string type = line.substr(first + 1, second - first - 1);
        std::string glob = line.substr(second + 1);
        const size_t flags = glob.find(':');
        if (flags != std::string::npos) glob.resize(flags);
        // Only plain "*.ext" globs describe an extension.
        if (glob.size() < 3 || glob.compare(0, 2, "*.") != 0) continue;
        const std::string ext = glob.substr(2);
        // Patterns such as "*.tar.gz" or "*.[ch]" describe no single extension and are skipped.
        if (ext.find_first_of("*?[.") != std::string::npos) continue;
        // emplace keeps the first entry, so an earlier folder and a heavier line win.
        globs_.emplace(LowerAscii8(ext), type);
      }
    }
  }

  std::string Description(const std::string& mime) {
    // A type holding ".." would name a file outside the mime folders, so it gets no description.
    if (mime.find("..") != std::string::npos) return {};
    for (const std::string& folder : folders_) {
      const std::string comment = CommentOf(ReadFile(folder + mime + ".xml"));
      if (!comment.empty()) return comment;
    }
    return {};
  }

  int32_t IconIndexOf(const std::string& mime) {
    auto found = icon_index_.find(mime);
    if (found != icon_index_.end()) return found->second;
    icons_.push_back(mime);
    // The index is the size after the push: the first type gets 1, matching MimeOfIcon's index -
    // 1.
    const auto index = static_cast<int32_t>(icons_.size());
    icon_index_.emplace(mime, index);
    return index;
  }

  std::mutex lock_;
  bool loaded_ = false;
  std::vector<std::string> folders_;
  std::map<std::string, std::string> globs_;     // lower-case extension → MIME type
  std::map<std::string, TFileTypeInfo> cache_;   // "" no extension, "/" folder, else ".ext"
  std::vector<std::string> icons_;
  std::map<std::string, int32_t> icon_index_;
};

TFileTypeList& FileTypeList() {
  // A function-local static, built on first use; C++ makes that construction thread-safe.
  static TFileTypeList list;
  return list;
}

}  // namespace

TFileTypeInfo FileTypeOf(const WideString& path, bool folder, bool /*onDisk*/) {
  return FileTypeList().Lookup(path, folder);
}

std::string IconMimeType(int32_t iconIndex) { return FileTypeList().MimeOfIcon(iconIndex); }
