/*
 * Reads processor time totals from a proc-style stat file, two clocks, and the power state from a
 * folder of power supplies, each from the root the caller passes. FirstLine gives a file's first
 * line without trailing carriage returns or spaces, or an empty string when the file is missing,
 * so an absent attribute simply compares unequal.
 */
#include "platform/system_status.h"

#include <dirent.h>
#include <time.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace platform {

namespace {

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (in) std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

}  // namespace

bool ReadCpuTimes(CpuTimes& times, const std::string& procRoot) {
  std::ifstream in(procRoot + "/stat");
  std::string line;
  while (in && std::getline(in, line)) {
    // The per-processor lines begin "cpu0", "cpu1" and so on; the space after "cpu" keeps only the
    // machine-wide line.
    if (line.compare(0, 4, "cpu ") != 0) continue;
    std::istringstream fields(line.substr(4));
    // user nice system idle iowait irq softirq steal (guest and guest_nice are inside user
    // and nice already). Older kernels stop after idle; the missing ones are 0.
    uint64_t value[8] = {};
    int count = 0;
    while (count < 8 && (fields >> value[count])) ++count;
    // The result is built in `read` and copied at the end, so an early return leaves `times` as it
    // was. Example: "cpu 10 2 30 400 5 1 1 0" gives idle 405, user 12, kernel 30+1+1+0+405 = 437.
    if (count < 4) return false;
    CpuTimes read;
    read.idle = value[3] + value[4];
    read.user = value[0] + value[1];
    read.kernel = value[2] + value[5] + value[6] + value[7] + read.idle;
    times = read;
    return true;
  }
  return false;
}

uint64_t MonotonicTickMs() {
  timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

double SecondsSinceBoot() {
  timespec now {};
  if (clock_gettime(CLOCK_BOOTTIME, &now) != 0) clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

PowerSource ReadPowerSource(const std::string& root) {
  DIR* dir = opendir(root.c_str());
  if (!dir) return PowerSource::Unknown;
  std::vector<std::string> supplies;
  while (dirent* entry = readdir(dir)) {
    // Names starting with '.' (including "." and "..") are skipped.
    if (entry->d_name[0] != '.') supplies.push_back(root + "/" + entry->d_name);
  }
  closedir(dir);

  bool mainsOnline = false;
  int batteries = 0;
  int discharging = 0;
  for (const std::string& supply : supplies) {
    const std::string type = FirstLine(supply + "/type");
    if (type == "Mains" || type == "USB") {
      if (FirstLine(supply + "/online") == "1") mainsOnline = true;
    } else if (type == "Battery") {
      if (FirstLine(supply + "/scope") == "Device") continue;
      ++batteries;
      if (FirstLine(supply + "/status") == "Discharging") ++discharging;
    }
  }
  // An online supply wins even while batteries discharge; a single charging or full battery makes
  // the answer unknown.
  if (mainsOnline) return PowerSource::Mains;
  if (batteries > 0 && discharging == batteries) return PowerSource::Battery;
  return PowerSource::Unknown;
}

}  // namespace platform
