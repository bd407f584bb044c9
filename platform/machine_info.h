#pragma once
// What the hardware id and the backup set's description need to know about this machine, from
// the kernel and the user database. Each query reports failure by its result and never throws.

#include <cstdint>
#include <string>

namespace platform {

// The leading "major.minor.patch" numbers of the running kernel's release (uname); a part that
// is missing is 0. False when the release cannot be read.
bool KernelVersion(uint32_t& major, uint32_t& minor, uint32_t& patch);

// The machine's architecture name as the kernel reports it ("x86_64", "i686", "aarch64", ...);
// empty when it cannot be read.
std::string MachineArchitecture();

// Processors currently online; 0 when unknown.
uint32_t OnlineProcessorCount();

// Total physical memory in bytes; 0 when unknown.
uint64_t PhysicalMemoryBytes();

// Total size and a 32-bit identifier (low 32 bits of the file-system id) of the file system
// holding `path`. False, with both 0, when the file system cannot be queried.
bool FileSystemSizeAndSerial(const std::string& path, uint64_t& totalBytes, uint32_t& serial);

// The machine's host name (UTF-8); empty when it cannot be read.
std::string HostName();

// The login name (UTF-8) of the user this process runs for (its real user id); empty when the
// user database has no entry for it.
std::string UserName();

}  // namespace platform
