#pragma once
// Where the stored passwords live: the LOGIN value ("L" login, "P" password) and the PROXY
// value ("U" user, "P" password) are packed parameter strings in the per-user store. The
// packing only scrambles, so the password goes to the desktop's keyring (Secret Service,
// through libsecret) when one is reachable, and the packed value then carries no "P". Without
// a keyring the password stays in the packed value of the owner-only (0600) per-user store.
// Passwords are never logged.

#include <memory>
#include <string>

// A place that keeps secrets outside the settings store.
class TSecretBackend {
 public:
  virtual ~TSecretBackend() = default;
  // False when no such store can be reached now.
  virtual bool Available() = 0;
  // `item` names the value ("LOGIN", "PROXY"), `account` the login or user name.
  virtual bool Store(const std::string& item, const std::string& account,
                     const std::string& secret) = 0;
  virtual bool Lookup(const std::string& item, const std::string& account, std::string& secret) = 0;
  virtual bool Remove(const std::string& item, const std::string& account) = 0;
};

// The keyring backend (libsecret); reachable only when a session bus is there.
std::unique_ptr<TSecretBackend> MakeKeyringBackend();

// Replaces the backend of this process (tests); null restores the keyring backend.
void SetSecretBackend(std::unique_ptr<TSecretBackend> backend);

// Writes the packed value `valueName` with `userParam` = user and, unless the keyring took it,
// "P" = password. An empty password removes the keyring entry. False when the value could not
// be written.
bool SaveCredentials(const char* valueName, const char* userParam, const std::string& user,
                     const std::string& password);
// Reads the packed value; the password from its "P", else from the keyring. False when the
// value is missing or damaged (user and password are then left unchanged).
bool LoadCredentials(const char* valueName, const char* userParam, std::string& user,
                     std::string& password);

// Parameter names inside the packed values.
inline constexpr const char* kCredLogin = "L";
inline constexpr const char* kCredUser = "U";
inline constexpr const char* kCredPassword = "P";
