/*
 * Keeps login and proxy passwords either in the desktop keyring through libsecret or in the packed
 * per-user value. A single process-wide TSecretBackend is made lazily, can be replaced, and is
 * reached only through WithBackend, which holds a lock for the whole call. SaveCredentials always
 * writes the packed value with the user name and adds the password only when the keyring did not
 * take it. LoadCredentials prefers a password found in the packed value and asks the keyring
 * otherwise. Keyring entries are keyed by two string attributes: the value's name and the account.
 */
#include "server/credential_store.h"

#include <libsecret/secret.h>

#include <cstdlib>
#include <mutex>

#include "core/log.h"
#include "core/registry.h"
#include "platform/file_system.h"
#include "support/crypt_url.h"

namespace {

constexpr const char* kSchemaName = "org.brimstow.Password";
constexpr const char* kAttrItem = "item";
constexpr const char* kAttrAccount = "account";

// Built once, on the first call. Entries match on both attributes, so storing again under the same
// value name and account replaces that entry.
const SecretSchema* Schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = kSchemaName;
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0].name = kAttrItem;
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    s.attributes[1].name = kAttrAccount;
    s.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return s;
  }();
  return &schema;
}

// A session bus is there when its address is given or the standard socket exists; without one
// libsecret would only fail slowly (or try to start a bus).
bool SessionBusPresent() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  return platform::IsSocket(std::string(runtime) + "/bus");
}

class TKeyringBackend : public TSecretBackend {
 public:
  bool Available() override {
    // The probe runs once per backend object, and its answer is kept even when it is negative. A
    // bus that appears later is therefore never noticed by this object.
    std::call_once(checked_, [this] {
      if (!SessionBusPresent()) return;
      GError* error = nullptr;
      // Only reachability matters here. Any error is freed, only a returned service marks the
      // backend available, and that service is released at once.
      SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
      if (error) g_error_free(error);
      if (service) {
        available_ = true;
        g_object_unref(service);
      }
    });
    return available_;
  }

  bool Store(const std::string& item, const std::string& account,
             const std::string& secret) override {
    GError* error = nullptr;
    const std::string label = "Brimstow " + item + " password";
    // Stored in the default collection. The label is only for display, while the two attributes
    // are what Lookup and Remove match.
    const gboolean ok = secret_password_store_sync(
        Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &error,
        kAttrItem, item.c_str(), kAttrAccount, account.c_str(), nullptr);
    if (error) g_error_free(error);
    return ok;
  }

  bool Lookup(const std::string& item, const std::string& account, std::string& secret) override {
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(Schema(), nullptr, &error, kAttrItem, item.c_str(),
                                               kAttrAccount, account.c_str(), nullptr);
    // An error and a missing entry both end in false, so the caller cannot tell them apart.
    if (error) g_error_free(error);
    if (!found) return false;
    secret = found;
    // The string is copied first and then freed with libsecret's own function.
    secret_password_free(found);
    return true;
  }

  bool Remove(const std::string& item, const std::string& account) override {
    GError* error = nullptr;
    const gboolean ok = secret_password_clear_sync(Schema(), nullptr, &error, kAttrItem,
                                                   item.c_str(), kAttrAccount, account.c_str(),
                                                   nullptr);
    if (error) g_error_free(error);
    // Also false when no entry matched.
    return ok;
  }

 private:
  std::once_flag checked_;
  bool available_ = false;
};

std::mutex g_backend_lock;
std::unique_ptr<TSecretBackend> g_backend;

// Runs `use` with the process's backend (made on first use), under the lock.
template <class F>
auto WithBackend(F use) {
  std::lock_guard<std::mutex> hold(g_backend_lock);
  // The backend is made on first use and again after SetSecretBackend(nullptr). The lock stays
  // held while `use` runs, so keyring calls from different threads run one at a time.
  if (!g_backend) g_backend = MakeKeyringBackend();
  return use(*g_backend);
}

}  // namespace

std::unique_ptr<TSecretBackend> MakeKeyringBackend() { return std::make_unique<TKeyringBackend>(); }

void SetSecretBackend(std::unique_ptr<TSecretBackend> backend) {
  std::lock_guard<std::mutex> hold(g_backend_lock);
  g_backend = std::move(backend);
}

bool SaveCredentials(const char* valueName, const char* userParam, const std::string& user,
                     const std::string& password) {
  try {
    const bool inKeyring = WithBackend([&](TSecretBackend& backend) {
      if (!backend.Available()) return false;
      // An empty password removes any keyring entry and reports false, so the packed value below
      // gets an empty "P".
      if (password.empty()) {
        backend.Remove(valueName, user);
        return false;
      }
      return backend.Store(valueName, user, password);
    });
    TCryptURL packed;
    packed.SetParam(userParam, user);
    // When the keyring is unreachable or refused the store, the password goes into the packed
    // value.
    if (!inKeyring) packed.SetParam(kCredPassword, password);
    return WriteText(THive::CurrentUser, kAppKey, valueName, packed.Encode());
  } catch (...) {
    BW_LOG_CAUGHT();
    return false;
  }
}

bool LoadCredentials(const char* valueName, const char* userParam, std::string& user,
                     std::string& password) {
  try {
    std::string text;
    if (!ReadText(THive::CurrentUser, kAppKey, valueName, text) || text.empty()) return false;
    TCryptURL packed;
    if (!packed.Decode(text)) return false;
    user = packed.GetParam(userParam);
    // A "P" in the packed value wins even when a keyring is reachable, for example in a value
    // saved while none was.
    if (packed.IndexOfParam(kCredPassword) >= 0) {
      password = packed.GetParam(kCredPassword);
      AddLogSecret(password);
      AddLogSecret(text);  // the packed value gives the password back to anyone who decodes it
      return true;
    }
    std::string secret;
    const bool found = WithBackend([&](TSecretBackend& backend) {
      return backend.Available() && backend.Lookup(valueName, user, secret);
    });
    // A missing keyring entry, or no keyring at all, still counts as success: the user name is set
    // and the password is empty.
    password = found ? secret : std::string();
    AddLogSecret(password);
    return true;
  } catch (...) {
    BW_LOG_CAUGHT();
    return false;
  }
}
