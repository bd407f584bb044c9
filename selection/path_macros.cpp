#include "selection/path_macros.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "core/files.h"
#include "core/ini_text.h"
#include "core/translate.h"
#include "platform/file_system.h"
#include "platform/known_folders.h"
#include "platform/runtime_dir.h"

namespace {

struct TMacroFolder {
  const char16_t* macro;
  platform::TKnownFolder folder;
};

// ExpandPathMacros' order. %FACEBOOK% and %NET% are handled apart: they are no known folder.
constexpr TMacroFolder kExpandOrder[] = {
    {kMacroAppData, platform::TKnownFolder::AppData},
    {kMacroCommonAppData, platform::TKnownFolder::CommonAppData},
    {kMacroCommonDesktopDirectory, platform::TKnownFolder::CommonDesktopDirectory},
    {kMacroCommonDocuments, platform::TKnownFolder::CommonDocuments},
    {kMacroCommonFavorites, platform::TKnownFolder::CommonFavorites},
    {kMacroCommonMusic, platform::TKnownFolder::CommonMusic},
    {kMacroCommonPictures, platform::TKnownFolder::CommonPictures},
    {kMacroCommonTemplates, platform::TKnownFolder::CommonTemplates},
    {kMacroCommonVideo, platform::TKnownFolder::CommonVideo},
    {kMacroDesktopDirectory, platform::TKnownFolder::DesktopDirectory},
    {kMacroFavorites, platform::TKnownFolder::Favorites},
    {kMacroLocalAppData, platform::TKnownFolder::LocalAppData},
    {kMacroMyDocuments, platform::TKnownFolder::Personal},
    {kMacroMyMusic, platform::TKnownFolder::MyMusic},
    {kMacroMyPictures, platform::TKnownFolder::MyPictures},
    {kMacroMyVideo, platform::TKnownFolder::MyVideo},
    {kMacroProfile, platform::TKnownFolder::Profile},
    {kMacroTemplates, platform::TKnownFolder::Templates},
};

// CollapsePathMacros' order: the deeper folders first, so a folder inside another one keeps
// its own macro. %COMMON_APPDATA% is deliberately absent.
constexpr const char16_t* kCollapseOrder[] = {
    kMacroFacebook,        kMacroTemplates,        kMacroMyVideo,
    kMacroMyPictures,      kMacroMyMusic,          kMacroMyDocuments,
    kMacroFavorites,       kMacroDesktopDirectory, kMacroCommonVideo,
    kMacroCommonTemplates, kMacroCommonPictures,   kMacroCommonMusic,
    kMacroCommonFavorites, kMacroCommonDocuments,  kMacroCommonDesktopDirectory,
    kMacroLocalAppData,    kMacroAppData,          kMacroProfile,
};

struct TSpecialFolders {
  // Macro → folder, in ExpandPathMacros' order, %FACEBOOK% last.
  std::vector<std::pair<WideString, WideString>> folders;
  WideString programTemp;
};

std::mutex gFoldersLock;
std::shared_ptr<const TSpecialFolders> gFolders;  // guarded by gFoldersLock

WideString Wide(const std::string& utf8) { return platform::Utf8ToWide(utf8); }

WideString WithoutTrailingSeparators(WideString path) {
  while (path.size() > 1 && path.back() == u'/') path.pop_back();
  return path;
}

std::shared_ptr<const TSpecialFolders> Resolve() {
  auto folders = std::make_shared<TSpecialFolders>();
  // The canonical form of the temporary folder stands in for the "long form" of the shell:
  // the same folder must always give the same server path.
  std::string temp = platform::KnownFolder(platform::TKnownFolder::Temp);
  const std::string real = platform::RealPath(temp);
  if (!real.empty()) temp = real;
  WideString programTemp = WithoutTrailingSeparators(Wide(temp));
  if (programTemp.empty() || programTemp.back() != u'/') programTemp += u'/';
  programTemp += kProgramTempFolderName;
  // In a temporary folder that other users can write to (the shared /tmp) a plain "BW" could
  // be created first by anyone, and two users' jobs would empty each other's files: there the
  // folder carries the user's id and is checked to be ours before use.
  if (platform::IsWritableByOthers(temp)) {
    programTemp += u'-';
    programTemp += Wide(std::to_string(platform::CurrentUserId()));
    // Taken before us (another user's, a link, open to others): rather than leaving every job
    // of the user refused, the folder moves to the user's own cache folder, where nobody else
    // can plant it.
    const std::string fallback = platform::PrivateCacheLocation("tmp");
    if (platform::IsTakenFolder(platform::WideToUtf8(programTemp)) && !fallback.empty()) {
      programTemp = Wide(fallback) + kProgramTempFolderName;
    }
  }
  programTemp += u'/';
  folders->programTemp = programTemp;
  for (const TMacroFolder& entry : kExpandOrder) {
    folders->folders.emplace_back(entry.macro,
                                  WithoutTrailingSeparators(Wide(platform::KnownFolder(entry.folder))));
  }
  folders->folders.emplace_back(kMacroFacebook, programTemp + kFacebookFolderName);
  return folders;
}

std::shared_ptr<const TSpecialFolders> Folders() {
  std::lock_guard<std::mutex> lock(gFoldersLock);
  if (!gFolders) gFolders = Resolve();
  return gFolders;
}

char16_t LowerUnit(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

// Position of `needle` in `text`, ASCII letter case ignored; npos when absent.
size_t FindNoCase(const WideString& text, std::u16string_view needle, size_t from = 0) {
  if (needle.empty() || text.size() < needle.size()) return WideString::npos;
  for (size_t i = from; i + needle.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && LowerUnit(text[i + k]) == LowerUnit(needle[k])) ++k;
    if (k == needle.size()) return i;
  }
  return WideString::npos;
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerUnit(a[i]) != LowerUnit(b[i])) return false;
  }
  return true;
}

