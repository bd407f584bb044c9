/*
 * Answers machine queries from uname, sysconf, sysinfo, statvfs, gethostname and the password
 * database. Each query returns zero or empty on failure, plus false where it reports success.
 */
#include "platform/machine_info.h"

#include <pwd.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <vector>

namespace platform {

bool KernelVersion(uint32_t& major, uint32_t& minor, uint32_t& patch) {
  major = minor = patch = 0;
  struct utsname name {};
  if (uname(&name) != 0) return false;
  uint32_t* parts[] = {&major, &minor, &patch};
  const char* p = name.release;
  for (uint32_t* part : parts) {
    // A part that does not begin with a digit ends parsing and stays 0; for example "6.1-rc" gives
    // 6, 1, 0.
    if (*p < '0' || *p > '9') break;
    uint64_t value = 0;
    while (*p >= '0' && *p <= '9') {
      value = value * 10 + static_cast<uint64_t>(*p - '0');
      // Clamps at the 32-bit maximum so a long run of digits cannot overflow.
      if (value > 0xFFFFFFFFu) value = 0xFFFFFFFFu;
      ++p;
    }
    *part = static_cast<uint32_t>(value);
    if (*p != '.') break;
    ++p;
  }
  return true;
}

std::string MachineArchitecture() {
  struct utsname name {};
  if (uname(&name) != 0) return std::string();
  return name.machine;
}

uint32_t OnlineProcessorCount() {
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<uint32_t>(count) : 0;
}

uint64_t PhysicalMemoryBytes() {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return 0;
  // totalram is counted in mem_unit units; a zero unit is read as bytes.
  return static_cast<uint64_t>(info.totalram) * (info.mem_unit ? info.mem_unit : 1);
}

bool FileSystemSizeAndSerial(const std::string& path, uint64_t& totalBytes, uint32_t& serial) {
  totalBytes = 0;
  serial = 0;
  struct statvfs fs {};
  if (statvfs(path.c_str(), &fs) != 0) return false;
  // Blocks are counted in fragment-size units; when the fragment size is zero, the block size is
  // used instead.
  totalBytes = static_cast<uint64_t>(fs.f_blocks) * (fs.f_frsize ? fs.f_frsize : fs.f_bsize);
  serial = static_cast<uint32_t>(fs.f_fsid & 0xFFFFFFFFu);
  return true;
}

std::string HostName() {
  // One byte more than gethostname may fill, so the name always ends even when it was cut.
  char name[256] = {};
  // Passing one byte less than the array keeps the final zero byte untouched.
  if (gethostname(name, sizeof(name) - 1) != 0) return std::string();
  return name;
}

std::string UserName() {
  // Any exception, including failure to allocate the buffer, becomes an empty name.
  try {
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_name)
      return found->pw_name;
  } catch (...) {
  }
  return std::string();
}

}  // namespace platform
