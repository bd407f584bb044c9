#pragma once
// The shared folders and file names, computed once per process. Folder names end with '/'.
// All paths are local 8-bit (UTF-8) paths.

#include <string>

// The installed program files' folder: the folder of the machine-wide APP_PATH value (the
// installed main program's path) when it holds an absolute path, else the folder of the
// running executable.
const std::string& ProgramFolder();
// The per-user state folder: the application-data folder (XDG config home) + "Brimstow/".
const std::string& DataFolder();
const std::string& UpdateFolder();   // ProgramFolder() + "Update/"
const std::string& PluginsFolder();  // ProgramFolder() + "Plugins/"

// File names of the program files (Linux executables carry no extension).
inline constexpr const char* kMainProgramName = "BW";
inline constexpr const char* kTrayProgramName = "BWTray";

std::string MainProgramFile();   // ProgramFolder() + "BW"
std::string TrayProgramFile();   // ProgramFolder() + "BWTray"
std::string TranslationFile();   // ProgramFolder() + "translate.ini"

// The cached listing of one backup set: DataFolder() + "backup(<login>#<set id>).dat". Both
// parts come from outside (the user, the service), so '/', '\' and control characters become
// '_' and every ".." becomes "__": the file always stays a plain name in the DataFolder.
std::string BackupCacheFile(const std::string& login, const std::string& setId);
// The file-name part of BackupCacheFile (the key of the cache index).
std::string BackupCacheFileName(const std::string& login, const std::string& setId);
std::string BackupIndexFile();   // DataFolder() + "backup.ini"
std::string SettingsFile();      // DataFolder() + "settings.xml"
std::string BackupLogFile();     // DataFolder() + "backup.log"
std::string DataTempFolder();    // DataFolder() + "Temp/"

// True when the program runs as a 64-bit process on a 64-bit system (the Linux reading of
// "64-bit Windows": a 64-bit build can only run on a 64-bit kernel).
constexpr bool Is64BitSystem() { return sizeof(void*) == 8; }
