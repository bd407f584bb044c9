#include "update/package_signature.h"

#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <memory>

namespace {

// The public half of the release signing key. The private half never enters the repository.
constexpr TEd25519PublicKey kReleaseKey = {
    0xa3, 0xe9, 0x8d, 0x09, 0x42, 0xdc, 0xa0, 0xac, 0x49, 0x00, 0xc9, 0x33, 0xe3, 0x99, 0xf9, 0x65,
    0x76, 0x3d, 0x6a, 0xa8, 0xa9, 0xdb, 0xc3, 0x90, 0x26, 0x1b, 0x96, 0x3e, 0x0d, 0xd4, 0x0d, 0x6e};

// Packages are program files and small cabinets; anything larger is not believed.
constexpr std::streamoff kMaxPackageSize = 512LL * 1024 * 1024;

bool ReadWhole(const std::string& path, std::string& data, std::streamoff limit) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff size = in.tellg();
  if (size < 0 || size > limit) return false;
  in.seekg(0);
  data.assign(static_cast<size_t>(size), '\0');
  return static_cast<bool>(in.read(data.data(), size)) || size == 0;
}

}  // namespace

// Defined only in test programs; in the programs it stays unresolved (null), so no code path of
// theirs can swap the key.
extern bool TestReleaseKeyOverride(TEd25519PublicKey& key) __attribute__((weak));

TEd25519PublicKey ReleasePublicKey() {
  TEd25519PublicKey key = kReleaseKey;
  if (TestReleaseKeyOverride) TestReleaseKeyOverride(key);
  return key;
}

bool VerifyEd25519(const std::string& data, const std::string& signature, const TEd25519PublicKey& key) {
  if (signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

bool VerifyPackageFile(const std::string& path, const std::string& signaturePath) {
  std::string data, signature;
  if (!ReadWhole(path, data, kMaxPackageSize) || !ReadWhole(signaturePath, signature, 64)) return false;
  return VerifyEd25519(data, signature, ReleasePublicKey());
}
