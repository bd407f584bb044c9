/*
 * Tests ParseUserDirs, which reads user-dirs.dirs text, and KnownFolder, which maps folder ids to
 * paths taken from that file, from XDG environment variables or from fixed defaults. ParseUserDirs
 * gets single lines, or whole texts, together with a home prefix. The KnownFolder tests first
 * write the file under XDG_CONFIG_HOME, so the run must set that variable and HOME. TEnvGuard
 * changes one variable for a block and restores it in its destructor.
 */
#include "platform/known_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

using platform::KnownFolder;
using platform::ParseUserDirs;
using platform::TKnownFolder;

namespace {

// Sets or clears an environment variable for one scope.
class TEnvGuard {
 public:
  // Saves the earlier value before changing it; a null value unsets the variable instead of
  // setting it empty.
  TEnvGuard(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // A variable that had no value before is removed again rather than being left set.
  ~TEnvGuard() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the guard; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

// The variable must be set: the tests rely on HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and TMPDIR
// being present.
std::string Env(const char* name) { return std::getenv(name); }

void WriteUserDirs(const std::string& text) {
  // This is the file KnownFolder reads, and binary mode keeps line endings as written; the
  // temporary stream flushes and closes at the end of the statement.
  std::ofstream(Env("XDG_CONFIG_HOME") + "/user-dirs.dirs", std::ios::binary) << text;
}

}  // namespace

TEST(UserDirs, ParsesTheFileRules) {
  struct Case {
    const char* line;
    const char* name;
    std::optional<std::string> value;  // nullopt: the line is not taken
  } cases[] = {
      {"XDG_DOCUMENTS_DIR=\"$HOME/Documents\"", "DOCUMENTS", "/h/Documents"},
      {"XDG_MUSIC_DIR=\"/srv/music\"", "MUSIC", "/srv/music"},
      {"  XDG_PICTURES_DIR = \"$HOME/My Pictures/\"", "PICTURES", "/h/My Pictures"},
      {"XDG_VIDEOS_DIR=\"$HOME/a\\\"b\\\\c\"", "VIDEOS", "/h/a\"b\\c"},
      {"XDG_TEMPLATES_DIR=\"$HOME/\"", "TEMPLATES", ""},  // the home folder switches it off
      {"XDG_DESKTOP_DIR=\"$HOME\"", "DESKTOP", ""},
      {"XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\r", "DOCUMENTS", "/h/Docs"},
      {"# XDG_DOCUMENTS_DIR=\"$HOME/Commented\"", "DOCUMENTS", std::nullopt},
      {"XDG_DOCUMENTS_DIR=$HOME/Unquoted", "DOCUMENTS", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"Relative\"", "DOCUMENTS", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"$HOMEX/x\"", "DOCUMENTS", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"$HOME/Unterminated", "DOCUMENTS", std::nullopt},
      {"XDG_DOCUMENTS_DIR\"$HOME/NoEquals\"", "DOCUMENTS", std::nullopt},
      {"XDG__DIR=\"$HOME/NoName\"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    // The home prefix "/h/" ends in a slash, yet "$HOME/Documents" must yield "/h/Documents", with
    // no doubled slash.
    const auto dirs = ParseUserDirs(c.line, "/h/");
    const auto it = dirs.find(c.name);
    if (c.value) {
      ASSERT_NE(it, dirs.end()) << c.line;
      EXPECT_EQ(it->second, *c.value) << c.line;
    } else {
      // A rejected line must leave the map empty, which also covers the line with an empty name.
      EXPECT_TRUE(dirs.empty()) << c.line;
    }
  }
}

TEST(UserDirs, LaterLinesOverrideAndHomeAtRootStaysSingleSlash) {
  // With home "/", "$HOME/Second" becomes "/Second" rather than "//Second", and the repeated
  // DOCUMENTS key keeps its last value, which leaves two entries.
  const auto dirs = ParseUserDirs(
      "# written by xdg-user-dirs-update\n"
      "XDG_DOCUMENTS_DIR=\"$HOME/First\"\n"
      "\n"
      "XDG_DOCUMENTS_DIR=\"$HOME/Second\"\n"
      "XDG_MUSIC_DIR=\"$HOME/Music\"",
      "/");
  ASSERT_EQ(dirs.size(), 2u);
  EXPECT_EQ(dirs.at("DOCUMENTS"), "/Second");
  EXPECT_EQ(dirs.at("MUSIC"), "/Music");
}

TEST(KnownFolders, MediaFoldersComeFromUserDirs) {
  const std::string home = Env("HOME");
  WriteUserDirs(
      "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
      "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
      "XDG_MUSIC_DIR=\"/media/music\"\n"
      "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"
      "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n"
      "XDG_TEMPLATES_DIR=\"$HOME/\"\n");
  // "$HOME/..." paths resolve against the HOME variable, while an absolute path such as
  // /media/music is kept as written.
  EXPECT_EQ(KnownFolder(TKnownFolder::DesktopDirectory), home + "/Schreibtisch");
  EXPECT_EQ(KnownFolder(TKnownFolder::Personal), home + "/Dokumente");
  EXPECT_EQ(KnownFolder(TKnownFolder::MyMusic), "/media/music");
  EXPECT_EQ(KnownFolder(TKnownFolder::MyPictures), home + "/Bilder");
  EXPECT_EQ(KnownFolder(TKnownFolder::MyVideo), home + "/Videos");
  EXPECT_EQ(KnownFolder(TKnownFolder::Templates), "");  // switched off
}

TEST(KnownFolders, MissingFileLeavesOnlyTheDesktopDefault) {
  // Without the file only the desktop has a fallback, HOME plus "/Desktop"; every other media
  // folder comes back empty.
  std::remove((Env("XDG_CONFIG_HOME") + "/user-dirs.dirs").c_str());
  EXPECT_EQ(KnownFolder(TKnownFolder::DesktopDirectory), Env("HOME") + "/Desktop");
  for (auto f : {TKnownFolder::Personal, TKnownFolder::MyMusic, TKnownFolder::MyPictures,
                 TKnownFolder::MyVideo, TKnownFolder::Templates})
    EXPECT_EQ(KnownFolder(f), "");
}

TEST(KnownFolders, BaseDirectoriesProfileAndTemp) {
  const std::string home = Env("HOME");
  EXPECT_EQ(KnownFolder(TKnownFolder::Profile), home);
  EXPECT_EQ(KnownFolder(TKnownFolder::AppData), Env("XDG_CONFIG_HOME"));
  EXPECT_EQ(KnownFolder(TKnownFolder::LocalAppData), Env("XDG_DATA_HOME"));
  // Temp equals TMPDIR only when the environment's value is absolute and has no trailing slash, as
  // the blocks below show.
  EXPECT_EQ(KnownFolder(TKnownFolder::Temp), Env("TMPDIR"));
  {
    // Unset or relative values are not to be trusted: the defaults apply.
    TEnvGuard config("XDG_CONFIG_HOME", nullptr);
    // A relative value counts as unset, and so does an empty TMPDIR, so each folder falls back to
    // its default.
    TEnvGuard data("XDG_DATA_HOME", "relative/share");
    TEnvGuard temp("TMPDIR", "");
    EXPECT_EQ(KnownFolder(TKnownFolder::AppData), home + "/.config");
    EXPECT_EQ(KnownFolder(TKnownFolder::LocalAppData), home + "/.local/share");
    EXPECT_EQ(KnownFolder(TKnownFolder::Temp), "/tmp");
  }
  {
    TEnvGuard temp("TMPDIR", "/var/tmp/");
    // The trailing slash of TMPDIR is dropped.
    EXPECT_EQ(KnownFolder(TKnownFolder::Temp), "/var/tmp");
  }
}

TEST(KnownFolders, FoldersWithoutLinuxCounterpartAreEmpty) {
  // Every id in this list must give an empty path; a failing id is printed as its number.
  for (auto f : {TKnownFolder::CommonAppData, TKnownFolder::CommonDesktopDirectory,
                 TKnownFolder::CommonDocuments, TKnownFolder::CommonFavorites,
                 TKnownFolder::CommonMusic, TKnownFolder::CommonPictures,
                 TKnownFolder::CommonTemplates, TKnownFolder::CommonVideo, TKnownFolder::Favorites})
    EXPECT_EQ(KnownFolder(f), "") << static_cast<int>(f);
}