const WideString* FolderOf(const TSpecialFolders& folders, std::u16string_view macro) {
  for (const auto& [name, folder] : folders.folders) {
    if (EqualsNoCase(name, macro)) return &folder;
  }
  return nullptr;
}

// The special folder the path lies in (whole leading components, exact letter case), by the
// collapse order: the macro and the length of the folder; {nullptr, 0} when none.
std::pair<const char16_t*, size_t> LeadingFolder(const TSpecialFolders& folders,
                                                 const WideString& path) {
  for (const char16_t* macro : kCollapseOrder) {
    const WideString* folder = FolderOf(folders, macro);
    // The root folder as a special folder (HOME=/) would swallow every path.
    if (folder == nullptr || folder->empty() || *folder == u"/") continue;
    if (path.compare(0, folder->size(), *folder) != 0) continue;
    if (path.size() == folder->size() || path[folder->size()] == u'/') {
      return {macro, folder->size()};
    }
  }
  return {nullptr, 0};
}

bool IsHexDigit(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return c - u'a' + 10;
}

bool IsEscaped(char16_t c) {
  if (c < 0x20) return true;
  switch (c) {
    case u'"':
    case u'%':
    case u'*':
    case u'<':
    case u'>':
    case u'?':
    case u'|':
    case u'\\':
      return true;
    default:
      return false;
  }
}

void AppendEscape(WideString& out, char16_t c) {
  static const char16_t kHex[] = u"0123456789ABCDEF";
  out += u'?';
  out += kHex[(c >> 4) & 0xF];
  out += kHex[c & 0xF];
}

// One component of a server path made safe as one local component: it can neither hold a
// separator or NUL nor climb out of the folder it is in. (A backslash is an ordinary name
// character here; it only reaches a component through its escape "?5C".)
WideString SafeComponent(WideString component, bool isRoot) {
  for (char16_t& c : component) {
    if (c == u'\0' || c == u'/') c = u'_';
  }
  if (component == u"..") return u"__";
  if (isRoot && (component.empty() || component == u".")) return u"_";
  return component;
}

// A root as it appears between "[" and "]:": the escaped first component, with ':' escaped as
// well, since the server form drops every ':' of a root (the drive letter's colon) and a
// Linux name may hold one.
WideString EscapedRoot(const WideString& component) {
  WideString escaped = EscapePathChars(component);
  WideString out;
  for (char16_t c : escaped) {
    if (c == u':') {
      AppendEscape(out, c);
    } else {
      out += c;
    }
  }
  return out;
}

