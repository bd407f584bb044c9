// Alone in its file: a test program that signs its own packages links a definition of its own
// instead (tests/fakes/test_release_key.cpp), and the linker then never takes this one.

#include "update/package_signature.h"

TEd25519PublicKey ReleasePublicKey() { return kBuiltInReleaseKey; }
