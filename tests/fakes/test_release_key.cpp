// The release key's stand-in for test programs: linked into them alone, so the shipped programs
// carry no way to trust another key.

#include <mutex>
#include <optional>

#include "tests/fakes/test_signing_key.h"

namespace {
std::mutex gKeyLock;
std::optional<TEd25519PublicKey> gTestKey;
}  // namespace

// Found by the package check through a weak reference; see update/package_signature.cpp.
bool TestReleaseKeyOverride(TEd25519PublicKey& key) {
  std::lock_guard<std::mutex> guard(gKeyLock);
  if (!gTestKey) return false;
  key = *gTestKey;
  return true;
}

void SetReleasePublicKeyForTests(const TEd25519PublicKey* key) {
  std::lock_guard<std::mutex> guard(gKeyLock);
  if (key)
    gTestKey = *key;
  else
    gTestKey.reset();
}