// The rest of a server path (after "]:") as local components: "\a\b" → "/a/b"; "" or "\" → "".
WideString LocalRest(std::u16string_view rest) {
  std::vector<WideString> components;
  size_t start = 0;
  for (size_t i = 0; i <= rest.size(); ++i) {
    if (i == rest.size() || rest[i] == u'\\' || rest[i] == u'/') {
      components.emplace_back(rest.substr(start, i - start));
      start = i + 1;
    }
  }
  // The separator right after "]:" belongs to the form, not to the path.
  if (!components.empty() && components.front().empty() && !rest.empty() &&
      (rest[0] == u'\\' || rest[0] == u'/')) {
    components.erase(components.begin());
  }
  if (components.empty() || (components.size() == 1 && components[0].empty())) return {};
  WideString out;
  for (const WideString& component : components) {
    out += u'/';
    out += SafeComponent(UnescapePathChars(component), false);
  }
  return out;
}

// A server path with no root form: used as it stands, except that it may not climb with ".."
// nor hold NUL. Resource paths are no files and stay exactly as they are.
WideString PlainLocalPath(const WideString& text) {
  if (IsResourcePath(text)) return text;
  WideString out;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == u'\\' || text[i] == u'/') {
      WideString component = text.substr(start, i - start);
      for (char16_t& c : component) {
        if (c == u'\0') c = u'_';
      }
      if (component == u"..") component = u"__";
      out += component;
      if (i < text.size()) out += u'/';
      start = i + 1;
    }
  }
  return out;
}

std::string ReadWholeFile(const std::string& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = static_cast<bool>(in);
  if (!ok) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Decodes the %XX escapes of a file:// URI path.
std::string DecodeUriPath(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && IsHexDigit(static_cast<unsigned char>(text[i + 1])) &&
        IsHexDigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(HexValue(static_cast<unsigned char>(text[i + 1])) * 16 +
                               HexValue(static_cast<unsigned char>(text[i + 2])));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

void InitSpecialFolders() {
  auto folders = Resolve();
  std::lock_guard<std::mutex> lock(gFoldersLock);
  gFolders = std::move(folders);
}

WideString SpecialFolder(std::u16string_view macro) {
  auto folders = Folders();
  const WideString* folder = FolderOf(*folders, macro);
  return folder ? *folder : WideString();
}

WideString ProgramTempFolder() { return Folders()->programTemp; }

WideString TempFolderRefusedText(const std::string& folder, const std::string& reason) {
  WideString text = Translate(kTextErrorTempFolder, kDefaultErrorTempFolder);
  auto put = [&text](std::u16string_view macro, const std::string& value) {
    const size_t at = text.find(macro);
    if (at != WideString::npos) text.replace(at, macro.size(), Wide(value));
  };
  put(u"%FOLDER%", folder);
  put(u"%REASON%", reason);
  return text;
}

void EnsureProgramTempFolder() {
  std::string folder = platform::WideToUtf8(ProgramTempFolder());
  folder.pop_back();
  const size_t slash = folder.rfind('/');
  if (slash != std::string::npos && slash > 0) ForceFolder(folder.substr(0, slash));
  std::string why;
  if (!platform::EnsurePrivateFolder(folder, &why)) {
    throw std::runtime_error(platform::WideToUtf8(TempFolderRefusedText(folder, why)));
  }
}

bool ResetProgramTempFolder() {
  EnsureProgramTempFolder();
  // Empties the folder but keeps it: deleting and creating it again would leave a moment in
  // which someone else could create it.
  const std::string folder = platform::WideToUtf8(ProgramTempFolder());
  bool emptied = true;
  std::vector<std::string> names;
  platform::ListFolder(folder, names);
  for (const std::string& name : names) {
    const std::string path = folder + name;
    if (platform::IsRealFolder(path)) {
      emptied = DeleteTree(path, false) && emptied;
    } else if (!platform::DeletePath(path)) {
      emptied = false;
    }
  }
  return emptied;
}

WideString ExpandPathMacros(const WideString& path) {
  if (path.find(u'%') == WideString::npos) return path;
  auto folders = Folders();
  WideString result = path;
  for (const auto& [macro, folder] : folders->folders) {
    const size_t at = FindNoCase(result, macro);
    if (at != WideString::npos) result.replace(at, macro.size(), folder);
  }
  const std::u16string_view net(kMacroNet);
  const size_t at = FindNoCase(result, net);
  if (at != WideString::npos) result.replace(at, net.size(), u"//");
  return result;
}

WideString CollapsePathMacros(const WideString& path) {
  auto folders = Folders();
  WideString result = path;
  const auto [macro, length] = LeadingFolder(*folders, path);
  if (macro != nullptr) result = WideString(macro) + path.substr(length);
  if (result.size() >= 2 && result[0] == u'/' && result[1] == u'/') {
    result = WideString(kMacroNet) + result.substr(2);
  }
  return result;
}

WideString EscapePathChars(const WideString& path) {
  WideString escaped;
  escaped.reserve(path.size());
  for (char16_t c : path) {
    if (IsEscaped(c)) {
      AppendEscape(escaped, c);
    } else {
      escaped += c;
    }
  }
  // Components beginning with "._" (the resource forks of another desktop) are stored under
  // another name so the service never takes them for one.
  WideString out;
  out.reserve(escaped.size());
  for (size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] == u'/' && escaped.compare(i + 1, 2, u"._") == 0) {
      out += u"/?2E?5F";
      i += 2;
    } else {
      out += escaped[i];
    }
  }
  return out;
}

