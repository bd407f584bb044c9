/*
 * Checks a package against its detached Ed25519 signature with OpenSSL. VerifyPackageFile reads
 * the package (at most 512 MiB) and the signature (at most 64 bytes) whole from disk, then
 * VerifyEd25519 builds a raw public key and checks the signature in one call.
 */
#include "update/package_signature.h"

#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <memory>

namespace {

// Packages are program files and small cabinets; anything larger is not believed.
constexpr std::streamoff kMaxPackageSize = 512LL * 1024 * 1024;

bool ReadWhole(const std::string& path, std::string& data, std::streamoff limit) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff size = in.tellg();
  // tellg gives -1 when the size is unknown. A file over the limit is refused unread, so a
  // signature file longer than 64 bytes fails here, and a shorter one fails the size test in
  // VerifyEd25519.
  if (size < 0 || size > limit) return false;
  in.seekg(0);
  data.assign(static_cast<size_t>(size), '\0');
  return static_cast<bool>(in.read(data.data(), size)) || size == 0;
}

}  // namespace

bool VerifyEd25519(const std::string& data, const std::string& signature, const TEd25519PublicKey& key) {
  if (signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // No digest is named because Ed25519 hashes the message itself, so the whole data goes to
  // EVP_DigestVerify at once.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

bool VerifyPackageFile(const std::string& path, const std::string& signaturePath) {
  std::string data, signature;
  if (!ReadWhole(path, data, kMaxPackageSize) || !ReadWhole(signaturePath, signature, 64)) return false;
  return VerifyEd25519(data, signature, ReleasePublicKey());
}
