#pragma once
// Secrets of the backup service: password hashes, session tokens and unguessable ids.
// Passwords are kept only as salted PBKDF2-HMAC-SHA256 hashes; tokens only as their SHA-256
// digest, so neither can be read back from the database.

#include <string>
#include <string_view>

namespace svc {

// `bytes` random bytes from the OpenSSL CSPRNG as lower-case hex. Throws when the generator
// fails (the service then answers an error rather than hand out a guessable value).
std::string RandomHex(size_t bytes);

struct TPasswordHash {
  std::string Salt;  // hex
  std::string Hash;  // hex
  int Iterations = 0;
};

TPasswordHash HashPassword(std::string_view password, int iterations);
// Constant-time comparison of the derived key.
bool VerifyPassword(std::string_view password, const TPasswordHash& stored);

// SHA-256 of a token as lower-case hex: what the database keeps instead of the token.
std::string TokenDigest(std::string_view token);

}  // namespace svc
