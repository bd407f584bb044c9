#pragma once
// New GUIDs for upload boundaries and machine identifiers: 16 random bytes from the kernel,
// marked as a version-4 (random) GUID.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

using Guid = std::array<uint8_t, 16>;

// False when the kernel gives no random bytes.
bool NewGuid(Guid& guid);

// Fills `out` with `size` bytes from the kernel's random source (getrandom, else
// /dev/urandom). False when it cannot.
bool RandomBytes(uint8_t* out, size_t size);

// The system's text form, upper case: "{XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX}".
std::string GuidToText(const Guid& guid);

// A new GUID in text form; throws std::system_error when no random bytes are available.
std::string NewGuidText();

}  // namespace platform
