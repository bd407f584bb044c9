/*
 * Each public overload forwards to one template in the anonymous namespace, which is instantiated
 * once for std::string and once for WideString. The templates work purely on the text, searching
 * for '/', '.' or ' ' from either end; nothing touches the file system.
 */
#include "core/paths.h"

namespace {

// One implementation for both string kinds: the separator, the dot and the blank are ASCII
// and mean the same in UTF-8 and UTF-16.
template <typename S>
S FileNameOf(const S& path) {
  // Examples: "a/b" gives "b", "a/" gives "", and "b" gives "b".
  const auto slash = path.rfind(typename S::value_type('/'));
  return slash == S::npos ? path : path.substr(slash + 1);
}

template <typename S>
S FolderOf(const S& path) {
  // The slash is kept: "a/b" gives "a/" and "/x" gives "/".
  const auto slash = path.rfind(typename S::value_type('/'));
  return slash == S::npos ? path : path.substr(0, slash + 1);
}

// Position of the extension's dot in `path`, or npos. A leading dot marks a hidden name on
// Linux, not an extension.
template <typename S>
typename S::size_type ExtensionDot(const S& path) {
  // The dot must lie after the start of the name part. In "a.d/b" the only dot (1) is before
  // nameStart (4), and in ".profile" it equals nameStart, so neither has an extension. For "x/..",
  // nameStart 2 and dot 3 pass that test, so the ".." check is needed, or the extension would be
  // ".".
  const auto slash = path.rfind(typename S::value_type('/'));
  const auto nameStart = slash == S::npos ? 0 : slash + 1;
  const auto dot = path.rfind(typename S::value_type('.'));
  if (dot == S::npos || dot <= nameStart) return S::npos;
  if (path.size() - nameStart == 2 && dot == nameStart + 1 &&
      path[nameStart] == typename S::value_type('.'))
    return S::npos;  // ".."
  return dot;
}

template <typename S>
S ExtensionOf(const S& path) {
  const auto dot = ExtensionDot(path);
  return dot == S::npos ? S() : path.substr(dot);
}

template <typename S>
S WithExtension(const S& path, const S& extension) {
  // ".profile" has no extension, so "x/.profile" with ".new" becomes "x/.profile.new".
  const auto dot = ExtensionDot(path);
  return (dot == S::npos ? path : path.substr(0, dot)) + extension;
}

template <typename S>
S WithTrailing(const S& path) {
  if (path.empty() || path.back() == typename S::value_type('/')) return path;
  return path + typename S::value_type('/');
}

// Stops at one character, so "///" gives "/" while "a//" gives "a".
template <typename S>
S WithoutTrailing(S path) {
  while (path.size() > 1 && path.back() == typename S::value_type('/')) path.pop_back();
  return path;
}

template <typename S>
S Trimmed(const S& text) {
  // Only U+0020 counts as a blank; tabs and newlines stay. Empty or all-blank text gives an empty
  // result.
  const typename S::value_type blank(' ');
  const auto first = text.find_first_not_of(blank);
  if (first == S::npos) return S();
  const auto last = text.find_last_not_of(blank);
  return text.substr(first, last - first + 1);
}

}  // namespace

WideString ExtractFileName(const WideString& path) { return FileNameOf(path); }
std::string ExtractFileName(const std::string& path) { return FileNameOf(path); }
WideString ExtractFilePath(const WideString& path) { return FolderOf(path); }
std::string ExtractFilePath(const std::string& path) { return FolderOf(path); }
WideString ExtractFileExt(const WideString& path) { return ExtensionOf(path); }
std::string ExtractFileExt(const std::string& path) { return ExtensionOf(path); }
WideString ChangeFileExt(const WideString& path, const WideString& extension) {
  return WithExtension(path, extension);
}
std::string ChangeFileExt(const std::string& path, const std::string& extension) {
  return WithExtension(path, extension);
}
WideString IncludeTrailingSeparator(const WideString& path) { return WithTrailing(path); }
std::string IncludeTrailingSeparator(const std::string& path) { return WithTrailing(path); }
WideString ExcludeTrailingSeparator(const WideString& path) { return WithoutTrailing(path); }
std::string ExcludeTrailingSeparator(const std::string& path) { return WithoutTrailing(path); }
WideString TrimBlanks(const WideString& text) { return Trimmed(text); }
std::string TrimBlanks(const std::string& text) { return Trimmed(text); }
