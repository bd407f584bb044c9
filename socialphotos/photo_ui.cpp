/*
 * Loads the window library, resolves its five exports and wraps each C call so that texts come
 * back into std::string through AppendToString. Load sets all four call pointers together or none,
 * so Loaded's test of FLogin stands for the whole library, and every wrapper degrades to
 * "unavailable", "No" or nothing when it is absent.
 */
#include "socialphotos/photo_ui.h"

#include <utility>

namespace {

// The sink handed to the library: context is the caller's std::string, and each handed text is
// appended to it.
void AppendToString(void* context, const char* text, size_t size) {
  static_cast<std::string*>(context)->append(text, size);
}

}  // namespace

std::string PhotoUiLibraryPath(const std::string& pluginsFolder) {
  std::string path = pluginsFolder;
  if (!path.empty() && path.back() != '/') path += '/';
  // Example: "/p" and "/p/" both give "/p/socialphotos/socialphotos_ui.so"; an empty folder gives
  // the relative "socialphotos/socialphotos_ui.so".
  return path + BW_PHOTOUI_SUBFOLDER "/" BW_PHOTOUI_FILE_NAME;
}

bool TPhotoUi::Load(const std::string& path) {
  // Unloading first means a failed Load leaves nothing from an earlier one.
  Unload();
  if (!FLibrary.Load(path)) return false;
  const auto version =
      reinterpret_cast<BWPhotoUiGetVersionProc>(FLibrary.Symbol(BW_PHOTOUI_EXPORT_GETVERSION));
  const auto login = reinterpret_cast<BWPhotoUiLoginProc>(FLibrary.Symbol(BW_PHOTOUI_EXPORT_LOGIN));
  const auto dialog =
      reinterpret_cast<BWPhotoUiRestoreDialogProc>(FLibrary.Symbol(BW_PHOTOUI_EXPORT_RESTOREDIALOG));
  const auto ask = reinterpret_cast<BWPhotoUiAskYesNoProc>(FLibrary.Symbol(BW_PHOTOUI_EXPORT_ASKYESNO));
  const auto pump = reinterpret_cast<BWPhotoUiPumpProc>(FLibrary.Symbol(BW_PHOTOUI_EXPORT_PUMP));
  // The version is asked only after every export resolved; any gap or mismatch unloads the library
  // and leaves all pointers null.
  if (!version || !login || !dialog || !ask || !pump || version() != BW_PHOTOUI_VERSION) {
    FLibrary.Unload();
    return false;
  }
  FLogin = login;
  FRestoreDialog = dialog;
  FAskYesNo = ask;
  FPump = pump;
  return true;
}

void TPhotoUi::Unload() {
  FLogin = nullptr;
  FRestoreDialog = nullptr;
  FAskYesNo = nullptr;
  FPump = nullptr;
  FLibrary.Unload();
}

int32_t TPhotoUi::Login(void* parent, const std::string& loginUrl, const std::string& successPage,
                        std::string& outcome, const volatile int32_t* cancel) const {
  outcome.clear();
  if (!FLogin) return BW_PHOTOUI_UNAVAILABLE;
  std::string received;
  const int32_t result =
      FLogin(parent, loginUrl.c_str(), successPage.c_str(), AppendToString, &received, cancel);
  // The outcome is taken only on DONE, so a closed window leaves it empty even if the sink
  // received text.
  if (result == BW_PHOTOUI_DONE) outcome = std::move(received);
  return result;
}

int32_t TPhotoUi::RestoreDialog(void* parent, bool& toAccount, std::string& folder,
                                const volatile int32_t* cancel) const {
  if (!FRestoreDialog) return BW_PHOTOUI_UNAVAILABLE;
  // The library reads and writes the choice as 0/1; toAccount and folder change only on DONE.
  int32_t account = toAccount ? 1 : 0;
  std::string chosen;
  const int32_t result =
      FRestoreDialog(parent, &account, folder.c_str(), AppendToString, &chosen, cancel);
  if (result == BW_PHOTOUI_DONE) {
    toAccount = account != 0;
    folder = std::move(chosen);
  }
  return result;
}

bool TPhotoUi::AskYesNo(void* parent, const std::string& title, const std::string& text,
                        const volatile int32_t* cancel) const {
  // A missing library counts as No.
  return FAskYesNo && FAskYesNo(parent, title.c_str(), text.c_str(), cancel) == BW_PHOTOUI_DONE;
}

void TPhotoUi::Pump(int32_t milliseconds) const {
  if (FPump) FPump(milliseconds);
}
