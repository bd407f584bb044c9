#pragma once
// Path macros, the user's special folders and the server form of a local path.
//
// Library definitions name folders through macros ("%MYDOCUMENTS%") so one definition fits every
// user, and files are stored on the service under the macro of the special folder they live in,
// so a set backed up by one user restores into the folders of another. Local paths are POSIX
// UTF-16 texts ('/' separated); server paths keep the wire form LIB[root]:\rest with
// backslashes. docs/paths.md holds the mapping table in both directions.
//
// Threads: the special folders are a process-wide snapshot taken by InitSpecialFolders (and
// again at the start of every restore job); every function here may be called from any thread.

#include <string>
#include <string_view>
#include <utility>

#include "platform/text.h"

// The macros that stand for one folder each, in the order ExpandPathMacros applies them.
inline constexpr const char16_t* kMacroAppData = u"%APPDATA%";
inline constexpr const char16_t* kMacroCommonAppData = u"%COMMON_APPDATA%";
inline constexpr const char16_t* kMacroCommonDesktopDirectory = u"%COMMON_DESKTOPDIRECTORY%";
inline constexpr const char16_t* kMacroCommonDocuments = u"%COMMON_DOCUMENTS%";
inline constexpr const char16_t* kMacroCommonFavorites = u"%COMMON_FAVORITES%";
inline constexpr const char16_t* kMacroCommonMusic = u"%COMMON_MUSIC%";
inline constexpr const char16_t* kMacroCommonPictures = u"%COMMON_PICTURES%";
inline constexpr const char16_t* kMacroCommonTemplates = u"%COMMON_TEMPLATES%";
inline constexpr const char16_t* kMacroCommonVideo = u"%COMMON_VIDEO%";
inline constexpr const char16_t* kMacroDesktopDirectory = u"%DESKTOPDIRECTORY%";
inline constexpr const char16_t* kMacroFavorites = u"%FAVORITES%";
inline constexpr const char16_t* kMacroLocalAppData = u"%LOCAL_APPDATA%";
inline constexpr const char16_t* kMacroMyDocuments = u"%MYDOCUMENTS%";
inline constexpr const char16_t* kMacroMyMusic = u"%MYMUSIC%";
inline constexpr const char16_t* kMacroMyPictures = u"%MYPICTURES%";
inline constexpr const char16_t* kMacroMyVideo = u"%MYVIDEO%";
inline constexpr const char16_t* kMacroProfile = u"%PROFILE%";
inline constexpr const char16_t* kMacroTemplates = u"%TEMPLATES%";
inline constexpr const char16_t* kMacroFacebook = u"%FACEBOOK%";
// Stands for the two separators that begin a network path.
inline constexpr const char16_t* kMacroNet = u"%NET%";
// Resolved by the scanner into several folders each.
inline constexpr const char16_t* kMacroLibraries = u"%LIBRARIES%";
inline constexpr const char16_t* kMacroProfilesFirefox = u"%PROFILES_FIREFOX%";
// The scanner's one-level folder wildcard.
inline constexpr const char16_t* kMacroWildcard = u"%*%";

// The folder under the program's temporary folder where the photo plug-in keeps its pictures.
inline constexpr const char16_t* kFacebookFolderName = u"FCB_Pics";
// The program's own folder inside the user's temporary folder.
inline constexpr const char16_t* kProgramTempFolderName = u"BW";
// Server items whose path begins with this are not files (never shown as such).
inline constexpr const char16_t* kResourcePathPrefix = u"rsrc://";

// Resolves every special folder, ProgramTempFolder and %FACEBOOK% now and keeps them for the
// whole process until the next call. Functions below that need the folders resolve them on
// first use when nobody has called this yet.
void InitSpecialFolders();

// The folder a macro stands for ("%MYDOCUMENTS%", letter case ignored), without a trailing
// separator; empty for a folder this machine does not have and for unknown macros.
WideString SpecialFolder(std::u16string_view macro);