WideString UnescapePathChars(const WideString& path) {
  WideString out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != u'?') {
      out += path[i];
      continue;
    }
    int value = 32;  // what an escape that is no hex number reads as
    if (i + 2 < path.size() && IsHexDigit(path[i + 1]) && IsHexDigit(path[i + 2])) {
      value = HexValue(path[i + 1]) * 16 + HexValue(path[i + 2]);
    }
    out += (value == 0 || value == u'/') ? u'_' : static_cast<char16_t>(value);
    i += 2;  // the three units are consumed in any case
  }
  return out;
}

WideString ToServerPath(const std::string& libraryId, const WideString& localPath) {
  auto folders = Folders();
  WideString root;
  WideString rest;  // local form, beginning with '/' or empty
  const auto [macro, length] = LeadingFolder(*folders, localPath);
  if (macro != nullptr) {
    root = macro;
    rest = EscapePathChars(localPath.substr(length));
  } else if (localPath.size() > 2 && localPath[0] == u'/' && localPath[1] == u'/' &&
             localPath[2] != u'/') {
    const size_t end = localPath.find(u'/', 2);
    const WideString server = localPath.substr(2, end == WideString::npos ? WideString::npos : end - 2);
    root = WideString(kMacroNet) + EscapedRoot(server);
    if (end != WideString::npos) rest = EscapePathChars(localPath.substr(end));
  } else {
    WideString path = localPath;
    // Three or more leading separators name the root folder as one does.
    while (path.size() > 2 && path[0] == u'/' && path[1] == u'/' && path[2] == u'/') path.erase(0, 1);
    if (path.size() >= 2 && path[0] == u'/' && path[1] == u'/') path.erase(0, 1);
    if (path == u"/") {
      root = u"/";
    } else {
      const size_t begin = (!path.empty() && path[0] == u'/') ? 1 : 0;
      const size_t end = path.find(u'/', begin);
      // The first component is escaped as it would be inside a path, so "._x" is treated
      // the same whether it is the root or not.
      WideString first = EscapePathChars(u"/" + path.substr(begin, end == WideString::npos ? WideString::npos : end - begin));
      first.erase(0, 1);
      for (char16_t c : first) {
        if (c == u':') {
          AppendEscape(root, c);
        } else {
          root += c;
        }
      }
      if (end != WideString::npos) rest = EscapePathChars(path.substr(end));
    }
  }
  WideString server = platform::Utf8ToWide(libraryId);
  server += u'[';
  server += root;
  server += u"]:\\";
  if (!rest.empty()) {
    for (size_t i = 1; i < rest.size(); ++i) server += rest[i] == u'/' ? u'\\' : rest[i];
  }
  return server;
}

