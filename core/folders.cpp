#include "core/folders.h"

#include "core/log.h"
#include "core/paths.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "platform/file_info.h"
#include "platform/known_folders.h"

namespace {

constexpr const char* kDataFolderName = "Brimstow/";
constexpr const char* kUpdateFolderName = "Update/";
constexpr const char* kPluginsFolderName = "Plugins/";
constexpr const char* kTranslationFileName = "translate.ini";
constexpr const char* kBackupCachePrefix = "backup(";
constexpr const char* kBackupCacheSeparator = "#";
constexpr const char* kBackupCacheSuffix = ").dat";
constexpr const char* kBackupIndexFileName = "backup.ini";
constexpr const char* kSettingsFileName = "settings.xml";
constexpr const char* kBackupLogFileName = "backup.log";
constexpr const char* kDataTempFolderName = "Temp/";

std::string ComputeProgramFolder() {
  std::string appPath;
  try {
    // The installer records the main program's full path; only an absolute one can be trusted
    // not to depend on the current folder.
    if (ReadText(THive::LocalMachine, kAppKey, regname::kAppPath, appPath) && !appPath.empty() &&
        appPath[0] == '/') {
      const std::string folder = ExtractFilePath(appPath);
      if (!folder.empty()) return folder;
    }
  } catch (...) {
    BW_LOG_CAUGHT();
    // An unreadable store is the same as no value: fall back to the executable's folder.
  }
  const std::string exe = platform::ExecutablePath();
  return exe.empty() ? std::string() : IncludeTrailingSeparator(ExtractFilePath(exe));
}

// A part of a file name taken from outside, made safe to embed in a name.
std::string SafeNamePart(const std::string& part) {
  std::string out;
  out.reserve(part.size());
  for (char c : part) {
    const auto u = static_cast<unsigned char>(c);
    out += (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) ? '_' : c;
  }
  for (size_t at = out.find(".."); at != std::string::npos; at = out.find("..", at + 2))
    out.replace(at, 2, "__");
  return out;
}

}  // namespace

// Each folder is its own once-only static, so that the data folder can be asked for while the
// program folder is being computed (the settings store may need the data folder).
const std::string& ProgramFolder() {
  static const std::string folder = ComputeProgramFolder();
  return folder;
}

const std::string& DataFolder() {
  static const std::string folder = [] {
    const std::string appData = platform::KnownFolder(platform::TKnownFolder::AppData);
    return appData.empty() ? std::string() : IncludeTrailingSeparator(appData) + kDataFolderName;
  }();
  return folder;
}

const std::string& UpdateFolder() {
  static const std::string folder = ProgramFolder() + kUpdateFolderName;
  return folder;
}

const std::string& PluginsFolder() {
  static const std::string folder = ProgramFolder() + kPluginsFolderName;
  return folder;
}

std::string MainProgramFile() { return ProgramFolder() + kMainProgramName; }
std::string TrayProgramFile() { return ProgramFolder() + kTrayProgramName; }
std::string TranslationFile() { return ProgramFolder() + kTranslationFileName; }

std::string BackupCacheFileName(const std::string& login, const std::string& setId) {
  return kBackupCachePrefix + SafeNamePart(login) + kBackupCacheSeparator + SafeNamePart(setId) +
         kBackupCacheSuffix;
}

std::string BackupCacheFile(const std::string& login, const std::string& setId) {
  return DataFolder() + BackupCacheFileName(login, setId);
}

std::string BackupIndexFile() { return DataFolder() + kBackupIndexFileName; }
std::string SettingsFile() { return DataFolder() + kSettingsFileName; }
std::string BackupLogFile() { return DataFolder() + kBackupLogFileName; }
std::string DataTempFolder() { return DataFolder() + kDataTempFolderName; }
