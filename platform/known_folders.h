#pragma once
// The user's special folders as this system's path macros know them (documents, music, ...),
// resolved from the XDG conventions: `user-dirs.dirs` for the media folders, the XDG base
// directories for the application-data folders, $HOME for the profile and $TMPDIR for the
// temporary folder. A folder without a Linux counterpart (the all-users folders, favourites)
// resolves to an empty path, which matches nothing and expands to nothing.
//
// Paths are local 8-bit (UTF-8) paths without a trailing '/', as the folder currently is (not
// as it would be by default).

#include <map>
#include <string>
#include <string_view>

namespace platform {

enum class TKnownFolder {
  AppData,                 // $XDG_CONFIG_HOME, else ~/.config
  CommonAppData,           // no counterpart
  CommonDesktopDirectory,  // no counterpart
  CommonDocuments,         // no counterpart
  CommonFavorites,         // no counterpart
  CommonMusic,             // no counterpart
  CommonPictures,          // no counterpart
  CommonTemplates,         // no counterpart
  CommonVideo,             // no counterpart
  DesktopDirectory,        // XDG_DESKTOP_DIR, else ~/Desktop
  Favorites,               // no counterpart (browser profiles are found by the libraries)
  LocalAppData,            // $XDG_DATA_HOME, else ~/.local/share
  Personal,                // XDG_DOCUMENTS_DIR (the user's documents)
  MyMusic,                 // XDG_MUSIC_DIR
  MyPictures,              // XDG_PICTURES_DIR
  MyVideo,                 // XDG_VIDEOS_DIR
  Profile,                 // $HOME
  Templates,               // XDG_TEMPLATES_DIR
  Temp,                    // $TMPDIR, else /tmp
};

// Resolves one folder now (reads the environment and user-dirs.dirs on every call; callers
// that need a stable view cache the result). Empty when the folder has no Linux counterpart or
// the user has none.
std::string KnownFolder(TKnownFolder folder);

// The user's home folder: $HOME when absolute, else the password database's entry.
std::string HomeFolder();

// Parses the text of a `user-dirs.dirs` file into a map from the XDG name ("DOCUMENTS",
// "MUSIC", ...) to the absolute folder. The file's own rules apply: a line is
// XDG_<NAME>_DIR="<value>" (blanks allowed around '='), '#' starts a comment line, the value
// must be double-quoted and either begin with "$HOME/" (or be "$HOME") or be absolute; a
// backslash takes the next character literally; a later line overrides an earlier one. Lines
// breaking these rules are skipped. A value that names the home folder itself is how a user
// switches a folder off: it maps to an empty path. Trailing '/' are removed.
std::map<std::string, std::string> ParseUserDirs(std::string_view text, const std::string& home);

}  // namespace platform
