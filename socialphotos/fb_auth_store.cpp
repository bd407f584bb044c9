/*
 * Keeps the login redirect across runs. When the secret backend is available and accepts it, the
 * redirect goes there and the per-user AuthURL value gets only the kFcbAuthUrlInKeyring marker;
 * otherwise that value holds the redirect itself. Loading reads the value first and asks the
 * backend only when it finds the marker. One module-wide backend, made on first use, is guarded by
 * g_lock, and every function logs any exception and answers false or empty.
 */
#include "socialphotos/fb_auth_store.h"

#include <mutex>

#include "core/log.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "server/credential_store.h"

namespace {

constexpr const char* kKeyringItem = "FCB_AUTHURL";
constexpr const char* kKeyringAccount = "AuthURL";

std::mutex g_lock;
std::unique_ptr<TSecretBackend> g_backend;

// Call with g_lock held. A null backend, at start or after SetAuthUrlSecretBackend(nullptr), is
// replaced here by a new keyring backend on its next use.
TSecretBackend& Backend() {
  if (!g_backend) g_backend = MakeKeyringBackend();
  return *g_backend;
}

}  // namespace

void SetAuthUrlSecretBackend(std::unique_ptr<TSecretBackend> backend) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_backend = std::move(backend);
}

bool SaveAuthUrl(const std::string& redirect) {
  try {
    if (redirect.empty()) return ClearAuthUrl();
    AddLogSecret(redirect);
    std::lock_guard<std::mutex> hold(g_lock);
    TSecretBackend& backend = Backend();
    // If the keyring cannot take the redirect, the redirect itself is written into the per-user
    // value.
    if (backend.Available() && backend.Store(kKeyringItem, kKeyringAccount, redirect))
      return WriteText(THive::CurrentUser, regname::kPluginFcbKey, kFcbAuthUrlValue, kFcbAuthUrlInKeyring);
    return WriteText(THive::CurrentUser, regname::kPluginFcbKey, kFcbAuthUrlValue, redirect);
  } catch (...) {
    BW_LOG_CAUGHT();
    return false;
  }
}

std::string LoadAuthUrl() {
  try {
    std::string value;
    if (!ReadText(THive::CurrentUser, regname::kPluginFcbKey, kFcbAuthUrlValue, value)) return "";
    if (value != kFcbAuthUrlInKeyring) {
      AddLogSecret(value);
      return value;
    }
    std::lock_guard<std::mutex> hold(g_lock);
    TSecretBackend& backend = Backend();
    std::string redirect;
    if (!backend.Available() || !backend.Lookup(kKeyringItem, kKeyringAccount, redirect)) return "";
    AddLogSecret(redirect);
    return redirect;
  } catch (...) {
    BW_LOG_CAUGHT();
    return "";
  }
}

bool ClearAuthUrl() {
  try {
    {
      std::lock_guard<std::mutex> hold(g_lock);
      TSecretBackend& backend = Backend();
      // The result of Remove is ignored. The value is blanked either way, and a blank value reads
      // back as no redirect because it differs from the marker.
      if (backend.Available()) backend.Remove(kKeyringItem, kKeyringAccount);
    }
    return WriteText(THive::CurrentUser, regname::kPluginFcbKey, kFcbAuthUrlValue, "");
  } catch (...) {
    BW_LOG_CAUGHT();
    return false;
  }
}
