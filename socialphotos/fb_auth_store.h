#pragma once
// Where the photo plug-in keeps the login redirect between runs ("AuthURL" under the plug-in's
// key). The redirect carries the access token, so it is a secret like a password: it goes to
// the desktop keyring when one is reachable, and the AuthURL value then only records that it
// is there. Without a keyring it stays in the AuthURL value of the owner-only per-user store,
// as the stored passwords do. It is never logged.

#include <memory>
#include <string>

class TSecretBackend;

inline constexpr const char* kFcbAuthUrlValue = "AuthURL";
// What the AuthURL value holds while the redirect itself is in the keyring.
inline constexpr const char* kFcbAuthUrlInKeyring = "keyring";

// Stores the redirect; an empty one clears both places. False when nothing could be written.
bool SaveAuthUrl(const std::string& redirect);
// The stored redirect; empty when none is stored or the keyring no longer has it.
std::string LoadAuthUrl();
bool ClearAuthUrl();

// Replaces the keyring of this module (tests); null restores the desktop keyring.
void SetAuthUrlSecretBackend(std::unique_ptr<TSecretBackend> backend);
