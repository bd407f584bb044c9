// The twelve exports of socialphotos.so. Each one catches everything: no exception may reach the
// host, and a failure becomes the export's failure result. The plug-in object is one at a time,
// held here; the host calls one export at a time.

#define BW_PLUGIN_IMPLEMENTATION
#include "pluginhost/plugin_abi.h"

#include <memory>

#include "core/folders.h"
#include "core/log.h"
#include "core/translate.h"
#include "platform/registry_store.h"
#include "selection/path_macros.h"
#include "socialphotos/fb_plugin.h"
#include "socialphotos/plugin/plugin_windows.h"

namespace {

std::unique_ptr<TFcbObj> gObject;

WideString Text(const char16_t* text) { return text ? WideString(text) : WideString(); }

// Once per load, before the first plug-in object: the restore destination the first time the
// plug-in runs for this user. (Not in a load-time constructor: the library's own statics, the
// settings store's among them, are not all made by then.)
bool gLoadSettingsDone = false;

// When the host unloads the plug-in, the settings store's connections and the log's state of
// this library's own copies go with it.
__attribute__((destructor)) void OnUnload() {
  platform::RegReleaseStore();
  ReleaseLogState();
}

}  // namespace

extern "C" {

int32_t Init(BWPluginWindow parent, int32_t mode, char16_t* buffer) {
  try {
    gObject.reset();
    // This library's copy of the diagnostic log writes into the host program's log, so what
    // went wrong here is read where the host's own failure is.
    JoinProgramLog();
    if (!gLoadSettingsDone) {
      gLoadSettingsDone = true;
      FcbFirstLoadSettings();
      // The plug-in's own texts (the default album's name, its question) in the user's
      // language, from the host's language file.
      LoadLanguage(GetLanguageSetting(false), TranslationFile());
    }
    // The work folder is the host's "%FACEBOOK%" folder: the backed-up items' paths then read
    // the same on every machine, and the host finds restored items where it expects them.
    WideString work = SpecialFolder(kMacroFacebook);
    if (work.empty()) return BW_PLUGIN_FAILED;
    if (work.back() != u'/') work += u'/';
    gObject = std::make_unique<TFcbObj>(parent, mode, TFBEndpoints::FromConfig(), work,
                                        DataFolder());
    if (gObject->Parent())
      gObject->Windows = LoadPluginWindows(gObject->Parent(), gObject->Photos().Client());
    const int32_t result = gObject->Init(buffer);
    if (result != BW_PLUGIN_OK) gObject.reset();
    return result;
  } catch (...) {
    BW_LOG_CAUGHT();
    gObject.reset();
    return BW_PLUGIN_FAILED;
  }
}

void UnInit(int32_t mode, char16_t* buffer) {
  try {
    if (gObject) gObject->UnInit(mode, buffer);
  } catch (...) {
    BW_LOG_CAUGHT();
  }
  try {
    gObject.reset();  // the ID map is saved here
  } catch (...) {
    BW_LOG_CAUGHT();
  }
}

void CallFunction(const char16_t* command) {
  try {
    if (gObject) gObject->CallFunction(Text(command));
  } catch (...) {
    BW_LOG_CAUGHT();
  }
}

int32_t Start(int64_t* size, int32_t* count) {
  try {
    if (gObject) return gObject->Start(size, count);
  } catch (...) {
    BW_LOG_CAUGHT();
  }
  return BW_PLUGIN_FAILED;
}

int32_t GetFilesInfo(int64_t* size, int32_t* count) {
  try {
    if (gObject) return gObject->GetFilesInfo(size, count);
  } catch (...) {
    BW_LOG_CAUGHT();
  }
  return BW_PLUGIN_FAILED;
}

int32_t BackupFirstFile(char16_t* buffer, PluginProgressProc progress) {
  try {
    if (gObject) return gObject->BackupFile(true, buffer, progress);
  } catch (...) {
    BW_LOG_CAUGHT();
  }
  return BW_PLUGIN_FAILED;
}

int32_t BackupNextFile(char16_t* buffer, PluginProgressProc progress) {
  try {
    if (gObject) return gObject->BackupFile(false, buffer, progress);
  } catch (...) {
    BW_LOG_CAUGHT();
  }
  return BW_PLUGIN_FAILED;
}

void BackupClose(void) {
  try {
    if (gObject) gObject->BackupClose();
  } catch (...) {
    BW_LOG_CAUGHT();
  }
}

int32_t RestoreFirstFile(const char16_t* path, PluginProgressProc progress) {
  try {
    if (gObject) return gObject->RestoreFile(true, Text(path), progress);
  } catch (...) {
    BW_LOG_CAUGHT();
  }
  return BW_PLUGIN_FAILED;
}

int32_t RestoreNextFile(const char16_t* path, PluginProgressProc progress) {
  try {
    if (gObject) return gObject->RestoreFile(false, Text(path), progress);
  } catch (...) {
    BW_LOG_CAUGHT();
  }
  return BW_PLUGIN_ITEM_FAILED;
}

void RestoreClose(void) {
  try {
    if (gObject) gObject->RestoreClose();
  } catch (...) {
    BW_LOG_CAUGHT();
  }
}

int32_t GetRestoreFileInfo(const char16_t* item, char16_t* buffer) {
  try {
    if (gObject) return gObject->GetRestoreFileInfo(Text(item), buffer);
  } catch (...) {
    BW_LOG_CAUGHT();
  }
  return BW_PLUGIN_FAILED;
}

}  // extern "C"
