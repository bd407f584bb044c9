// The release key of a test program: linked as an object of the program itself (never through a
// library), so its ReleasePublicKey() is the one the package check calls, and the library's
// built-in one (update/release_key.cpp) is never pulled in. The shipped programs link only that.

#include <mutex>
#include <optional>

#include "tests/fakes/test_signing_key.h"

namespace {
std::mutex gKeyLock;
std::optional<TEd25519PublicKey> gTestKey;
}  // namespace

TEd25519PublicKey ReleasePublicKey() {
  std::lock_guard<std::mutex> guard(gKeyLock);
  return gTestKey ? *gTestKey : kBuiltInReleaseKey;
}

void SetReleasePublicKeyForTests(const TEd25519PublicKey* key) {
  std::lock_guard<std::mutex> guard(gKeyLock);
  if (key)
    gTestKey = *key;
  else
    gTestKey.reset();
}
