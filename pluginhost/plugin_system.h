#pragma once
// The plug-in host: finds the plug-in libraries in the Plugins folder, checks their marker and
// version, binds their twelve exports, reads their resources, and guards every call into them.
//
// Plug-ins are loaded once on the main thread before the main window exists and stay loaded
// until the program ends; a plug-in is "initialised" only between a successful Init and the
// UnInit of one of the host's three call sequences (see plugin_abi.h), and every call operation
// refuses to reach the plug-in outside the span it is allowed in.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/text.h"
#include "pluginhost/plugin_abi.h"
#include "pluginhost/plugin_bitmap.h"
#include "pluginhost/plugin_resources.h"
#include "pluginhost/plugin_version.h"
#include "platform/shared_library.h"

// Plug-in libraries are the files of the Plugins folder with this ending.
inline constexpr const char* kPluginFileExtension = ".so";

class TPluginSystem;

class TPlugin {
 public:
  // A plug-in for the library at `path` (a local UTF-8 path); nothing is loaded until it is
  // bound by TPluginSystem::Bind.
  explicit TPlugin(std::string path);
  ~TPlugin();  // unloads the library; UnInit is not called
  TPlugin(const TPlugin&) = delete;
  TPlugin& operator=(const TPlugin&) = delete;

  bool Loaded() const { return FLibrary.Loaded(); }
  const std::string& FileName() const { return FFileName; }  // local UTF-8 path
  const WideString& Path() const { return FPath; }           // the same, UTF-16
  // String 1: the plug-in's name, also the id of its library.
  const WideString& Name() const { return FName; }
  // The DATA resource: one library element, CR LF line ends, without a byte-order mark.
  const WideString& LibraryDefinition() const { return FLibraryDefinition; }
  // The LIBIMG resource: the library's icon, for the windows' image lists.
  const TPluginBitmap& LibraryIcon() const { return FLibraryIcon; }
  // DataFolder() + "settings_" + name + ".xml": the selection of the plug-in's library.
  const std::string& SettingsFile() const { return FSettingsFile; }
  bool Initialised() const { return FInitialised; }
  // As last reported by Start or GetFilesInfo; -1 means unknown (also before any report).
  int64_t FilesSize() const { return FFilesSize; }
  int32_t FilesCount() const { return FFilesCount; }

  // The guarded calls. Each does nothing but return its fallback value when the initialised
  // flag does not allow the call, and turns any exception thrown by the plug-in into the same
  // value. Buffers are the host's own: BW_PLUGIN_PATH_UNITS units, zeroed before the call, read
  // up to the first zero and never beyond their end.
  //
  // Allowed when not initialised; fallback -1. Sets the flag to (result == 0). With `buffer`
  // the plug-in gets an empty path buffer whose text is returned in *buffer; without, null.
  int32_t Init(BWPluginWindow parent, int32_t mode, WideString* buffer);
  // Allowed when initialised; clears the flag after the call (also when the call throws).
  // `buffer` as for Init.
  void UnInit(int32_t mode, WideString* buffer);
  // Allowed when initialised.
  void CallFunction(const WideString& command);
  // Allowed when initialised; fallback 0. Both copy the size and count that the plug-in wrote
  // into the files info, also when the result is not 0.
  int32_t Start();
  // Allowed when initialised; fallback -1.
  int32_t GetFilesInfo();
  // Allowed when initialised; fallback -1. `path` receives the buffer's text.
  int32_t BackupFirstFile(WideString& path, PluginProgressProc progress);
  int32_t BackupNextFile(WideString& path, PluginProgressProc progress);
  void BackupClose();
  // Allowed when initialised; fallback -1.
  int32_t RestoreFirstFile(const WideString& path, PluginProgressProc progress);
  int32_t RestoreNextFile(const WideString& path, PluginProgressProc progress);
  void RestoreClose();
  // Allowed when initialised; fallback -1. `destination` takes the buffer's text only when the
  // result is 0 (the item goes there); otherwise it is left as it was.
  int32_t GetRestoreFileInfo(const WideString& path, WideString& destination);

 private:
  friend class TPluginSystem;

  // The twelve entry points, bound together or not at all.
  struct TEntryPoints {
    BWPluginInitProc Init = nullptr;
    BWPluginUnInitProc UnInit = nullptr;
    BWPluginBackupFileProc BackupFirstFile = nullptr;
    BWPluginBackupFileProc BackupNextFile = nullptr;
    BWPluginCallFunctionProc CallFunction = nullptr;
    BWPluginRestoreFileProc RestoreFirstFile = nullptr;
    BWPluginRestoreFileProc RestoreNextFile = nullptr;
    BWPluginCloseProc BackupClose = nullptr;
    BWPluginCloseProc RestoreClose = nullptr;
    BWPluginGetFilesInfoProc GetFilesInfo = nullptr;
    BWPluginGetRestoreFileInfoProc GetRestoreFileInfo = nullptr;
    BWPluginStartProc Start = nullptr;
  };

  bool BindEntryPoints();
  void Unload();

  std::string FFileName;
  WideString FPath;
  TSharedLibrary FLibrary;
  TEntryPoints FEntry;
  WideString FName;
  WideString FLibraryDefinition;
  TPluginBitmap FLibraryIcon;
  std::string FSettingsFile;
  bool FInitialised = false;
  int64_t FFilesSize = -1;
  int32_t FFilesCount = -1;
};

class TPluginSystem {
 public:
  // The host version is this program's own; tests may give another.
  TPluginSystem();
  explicit TPluginSystem(const TPluginVersion& hostVersion);
  ~TPluginSystem();
  TPluginSystem(const TPluginSystem&) = delete;
  TPluginSystem& operator=(const TPluginSystem&) = delete;

  // Loads every plug-in of PluginsFolder(); nothing when the folder does not exist.
  void LoadPlugins();
  // The same for another folder: every regular file (or link to one) ending in
  // kPluginFileExtension, in name order, is bound; a plug-in whose name is already listed
  // (letter case ignored) is unloaded again. Anything that fails is skipped silently.
  void LoadPlugins(const std::string& folder);

  // Loads the library, checks it and reads its resources; false (and nothing stays loaded)
  // when it is not a plug-in, is newer than the host, lacks an export or a resource, has an
  // unusable name, or has no settings file and none can be written.
  bool Bind(TPlugin& plugin);

  int Count() const { return static_cast<int>(FPlugins.size()); }
  // Sorted by name without regard to letter case.
  TPlugin& Item(int index) const { return *FPlugins.at(static_cast<size_t>(index)); }
  // Letter case ignored; null when there is none.
  TPlugin* FindByName(const WideString& name) const;
  // The library definitions of all plug-ins in list order, concatenated: what replaces the
  // plug-ins' placeholder in the definitions XML.
  WideString DefinitionsText() const;

  const TPluginVersion& HostVersion() const { return FHostVersion; }

 private:
  TPluginVersion FHostVersion;
  std::vector<std::unique_ptr<TPlugin>> FPlugins;
};

// The plug-in's file version ("a.b.c.d": major and minor from the high word, build and release
// from the low word), read from its file; "0.0.0.0" when the file carries none.
std::string PluginVersionText(const TPlugin& plugin);

// Compares names as the plug-in list does: letter case ignored (ASCII and Latin-1 letters).
int ComparePluginNames(const WideString& a, const WideString& b);

// The process's plug-in system, installed by the program that loads plug-ins (null before,
// and in programs that have none). The caller keeps ownership.
TPluginSystem* PluginSystem();
void SetPluginSystem(TPluginSystem* system);
