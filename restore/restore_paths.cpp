/*
 * Checks server and local paths for "." and ".." parts, and works out where a restored file goes:
 * a plug-in's destination, a chosen folder with or without the original folder structure, or the
 * original path after drive remaps. Every destination passes IsSafeAbsolutePath before it is
 * returned, and an empty result means there is no usable destination. AlternativeName builds
 * numbered names from an existence callback. OriginalFolderOf gives the part of a folder below a
 * restore folder.
 */
#include "restore/restore_paths.h"

#include <string>

#include "core/paths.h"
#include "restore/restore_options.h"

namespace {

bool IsDotComponent(std::u16string_view part) { return part == u"." || part == u".."; }

// Splits at '/' (and '\' when `backslash`), keeping empty parts.
std::vector<std::u16string_view> Components(std::u16string_view text, bool backslash) {
  std::vector<std::u16string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == u'/' || (backslash && text[i] == u'\\')) {
      // Empty parts are kept: "a//b" gives "a", "", "b", and "/" gives two empty parts.
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

}  // namespace

bool IsUnsafeServerPath(const WideString& serverPath) {
  if (serverPath.find(u'\0') != WideString::npos) return true;
  // "LIB[root]:\rest", or "root:\rest" from a drive of another computer, or a bare name.
  std::u16string_view root, rest(serverPath);
  const size_t open = serverPath.find(u'[');
  const size_t close = serverPath.find(u"]:");
  const size_t colon = serverPath.find(u':');
  // Bracket form: "LIB[docs]:\a\..\b" gives root "docs" and rest "\a\..\b". Splitting on both
  // separators then finds ".." and the path is unsafe.
  if (open != WideString::npos && close != WideString::npos && open < close) {
    root = rest.substr(open + 1, close - open - 1);
    rest.remove_prefix(close + 2);
  } else if (colon != WideString::npos) {
    // Drive form: "C:\x" gives root "C" and rest "\x".
    root = rest.substr(0, colon);
    rest.remove_prefix(colon + 1);
  }
  for (auto part : Components(root, true))
    if (IsDotComponent(part)) return true;
  for (auto part : Components(rest, true))
    if (IsDotComponent(part)) return true;
  return false;
}

bool IsSafeAbsolutePath(const WideString& path) {
  if (path.empty() || path[0] != u'/' || path.find(u'\0') != WideString::npos) return false;
  std::u16string_view rest(path);
  // A leading "//" is skipped whole. "///a" still leaves an empty first part, which the loop below
  // rejects.
  rest.remove_prefix(path.compare(0, 2, u"//") == 0 ? 2 : 1);
  const auto parts = Components(rest, false);
  for (size_t i = 0; i < parts.size(); ++i) {
    if (IsDotComponent(parts[i])) return false;
    // Only a trailing separator may leave an empty last part.
    if (parts[i].empty() && i + 1 != parts.size()) return false;
  }
  return true;
}

WideString PathRoot(const WideString& path) {
  if (path.size() < 2 || path[0] != u'/') return {};
  if (path.compare(0, 2, u"//") == 0) {
    // "//server/share"
    const size_t server = path.find(u'/', 2);
    if (server == WideString::npos) return path;
    const size_t share = path.find(u'/', server + 1);
    // "//srv/share/x" gives "//srv/share"; "//srv" or "//srv/share" give the whole path.
    return path.substr(0, share);
  }
  const size_t end = path.find(u'/', 1);
  if (end == 1) return {};
  // "/home/u" gives "/home"; "/home" with no further separator gives itself.
  return path.substr(0, end);
}

WideString ApplyDriveRemaps(const WideString& path, const TDriveRemaps& remaps) {
  for (const auto& [oldRoot, newFolder] : remaps) {
    if (oldRoot.empty() || path.compare(0, oldRoot.size(), oldRoot) != 0) continue;
    // A root matches only up to a separator or the end: "/media/d" matches "/media/d" and
    // "/media/d/x" but not "/media/data". The first matching entry wins.
    if (path.size() != oldRoot.size() && path[oldRoot.size()] != u'/') continue;
    return newFolder + path.substr(oldRoot.size());
  }
  return path;
}

WideString RestoreDestination(const WideString& localPath, const WideString& pluginDestination,
                              bool hasPlugin, uint8_t destMode, const WideString& folder,
                              const TDriveRemaps& remaps) {
  WideString dest;
  if (hasPlugin) {
    // A plug-in's destination takes precedence and drive remaps are not applied to it; an empty
    // one falls back to the original path.
    dest = pluginDestination.empty() ? localPath : pluginDestination;
  } else if (destMode == restore_dest::kFolderWithStructure || destMode == restore_dest::kFolderFlat) {
    if (!IsSafeAbsolutePath(folder)) return {};
    if (destMode == restore_dest::kFolderWithStructure) {
      // "/home/u/a.txt" goes to "<folder>/home/u/a.txt", as "C:\Users\a.txt" went to
      // "<folder>\C\Users\a.txt".
      size_t skip = 0;
      while (skip < localPath.size() && localPath[skip] == u'/') ++skip;
      dest = IncludeTrailingSeparator(folder) + localPath.substr(skip);
    } else {
      const WideString name = ExtractFileName(localPath);
      if (name.empty() || name == u"." || name == u"..") return {};
      dest = IncludeTrailingSeparator(folder) + name;
    }
  } else {
    dest = ApplyDriveRemaps(localPath, remaps);
  }
  // A trailing separator is refused, so a destination always names a file.
  if (!IsSafeAbsolutePath(dest) || dest.back() == u'/') return {};
  return dest;
}

WideString AlternativeName(const WideString& path,
                           const std::function<bool(const WideString&)>& exists) {
  const WideString folder = ExtractFilePath(path) == path ? WideString() : ExtractFilePath(path);
  const WideString name = ExtractFileName(path);
  const WideString ext = ExtractFileExt(name);
  const WideString stem = name.substr(0, name.size() - ext.size());
  // Numbering starts at 0: for "/a/b.txt" the first candidate is "/a/b(0).txt", then "(1)", until
  // `exists` returns false.
  for (uint64_t n = 0;; ++n) {
    const std::string number = std::to_string(n);
    const WideString candidate =
        folder + stem + u"(" + WideString(number.begin(), number.end()) + u")" + ext;
    if (!exists(candidate)) return candidate;
  }
}

WideString OriginalFolderOf(const WideString& folder, const WideString& restoreFolder) {
  const WideString base = ExcludeTrailingSeparator(restoreFolder);
  // `folder` must lie strictly below the base at a separator. With restoreFolder "/r/",
  // "/r/home/u" gives "/home/u/", while "/r" or "/rx/a" give empty.
  if (base.empty() || base == u"/" || folder.size() <= base.size() ||
      folder.compare(0, base.size(), base) != 0 || folder[base.size()] != u'/')
    return {};
  const WideString rest = IncludeTrailingSeparator(folder.substr(base.size()));
  // A folder that is the base plus only a separator, such as "/r/", gives empty rather than "/".
  return rest == u"/" ? WideString() : rest;
}
