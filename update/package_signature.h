#pragma once
// Updates are code from the network: a downloaded package is accepted only with a valid
// detached Ed25519 signature (the raw 64 bytes, in the file beside it with ".sig" appended) made
// by the project's release key. The public half of that key is built into the program; only a
// test program can put another in its place (the means to do so is linked into test programs
// alone, tests/fakes/test_release_key.cpp), never a setting.

#include <array>
#include <cstdint>
#include <string>

inline constexpr const char* kSignatureSuffix = ".sig";

using TEd25519PublicKey = std::array<uint8_t, 32>;

// The key that verifies packages: the built-in release key (in a test program, the test's key
// while it has set one).
TEd25519PublicKey ReleasePublicKey();

// True when `signature` (64 bytes) is a valid Ed25519 signature of `data` by `key`.
bool VerifyEd25519(const std::string& data, const std::string& signature, const TEd25519PublicKey& key);

// True when the file at `path` is signed by the release key, its signature read from
// `signaturePath`. False when either cannot be read or the signature does not hold.
bool VerifyPackageFile(const std::string& path, const std::string& signaturePath);
