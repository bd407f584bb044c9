/*
 * Turns random bytes, passwords and tokens into lower-case hex text with OpenSSL. RandomHex hands
 * out bytes from a per-thread pool refilled by RAND_bytes. HashPassword draws its salt through
 * RandomHex and stretches the password with PBKDF2-HMAC-SHA256. VerifyPassword repeats that
 * derivation from the stored salt and iteration count, then compares keys in constant time.
 */
#include "service/secrets.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>
#include <vector>

namespace svc {
namespace {

// Two characters per byte, high nibble first.
std::string ToHex(const unsigned char* data, size_t size) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 15];
  }
  return out;
}

// Accepts only digits and lower-case a to f, the form ToHex writes; any other character makes the
// whole result empty.
std::vector<unsigned char> FromHex(std::string_view hex) {
  std::vector<unsigned char> out;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return {};
    out.push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return out;
}

// Derived key length, the SHA-256 output size; VerifyPassword rejects a stored hash of any other
// length.
constexpr size_t kKeyBytes = 32;

std::vector<unsigned char> Derive(std::string_view password, const std::vector<unsigned char>& salt,
                                  int iterations) {
  std::vector<unsigned char> key(kKeyBytes);
  // Throws rather than returning the buffer, so a failed derivation is never stored or compared.
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(),
                        static_cast<int>(key.size()), key.data()) != 1) {
    throw std::runtime_error("PBKDF2 failed");
  }
  return key;
}

}  // namespace

std::string RandomHex(size_t bytes) {
  // Every stored file takes several random names (its part, its content, its upload, the
  // answer's boundary); one call to the generator costs more than all the rest of a name, so
  // each thread draws a block at a time and hands it out. Every byte is still the generator's
  // and is handed out once.
  constexpr size_t kBlock = 512;
  thread_local unsigned char pool[kBlock];
  thread_local size_t left = 0;
  if (bytes > kBlock) {
    std::vector<unsigned char> buffer(bytes);
    if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) {
      throw std::runtime_error("random generator failed");
    }
    return ToHex(buffer.data(), buffer.size());
  }
  // A short pool is redrawn whole and its leftover bytes are dropped: with 10 left and 16 asked,
  // the refill sets left to 512 and the first 16 bytes go out.
  if (left < bytes) {
    if (RAND_bytes(pool, static_cast<int>(kBlock)) != 1) {
      // Reset so the next call redraws instead of handing out bytes of a pool the generator may
      // not have filled.
      left = 0;
      throw std::runtime_error("random generator failed");
    }
    left = kBlock;
  }
  unsigned char* taken = pool + (kBlock - left);
  left -= bytes;
  std::string hex = ToHex(taken, bytes);
  // Wipes the handed-out bytes from the pool, so they remain only in the returned string.
  OPENSSL_cleanse(taken, bytes);
  return hex;
}

TPasswordHash HashPassword(std::string_view password, int iterations) {
  TPasswordHash result;
  // 16 salt bytes are stored as 32 hex characters and turned back into bytes for the derivation.
  result.Salt = RandomHex(16);
  result.Iterations = iterations;
  const auto key = Derive(password, FromHex(result.Salt), iterations);
  result.Hash = ToHex(key.data(), key.size());
  return result;
}

bool VerifyPassword(std::string_view password, const TPasswordHash& stored) {
  if (stored.Iterations <= 0) return false;
  const auto expected = FromHex(stored.Hash);
  if (expected.size() != kKeyBytes) return false;
  const auto key = Derive(password, FromHex(stored.Salt), stored.Iterations);
  return CRYPTO_memcmp(key.data(), expected.data(), kKeyBytes) == 0;
}

std::string TokenDigest(std::string_view token) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), digest);
  return ToHex(digest, sizeof digest);
}

}  // namespace svc
