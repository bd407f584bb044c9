#include "socialphotos/plugin/plugin_windows.h"

#include <memory>
#include <string>

#include "core/folders.h"
#include "core/log.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "socialphotos/fb_login.h"

#include "socialphotos/photo_ui.h"

namespace {

// Loaded once and kept until the process ends: a toolkit with a web engine inside does not
// survive being unloaded and loaded again with every job (its statics, its profile, its
// threads), so it is never unloaded.
TPhotoUi* KeptWindowLibrary() {
  static TPhotoUi* kept = nullptr;
  if (kept) return kept;
  auto ui = std::make_unique<TPhotoUi>();
  if (!ui->Load(PhotoUiLibraryPath(PluginsFolder()))) return nullptr;
  kept = ui.release();
  return kept;
}

}  // namespace

TFcbWindows LoadPluginWindows(BWPluginWindow parent, TFacebookClient& client) {
  TPhotoUi* ui = parent ? KeptWindowLibrary() : nullptr;
  if (!ui) {
    LogDebug("Photo plug-in: no window library; running without windows");
    return TFcbWindows{};
  }
  TFcbWindows windows;
  const std::string successPage = client.RedirectUri();
  windows.Login = [ui, parent, successPage](const std::string& loginUrl) {
    std::string outcome;
    const int32_t result = ui->Login(parent, loginUrl, successPage, outcome);
    if (result == BW_PHOTOUI_DONE) return outcome;
    if (result == BW_PHOTOUI_CLOSED) return std::string();
    // No application to show the window in: the redirects are followed without one.
    return THeadlessLogin(successPage)(loginUrl);
  };
  windows.AskYesNo = [ui, parent](const WideString& title, const WideString& text) {
    return ui->AskYesNo(parent, platform::WideToUtf8(title), platform::WideToUtf8(text));
  };
  windows.ShowRestoreSettings = [ui, parent] {
    std::string folder;
    ReadText(THive::CurrentUser, regname::kPluginFcbKey, regname::kRestoreDestDir, folder);
    // ReadNumber zeroes its output when the value is missing; a user who never chose restores to
    // the account, as the plug-in itself assumes.
    uint32_t toAccount = 1;
    if (!ReadNumber(THive::CurrentUser, regname::kPluginFcbKey, regname::kRestoreToFbAccount, toAccount))
      toAccount = 1;
    bool account = toAccount != 0;
    if (ui->RestoreDialog(parent, account, folder) != BW_PHOTOUI_DONE) return;
    WriteText(THive::CurrentUser, regname::kPluginFcbKey, regname::kRestoreDestDir, folder);
    WriteNumber(THive::CurrentUser, regname::kPluginFcbKey, regname::kRestoreToFbAccount,
                account ? 1 : 0);
  };
  // A call on the window thread that waits for a request must keep that thread's events going,
  // or the login window could never open.
  client.OnWait = [ui] { ui->Pump(20); };
  return windows;
}
