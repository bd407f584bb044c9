#pragma once
// The plug-in's side of its window library (photo_ui_bridge.h): loads socialphotos_ui.so and
// calls it with C++ strings. Qt-free; a plug-in without the library (no window given, library
// missing or of another interface version) simply has no windows.

#include <cstdint>
#include <string>

#include "platform/shared_library.h"
#include "socialphotos/photo_ui_bridge.h"

// Where the window library sits: the subfolder "socialphotos" of the folder of the plug-ins
// (`pluginsFolder` with or without its final '/').
std::string PhotoUiLibraryPath(const std::string& pluginsFolder);

class TPhotoUi {
 public:
  // Loads the library at `path`; false (and nothing loaded) when it is missing, does not load,
  // lacks an export or speaks another interface version.
  bool Load(const std::string& path);
  bool Loaded() const { return FLogin != nullptr; }
  void Unload();

  // The login window (see BWPhotoUiLoginProc). `outcome` gets the redirect address or "ERROR"
  // on BW_PHOTOUI_DONE, and is empty otherwise.
  int32_t Login(void* parent, const std::string& loginUrl, const std::string& successPage,
                std::string& outcome, const volatile int32_t* cancel = nullptr) const;
  // The restore-destination question (see BWPhotoUiRestoreDialogProc): on BW_PHOTOUI_DONE
  // `toAccount` and `folder` hold the choice; otherwise they are unchanged.
  int32_t RestoreDialog(void* parent, bool& toAccount, std::string& folder,
                        const volatile int32_t* cancel = nullptr) const;
  // A Yes/No question (see BWPhotoUiAskYesNoProc); texts in UTF-8. True for Yes; false for No,
  // a closed window or no library.
  bool AskYesNo(void* parent, const std::string& title, const std::string& text,
                const volatile int32_t* cancel = nullptr) const;
  // Processes the GUI thread's events (only there); for a GUI thread's wait.
  void Pump(int32_t milliseconds) const;

 private:
  TSharedLibrary FLibrary;
  BWPhotoUiLoginProc FLogin = nullptr;
  BWPhotoUiRestoreDialogProc FRestoreDialog = nullptr;
  BWPhotoUiAskYesNoProc FAskYesNo = nullptr;
  BWPhotoUiPumpProc FPump = nullptr;
};
