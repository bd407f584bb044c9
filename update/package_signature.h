#pragma once
// Updates are code from the network: a downloaded package is accepted only with a valid
// detached Ed25519 signature (the raw 64 bytes, in the file beside it with ".sig" appended) made
// by the project's release key. The public half of that key is built into the program; only a
// test can put another in its place, never a setting.

#include <array>
#include <cstdint>
#include <string>

inline constexpr const char* kSignatureSuffix = ".sig";

using TEd25519PublicKey = std::array<uint8_t, 32>;

// The key that verifies packages now: the built-in release key unless a test replaced it.
TEd25519PublicKey ReleasePublicKey();
// Test hook: replaces the release key for this process; null restores the built-in one.
void SetReleasePublicKeyForTests(const TEd25519PublicKey* key);

// True when `signature` (64 bytes) is a valid Ed25519 signature of `data` by `key`.
bool VerifyEd25519(const std::string& data, const std::string& signature, const TEd25519PublicKey& key);

// True when the file at `path` is signed by the release key, its signature read from
// `signaturePath`. False when either cannot be read or the signature does not hold.
bool VerifyPackageFile(const std::string& path, const std::string& signaturePath);
