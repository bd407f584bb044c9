#pragma once
// Path helpers on local paths, as UTF-16 texts (paths as the user sees them) and as 8-bit
// UTF-8 texts (paths handed to the file system). Local paths are POSIX: '/' is the only
// separator and there is no drive part.

#include <string>

#include "platform/text.h"

inline constexpr char16_t kPathSeparator = u'/';

// The file-name part: everything after the last '/' (the whole text when there is none).
WideString ExtractFileName(const WideString& path);
std::string ExtractFileName(const std::string& path);

// The folder part: everything up to and including the last '/'. A text without any '/' is its
// own folder part and comes back whole.
WideString ExtractFilePath(const WideString& path);
std::string ExtractFilePath(const std::string& path);

// The extension of the file-name part, with its dot ("a/b.tar.gz" gives ".gz"). A name whose
// only dot is its first character (".profile") has no extension, nor has "." or "..".
WideString ExtractFileExt(const WideString& path);
std::string ExtractFileExt(const std::string& path);

// The path with the file name's extension replaced by `extension` (which brings its own dot),
// or with `extension` appended when the name has none: "BW" -> "BW.new", "a.so" -> "a.new".
WideString ChangeFileExt(const WideString& path, const WideString& extension);
std::string ChangeFileExt(const std::string& path, const std::string& extension);

// Appends '/' unless the path already ends with one. An empty path stays empty: turning it
// into "/" would silently aim the caller at the root folder.
WideString IncludeTrailingSeparator(const WideString& path);
std::string IncludeTrailingSeparator(const std::string& path);

// Removes the trailing '/' characters; a lone "/" (the root) is kept.
WideString ExcludeTrailingSeparator(const WideString& path);
std::string ExcludeTrailingSeparator(const std::string& path);

// Removes the space characters (and only them) at both ends.
WideString TrimBlanks(const WideString& text);
std::string TrimBlanks(const std::string& text);
