#pragma once
// Updates are code from the network: a downloaded package is accepted only with a valid
// detached Ed25519 signature (the raw 64 bytes, in the file beside it with ".sig" appended) made
// by the project's release key. The public half of that key is built into the program; only a
// test program can put another in its place, never a setting: ReleasePublicKey() is defined in
// update/release_key.cpp, and a test program that signs its own packages links its own definition
// (tests/fakes/test_release_key.cpp) in its place, so the programs carry no means to swap the key.

#include <array>
#include <cstdint>
#include <string>

inline constexpr const char* kSignatureSuffix = ".sig";

using TEd25519PublicKey = std::array<uint8_t, 32>;

// The public half of the release signing key. The private half never enters the repository.
inline constexpr TEd25519PublicKey kBuiltInReleaseKey = {
    0xa3, 0xe9, 0x8d, 0x09, 0x42, 0xdc, 0xa0, 0xac, 0x49, 0x00, 0xc9, 0x33, 0xe3, 0x99, 0xf9, 0x65,
    0x76, 0x3d, 0x6a, 0xa8, 0xa9, 0xdb, 0xc3, 0x90, 0x26, 0x1b, 0x96, 0x3e, 0x0d, 0xd4, 0x0d, 0x6e};

// The key that verifies packages: the built-in release key (in a test program that links its own
// definition, the test's key while it has set one).
TEd25519PublicKey ReleasePublicKey();

// True when `signature` (64 bytes) is a valid Ed25519 signature of `data` by `key`.
bool VerifyEd25519(const std::string& data, const std::string& signature, const TEd25519PublicKey& key);

// True when the file at `path` is signed by the release key, its signature read from
// `signaturePath`. False when either cannot be read or the signature does not hold.
bool VerifyPackageFile(const std::string& path, const std::string& signaturePath);
