/*
 * Describes the machine by querying the platform layer. Each THWInfo getter gathers its figure
 * fresh, and HardwareIdText joins the figures in a fixed key order. The two free functions map
 * Windows version data and kernel architecture names onto the code names and numbers the service
 * expects.
 */
#include "core/hardware_id.h"

#include "core/log.h"
#include "platform/machine_info.h"

std::string SystemCodeName(const std::optional<TWindowsVersion>& version) {
  if (!version) return "WXP";
  const TWindowsVersion& v = *version;
  // Outside the NT family, 4.10 is "W98", 4.90 is "WME" and every other version is "W95".
  if (!v.ntFamily) {
    if (v.major == 4 && v.minor == 10) return "W98";
    if (v.major == 4 && v.minor == 90) return "WME";
    return "W95";
  }
  if (v.major <= 4) return "NT40";
  if (v.major == 5) {
    if (v.minor == 0) return "W2K";
    if (!v.workstation) return "WS03";
    // On NT 5.x: 5.0 is "W2K"; any other minor of a non-workstation is "WS03"; workstations with
    // service pack 2 or later are "WXPSP2".
    return v.servicePackMajor <= 1 ? "WXP" : "WXPSP2";
  }
  if (v.workstation) return v.minor == 0 ? "VISTA" : "W7";
  return v.minor == 0 ? "WS2008" : "WS2008R2";
}

uint32_t ProcessorTypeFromArchitecture(const std::string& architecture) {
  if (architecture == "x86_64" || architecture == "amd64") return 8664;
  if (architecture == "i386" || architecture == "i486" || architecture == "i586" ||
      architecture == "i686" || architecture == "x86") {
    return 586;
  }
  return 0;
}

THWInfo::THWInfo(std::string diskRoot) : diskRoot_(std::move(diskRoot)) {}

std::string THWInfo::OsName() { return kLinuxSystemName; }

std::string THWInfo::OsVersion() {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;
  // The parts start at 0, so any part the call leaves unset prints as 0.
  platform::KernelVersion(major, minor, patch);
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

uint32_t THWInfo::ProcessorCount() { return platform::OnlineProcessorCount(); }

uint32_t THWInfo::ProcessorType() {
  return ProcessorTypeFromArchitecture(platform::MachineArchitecture());
}

uint64_t THWInfo::Memory() { return platform::PhysicalMemoryBytes(); }

uint64_t THWInfo::DiskSize() {
  uint64_t size = 0;
  uint32_t serial = 0;
  // One query yields both size and serial; DiskSize and DiskSerial each run it separately and
  // discard the other value.
  platform::FileSystemSizeAndSerial(diskRoot_, size, serial);
  return size;
}

uint32_t THWInfo::DiskSerial() {
  uint64_t size = 0;
  uint32_t serial = 0;
  platform::FileSystemSizeAndSerial(diskRoot_, size, serial);
  return serial;
}

std::string HardwareIdText(THWInfo& info) {
  std::string text;
  // The keys are read in order, so an exception in, say, DiskSize leaves the text ending after
  // "MEMORY=...;".
  try {
    text += "OS_NAME=" + info.OsName() + ";";
    text += "OS_VER=" + info.OsVersion() + ";";
    text += "PROC_COUNT=" + std::to_string(info.ProcessorCount()) + ";";
    text += "PROC_TYPE=" + std::to_string(info.ProcessorType()) + ";";
    text += "MEMORY=" + std::to_string(info.Memory()) + ";";
    text += "DISK_SIZE=" + std::to_string(info.DiskSize()) + ";";
    text += "DISK_SER=" + std::to_string(info.DiskSerial()) + ";";
  } catch (...) {
    BW_LOG_CAUGHT();
    // The text so far still identifies the machine better than nothing.
  }
  return text;
}

std::string HardwareIdText() {
  THWInfo info;
  return HardwareIdText(info);
}
