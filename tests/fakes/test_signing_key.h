#pragma once
// A signing key pair made for a test: its public half stands in for the release key
// (SetReleasePublicKeyForTests), so the test can sign the update packages it serves.

#include <openssl/evp.h>

#include <cstdio>
#include <string>

#include "update/package_signature.h"

// Replaces the release key for this test process; null restores the built-in one
// (tests/fakes/test_release_key.cpp, linked into test programs only).
void SetReleasePublicKeyForTests(const TEd25519PublicKey* key);

namespace bwtest {

class TTestKey {
 public:
  TTestKey() {
    key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    size_t length = publicKey_.size();
    EVP_PKEY_get_raw_public_key(key_, publicKey_.data(), &length);
  }
  ~TTestKey() { EVP_PKEY_free(key_); }
  TTestKey(const TTestKey&) = delete;
  TTestKey& operator=(const TTestKey&) = delete;

  const TEd25519PublicKey& PublicKey() const { return publicKey_; }
  // The public half as hex, to hand to a child process.
  std::string PublicKeyHex() const {
    std::string hex;
    char digits[3];
    for (uint8_t byte : publicKey_) {
      std::snprintf(digits, sizeof digits, "%02x", byte);
      hex += digits;
    }
    return hex;
  }
  std::string Sign(const std::string& data) const {
    std::string signature(64, '\0');
    size_t length = signature.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(data.data()), data.size());
    EVP_MD_CTX_free(ctx);
    return signature;
  }

 private:
  EVP_PKEY* key_ = nullptr;
  TEd25519PublicKey publicKey_{};
};

// The key written by PublicKeyHex; a malformed text gives all zeros (which verifies nothing).
inline TEd25519PublicKey PublicKeyFromHex(const std::string& hex) {
  TEd25519PublicKey key{};
  if (hex.size() != key.size() * 2) return key;
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(std::stoi(hex.substr(i * 2, 2), nullptr, 16));
  return key;
}

}  // namespace bwtest
