/*
 * Checks where the login redirect URL, which carries an access token, is kept. With a keyring
 * backend that reports itself available, SaveAuthUrl puts the URL in the keyring and writes only
 * the kFcbAuthUrlInKeyring marker to the settings value; LoadAuthUrl follows the marker back to
 * the keyring. Without a keyring, the URL itself goes to the settings value. Each test installs an
 * in-memory backend through SetAuthUrlSecretBackend and resets it to nullptr at its end, because
 * that setting is shared by both tests.
 */
#include "socialphotos/fb_auth_store.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/log.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "server/credential_store.h"

namespace {

// A keyring in memory; `available` false plays a desktop without one.
class TMemoryKeyring : public TSecretBackend {
 public:
  // store_ points at the test's own map and does not own it; the map is declared before the
  // backend is installed, so the test can inspect and empty it directly.
  TMemoryKeyring(std::map<std::string, std::string>* store, bool available)
      : store_(store), available_(available) {}
  bool Available() override { return available_; }
  // Every key is item + "/" + account, so one map holds all items; a second Store for the same
  // pair overwrites the first.
  bool Store(const std::string& item, const std::string& account, const std::string& secret) override {
    (*store_)[item + "/" + account] = secret;
    return true;
  }
  bool Lookup(const std::string& item, const std::string& account, std::string& secret) override {
    auto it = store_->find(item + "/" + account);
    if (it == store_->end()) return false;
    secret = it->second;
    return true;
  }
  // Reports false when nothing was stored under that key, since erase returns the number of
  // entries removed.
  bool Remove(const std::string& item, const std::string& account) override {
    return store_->erase(item + "/" + account) > 0;
  }

 private:
  std::map<std::string, std::string>* store_;
  bool available_;
};

std::string StoredValue() {
  std::string value;
  // Reads the raw settings value directly, without going through the keyring, so the test sees
  // exactly what SaveAuthUrl wrote there: the marker or the URL.
  ReadText(THive::CurrentUser, regname::kPluginFcbKey, kFcbAuthUrlValue, value);
  return value;
}

const std::string kRedirect =
    "https://www.example.com/connect/login_success.html#access_token=EAAtok3nValue&expires_in=0";

TEST(AuthUrlStore, TheLoginRedirectGoesToTheKeyringWhenThereIsOne) {
  std::map<std::string, std::string> keyring;
  SetAuthUrlSecretBackend(std::make_unique<TMemoryKeyring>(&keyring, true));
  ASSERT_TRUE(SaveAuthUrl(kRedirect));
  EXPECT_EQ(StoredValue(), kFcbAuthUrlInKeyring);  // the settings store holds no token
  ASSERT_EQ(keyring.size(), 1u);
  EXPECT_EQ(keyring.begin()->second, kRedirect);
  EXPECT_EQ(LoadAuthUrl(), kRedirect);
  // The token is hidden from the diagnostic log once it was stored or read.
  EXPECT_EQ(RedactSecrets("sent access " + kRedirect).find("EAAtok3nValue"), std::string::npos);

  ASSERT_TRUE(ClearAuthUrl());
  EXPECT_TRUE(keyring.empty());
  EXPECT_EQ(StoredValue(), "");
  EXPECT_EQ(LoadAuthUrl(), "");

  // A keyring that lost the entry gives no redirect, not the marker.
  ASSERT_TRUE(SaveAuthUrl(kRedirect));
  // Emptying the map without going through the store leaves the marker in the settings;
  // LoadAuthUrl must then give "" rather than the marker text.
  keyring.clear();
  EXPECT_EQ(LoadAuthUrl(), "");
  SetAuthUrlSecretBackend(nullptr);
}

TEST(AuthUrlStore, WithoutAKeyringItStaysInTheOwnerOnlyStore) {
  std::map<std::string, std::string> keyring;
  SetAuthUrlSecretBackend(std::make_unique<TMemoryKeyring>(&keyring, false));
  ASSERT_TRUE(SaveAuthUrl(kRedirect));
  EXPECT_TRUE(keyring.empty());
  EXPECT_EQ(StoredValue(), kRedirect);
  EXPECT_EQ(LoadAuthUrl(), kRedirect);
  // Without a keyring, saving an empty string is what clears the stored redirect.
  ASSERT_TRUE(SaveAuthUrl(""));
  EXPECT_EQ(LoadAuthUrl(), "");
  SetAuthUrlSecretBackend(nullptr);
}

}  // namespace
