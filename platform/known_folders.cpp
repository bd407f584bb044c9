/*
 * Resolves the user's special folders afresh on each call from the environment, the password
 * database and user-dirs.dirs. KnownFolder dispatches on the kind. Base-directory kinds take an
 * absolute variable, else a default under HomeFolder. Media kinds go through UserDir, which reads
 * user-dirs.dirs from the AppData folder and hands its text to ParseUserDirs. Kinds without a
 * counterpart give an empty path. Results pass through WithoutTrailingSlashes, and an empty home
 * makes every home-based kind empty.
 */
#include "platform/known_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace platform {
namespace {

// An environment variable counts only when it holds an absolute path: the XDG base-directory
// rules tell us to ignore relative values rather than resolve them against the current folder.
std::string AbsoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  // An unset or relative value, such as "config", yields empty, which callers treat as absent.
  if (value == nullptr || value[0] != '/') return {};
  return value;
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// One folder of user-dirs.dirs by its XDG name ("DOCUMENTS", ...).
std::string UserDir(const std::string& name) {
  const std::string home = HomeFolder();
  // Without a home, neither $HOME-relative values nor the desktop default can be resolved.
  if (home.empty()) return {};
  std::map<std::string, std::string> dirs;
  std::ifstream in(KnownFolder(TKnownFolder::AppData) + "/user-dirs.dirs", std::ios::binary);
  // A missing or unreadable file leaves the map empty, so only the desktop default can apply.
  if (in) {
    std::ostringstream text;
    text << in.rdbuf();
    dirs = ParseUserDirs(text.str(), home);
  }
  auto it = dirs.find(name);
  if (it != dirs.end()) return it->second;
  // The XDG tools fall back to ~/Desktop for a desktop the file does not name; the
  // other folders have no default.
  if (name == "DESKTOP") return (home == "/" ? "" : home) + "/Desktop";
  return {};
}

}  // namespace

std::string HomeFolder() {
  std::string home = AbsoluteEnv("HOME");
  if (home.empty()) {
    // The password entry's strings live in this buffer; a lookup that fails for any reason leaves
    // home empty.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/') {
      home = found->pw_dir;
    }
  }
  return WithoutTrailingSlashes(home);
}

std::map<std::string, std::string> ParseUserDirs(std::string_view text, const std::string& home) {
  std::map<std::string, std::string> result;
  const std::string homeFolder = WithoutTrailingSlashes(home);
  size_t start = 0;
  // Uses <= so a last line without a newline is still parsed; text ending in a newline yields one
  // extra empty line, which the prefix test skips.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    size_t i = 0;
    while (i < line.size() && IsBlank(line[i])) ++i;
    // Comment lines beginning with '#' fail this test too.
    if (line.compare(i, 4, "XDG_") != 0) continue;  // comments and anything else
    i += 4;
    const size_t nameStart = i;
    const size_t suffix = line.find("_DIR", nameStart);
    // The name runs from after "XDG_" to the first "_DIR", so "XDG_MUSIC_DIR" gives "MUSIC"; an
    // empty name is rejected.
    if (suffix == std::string_view::npos || suffix == nameStart) continue;
    std::string name(line.substr(nameStart, suffix - nameStart));
    i = suffix + 4;
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size() || line[i] != '=') continue;
    ++i;
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size() || line[i] != '"') continue;
    ++i;

    std::string value;
    bool relative = false;
    if (line.compare(i, 6, "$HOME/") == 0) {
      relative = true;
      i += 6;
    } else if (line.compare(i, 6, "$HOME\"") == 0) {
      relative = true;
      // Advances only five characters so the loop below reads the quote as the closing one, giving
      // an empty value that resolves to home.
      i += 5;
    } else if (i >= line.size() || line[i] != '/') {
      continue;
    }
    bool closed = false;
    while (i < line.size()) {
      char c = line[i++];
      if (c == '"') {
        closed = true;
        break;
      }
      // An escaped quote is taken as text and does not close the value.
      if (c == '\\' && i < line.size()) c = line[i++];
      value += c;
    }
    if (!closed) continue;
    std::string path;
    if (relative) {
      // A $HOME-relative value cannot be resolved without a home, so the line is skipped.
      if (homeFolder.empty()) continue;
      // For home "/home/a" and value "Music" this gives "/home/a/Music"; for home "/" it gives
      // "/Music".
      path = value.empty() ? homeFolder : (homeFolder == "/" ? "/" : homeFolder + "/") + value;
    } else {
      path = value;
    }
    path = WithoutTrailingSlashes(path);
    // The assignment overwrites any earlier line for the same name; "$HOME/" resolves to the home
    // folder and is stored empty.
    result[name] = path == homeFolder ? std::string() : path;
  }
  return result;
}

std::string KnownFolder(TKnownFolder folder) {
  switch (folder) {
    case TKnownFolder::AppData: {
      std::string dir = AbsoluteEnv("XDG_CONFIG_HOME");
      if (dir.empty()) {
        const std::string home = HomeFolder();
        if (home.empty()) return {};
        dir = home + "/.config";
      }
      return WithoutTrailingSlashes(dir);
    }
    case TKnownFolder::LocalAppData: {
      std::string dir = AbsoluteEnv("XDG_DATA_HOME");
      if (dir.empty()) {
        const std::string home = HomeFolder();
        if (home.empty()) return {};
        dir = home + "/.local/share";
      }
      return WithoutTrailingSlashes(dir);
    }
    case TKnownFolder::Profile:
      return HomeFolder();
    case TKnownFolder::Temp: {
      std::string dir = AbsoluteEnv("TMPDIR");
      // /tmp is the fallback when TMPDIR is unset or relative.
      return WithoutTrailingSlashes(dir.empty() ? "/tmp" : dir);
    }
    case TKnownFolder::DesktopDirectory:
      return UserDir("DESKTOP");
    case TKnownFolder::Personal:
      return UserDir("DOCUMENTS");
    case TKnownFolder::MyMusic:
      return UserDir("MUSIC");
    case TKnownFolder::MyPictures:
      return UserDir("PICTURES");
    case TKnownFolder::MyVideo:
      return UserDir("VIDEOS");
    case TKnownFolder::Templates:
      return UserDir("TEMPLATES");
    case TKnownFolder::CommonAppData:
    case TKnownFolder::CommonDesktopDirectory:
    case TKnownFolder::CommonDocuments:
    case TKnownFolder::CommonFavorites:
    case TKnownFolder::CommonMusic:
    case TKnownFolder::CommonPictures:
    case TKnownFolder::CommonTemplates:
    case TKnownFolder::CommonVideo:
    case TKnownFolder::Favorites:
      return {};
  }
  // Reached only for a value outside the enumerators.
  return {};
}

}  // namespace platform