TServerPathParts FromServerPath(const WideString& serverPath) {
  TServerPathParts parts;
  parts.LibraryId = "CUSTOM";
  const size_t bracket = serverPath.find(u'[');
  if (bracket == WideString::npos) {
    parts.LocalPath = PlainLocalPath(serverPath);
    return parts;
  }
  parts.LibraryId = platform::WideToUtf8(serverPath.substr(0, bracket));
  const WideString after = serverPath.substr(bracket + 1);
  const size_t close = after.find(u"]:");
  if (close == WideString::npos) {
    parts.LocalPath = PlainLocalPath(after);
    return parts;
  }
  const WideString root = after.substr(0, close);
  const WideString rest = LocalRest(std::u16string_view(after).substr(close + 2));
  if (root == u"/") {
    parts.LocalPath = rest.empty() ? WideString(u"/") : rest;
    return parts;
  }
  if (root.find(u'%') != WideString::npos) {
    const std::u16string_view net(kMacroNet);
    if (root.size() >= net.size() && EqualsNoCase(std::u16string_view(root).substr(0, net.size()), net)) {
      parts.LocalPath = u"//" + SafeComponent(UnescapePathChars(root.substr(net.size())), true) + rest;
      return parts;
    }
    auto folders = Folders();
    for (const auto& [macro, folder] : folders->folders) {
      if (folder.empty() || root.size() < macro.size() ||
          !EqualsNoCase(std::u16string_view(root).substr(0, macro.size()), macro)) {
        continue;
      }
      // Text after the macro continues the folder's last name (the form a folder such as
      // "Documents2" takes when collapsed without regard to components).
      WideString tail = root.substr(macro.size());
      for (char16_t& c : tail) {
        if (c == u'\0' || c == u'/' || c == u'\\') c = u'_';
      }
      parts.LocalPath = folder + UnescapePathChars(tail) + rest;
      return parts;
    }
    // No folder here for this macro: it becomes a folder name of its own.
    parts.LocalPath = u"/" + SafeComponent(root, true) + rest;
    return parts;
  }
  parts.LocalPath = u"/" + SafeComponent(UnescapePathChars(root), true) + rest;
  return parts;
}

bool IsResourcePath(const WideString& path) {
  return path.compare(0, std::char_traits<char16_t>::length(kResourcePathPrefix),
                      kResourcePathPrefix) == 0;
}

WideString FirefoxProfileFoldersIn(const WideString& base) {
  bool ok = false;
  const std::string text = ReadWholeFile(platform::WideToUtf8(base + u"profiles.ini"), ok);
  if (!ok) return {};
  const TIniText ini(platform::Utf8ToWide(text));
  WideString result;
  for (int i = 0; i <= 999; ++i) {
    const WideString section = u"Profile" + platform::Utf8ToWide(std::to_string(i));
    if (ini.ReadString(section, u"Name").empty()) break;
    const WideString path = ini.ReadString(section, u"Path");
    const WideString relative = ini.ReadString(section, u"IsRelative");
    WideString folder = relative == u"1" ? base + path : path;
    if (path.empty()) folder.clear();
    if (!folder.empty()) {
      result += folder;
      result += u"\r\n";
    }
  }
  return result;
}

WideString FirefoxProfileFolders() {
  const std::string home = platform::HomeFolder();
  if (home.empty()) return {};
  return FirefoxProfileFoldersIn(platform::Utf8ToWide(home + "/.mozilla/firefox/"));
}

WideString LibraryFolders() {
  std::vector<WideString> folders;
  for (platform::TKnownFolder known :
       {platform::TKnownFolder::Personal, platform::TKnownFolder::MyMusic,
        platform::TKnownFolder::MyPictures, platform::TKnownFolder::MyVideo}) {
    const std::string folder = platform::KnownFolder(known);
    if (!folder.empty()) folders.push_back(platform::Utf8ToWide(folder));
  }
  // The folders the user bookmarked in the file manager are the user's own libraries.
  bool ok = false;
  const std::string bookmarks =
      ReadWholeFile(platform::KnownFolder(platform::TKnownFolder::AppData) + "/gtk-3.0/bookmarks", ok);
  if (ok) {
    std::istringstream lines(bookmarks);
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.compare(0, 7, "file://") != 0) continue;
      std::string uri = line.substr(7, line.find(' ') == std::string::npos ? std::string::npos
                                                                          : line.find(' ') - 7);
      std::string path = DecodeUriPath(uri);
      if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) continue;
      while (path.size() > 1 && path.back() == '/') path.pop_back();
      folders.push_back(platform::Utf8ToWide(path));
    }
  }
  WideString result;
  for (const WideString& folder : folders) {
    result += folder;
    result += u"\r\n";
  }
  return result;
}