// The user's temporary folder (canonical form), "BW" and a separator; "BW-<uid>" when other
// users can write to the temporary folder (the shared /tmp), or, when something another user
// could have planted is already at that name, "BW" in the user's own cache folder
// (platform::PrivateCacheLocation("tmp")).
WideString ProgramTempFolder();
// Creates ProgramTempFolder when missing (private to the user) and checks it: a folder that
// is not ours, not a real folder (a link) or writable by others is refused with
// std::runtime_error, whose text (TempFolderRefusedText) tells the user why; one of ours that
// others may read is made private.
void EnsureProgramTempFolder();
// Makes sure ProgramTempFolder is there and ours (see above, throwing the same way when it is
// refused) and deletes everything in it. False when something in it could not be deleted.
bool ResetProgramTempFolder();

// The text of a refused temporary folder: the folder and the reason ("owned by another user").
inline constexpr const char* kTextErrorTempFolder = "ErrorTempFolder";
inline constexpr const char16_t* kDefaultErrorTempFolder =
    u"The temporary folder %FOLDER% is not safe to use (%REASON%). It must be a folder of your "
    u"own that nobody else can write to.";
WideString TempFolderRefusedText(const std::string& folder, const std::string& reason);

// Replaces the first occurrence (letter case ignored) of each folder macro by its folder, and
// the first %NET% by "//". A path without '%' comes back unchanged; unknown macros stay.
WideString ExpandPathMacros(const WideString& path);

// Replaces a special folder at the start of the path by its macro (first match in the fixed
// order from %FACEBOOK% to %PROFILE%; %COMMON_APPDATA% is never collapsed), then a leading "//"
// by %NET%. A folder matches only as whole leading components and with letter case, because
// Linux names differ by case and "/home/u/Documents2" does not lie in "/home/u/Documents".
WideString CollapsePathMacros(const WideString& path);

// The escaping of names on their way to the service: the control codes, '"' '%' '*' '<' '>'
// '?' '|' and (Linux names may hold it; it is the separator of server paths) '\' become "?"
// and two upper-case hex digits; '/' stays, it separates the components. Then every "/._"
// becomes "/?2E?5F", so no stored component begins with "._".
WideString EscapePathChars(const WideString& path);

// The reverse: "?" and the two units after it are read as a hex number (not hex counts as 32,
// a blank) and that character is written, except NUL and '/', which no Linux name can hold and
// which become "_"; the three units are consumed in any case.
WideString UnescapePathChars(const WideString& path);

// The server path of a local path in a library: "LIB[root]:\rest". The root is the macro of
// the special folder the path lies in, "%NET%server" for a network path ("//server/..."), "/"
// for the root folder itself, or else the path's first component.
WideString ToServerPath(const std::string& libraryId, const WideString& localPath);

struct TServerPathParts {
  std::string LibraryId;  // "CUSTOM" when the server path names none
  WideString LocalPath;
};

// The library id and local path of a server path; ToServerPath's exact reverse for every
// absolute local path (a trailing separator is not kept). Whatever a server path holds, the
// local path stays below the root it names: ".." components become "__", a root of "", "." or
// ".." becomes "_" or "__", NUL and stray separators inside a component become "_". A root
// macro this machine has no folder for (or an unknown one) becomes a first component of that
// name, and a Windows drive root "C" the folder "/C", so files from another machine end up in
// a folder that does not exist here and the restore asks where they go.
TServerPathParts FromServerPath(const WideString& serverPath);

// True when the path begins with "rsrc://" (exact letter case).
bool IsResourcePath(const WideString& path);

// The Firefox profile folders named in ~/.mozilla/firefox/profiles.ini, each followed by CR LF;
// empty when there is no such file.
WideString FirefoxProfileFolders();
// The same from the profiles.ini of `base` (a folder with a trailing '/').
WideString FirefoxProfileFoldersIn(const WideString& base);

// The folders the desktop's file manager groups as the user's libraries: the XDG documents,
// music, pictures and videos folders and the local folders bookmarked in the file manager
// (gtk-3.0/bookmarks), each followed by CR LF; empty when there are none.
WideString LibraryFolders();
