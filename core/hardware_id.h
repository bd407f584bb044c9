#pragma once
// The machine's hardware description: it identifies this computer among the backup sets of an
// account and travels in the usage reports. Nothing here is shown to the user; every failure
// is silent.

#include <cstdint>
#include <optional>
#include <string>

// The extended version information of a Windows system, as far as the code name needs it.
struct TWindowsVersion {
  bool ntFamily = true;
  uint32_t major = 0;
  uint32_t minor = 0;
  bool workstation = true;
  uint32_t servicePackMajor = 0;
};

// The system code name the service knows ("W98", "WXP", "VISTA", "W7", "WS2008", ...). Without
// version information (nullopt) the name is "WXP". Windows 10 still reports "VISTA": the rule
// looks only at whether the minor version is 0.
std::string SystemCodeName(const std::optional<TWindowsVersion>& version);

// The name this system reports in place of a Windows code name.
inline constexpr const char* kLinuxSystemName = "LINUX";

// Windows processor type numbers for a kernel architecture name: 8664 for x86_64, 586 for the
// 32-bit x86 family, 0 for anything else (the numbering has no entry for other machines).
uint32_t ProcessorTypeFromArchitecture(const std::string& architecture);

// The hardware information of this machine, gathered anew on every call. A field that cannot
// be read is 0 (empty for texts). Virtual so that tests can stand in for the machine.
class THWInfo {
 public:
  // `diskRoot` is where the system's disk is found ("/": the file system holding the root).
  explicit THWInfo(std::string diskRoot = "/");
  virtual ~THWInfo() = default;

  virtual std::string OsName();     // "LINUX"
  virtual std::string OsVersion();  // kernel release "major.minor.patch"
  virtual uint32_t ProcessorCount();
  virtual uint32_t ProcessorType();
  virtual uint64_t Memory();      // bytes
  virtual uint64_t DiskSize();    // bytes; 0 when there is no disk
  virtual uint32_t DiskSerial();  // 0 when there is no disk

 private:
  std::string diskRoot_;
};

// "OS_NAME=..;OS_VER=..;PROC_COUNT=..;PROC_TYPE=..;MEMORY=..;DISK_SIZE=..;DISK_SER=..;" with
// numbers in decimal. A failure while gathering keeps the text built before it.
std::string HardwareIdText(THWInfo& info);
std::string HardwareIdText();
