// ParseListing of a generated listing of 1,000,000 files (in 10,000 folders of three
// libraries), loaded from the cache file as the program does, against `sort` of the same file
// (C locale, output discarded) in the same run; each side runs three times, alternating, and
// the best run counts. Also the resident memory the loaded contents take, per file record.
// Goals: at most 1.5x the time of sort; at most 400 bytes per record.

#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "selection/path_macros.h"
#include "selection/server_libraries.h"

namespace {

constexpr int kFolders = 10000;
constexpr int kFilesPerFolder = 100;
constexpr int kFiles = kFolders * kFilesPerFolder;
const char* const kRoots[] = {"DOCS[%MYDOCUMENTS%]:", "PICTURES[%MYPICTURES%]:", "MUSIC[%MYMUSIC%]:"};
const char* const kExtensions[] = {".txt", ".jpg", ".mp3", ".pdf", ".docx"};

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Processor time (user and system) of this process or of its ended children: on a shared
// machine the wall times of both sides move with the load, their processor times far less.
double CpuSeconds(int who) {
  rusage usage {};
  getrusage(who, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// Folder ids 1..3 are the library roots; every other folder lies in one of them, one level
// down, and holds kFilesPerFolder files with MD5-like digests.
void WriteListing(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << "[FOLDERS]\r\n";
  for (int i = 0; i < 3; ++i) out << (i + 1) << "\tD\t20240101 10:00:00\t0\t" << kRoots[i] << "\r\n";
  for (int f = 0; f < kFolders; ++f) {
    out << (f + 4) << "\t\t20240102 11:" << (f % 50 + 10) << ":00\t" << (f % 3 + 1) << "\tFolder number "
        << f << "\r\n";
  }
  out << "\r\n[FILES]\r\n";
  char digest[33];
  uint64_t seed = 88172645463325252ull;
  for (int f = 0; f < kFolders; ++f) {
    for (int n = 0; n < kFilesPerFolder; ++n) {
      seed ^= seed << 13;
      seed ^= seed >> 7;
      seed ^= seed << 17;
      std::snprintf(digest, sizeof digest, "%016llX%016llX", static_cast<unsigned long long>(seed),
                    static_cast<unsigned long long>(seed * 2654435761u));
      out << (seed % 10000000) << '\t' << digest << "\tA\t20230101 1:02:03\t20230202 2:03:04\t20240310 "
          << (n % 24) << ":30:00\t" << (f + 4) << "\tDocument " << (seed % 100000) << '-' << n
          << kExtensions[n % 5] << "\r\n";
    }
  }
  out << "\r\n[END]\r\n";
}

double TimeSort(const std::string& path, double& cpu) {
  const std::string command = "LC_ALL=C sort '" + path + "' > /dev/null";
  const double cpuBefore = CpuSeconds(RUSAGE_CHILDREN);
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  const double wall = Seconds(std::chrono::steady_clock::now() - start);
  cpu = CpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
  return wall;
}

}  // namespace

int main() {
  char folder[] = "/tmp/listing_bench.XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::string path = std::string(folder) + "/backup(bench#1).dat";
  WriteListing(path);
  InitSpecialFolders();

  double best = 1e9, bestSort = 1e9, bestCpu = 1e9, bestSortCpu = 1e9;
  long perRecord = 0;
  int64_t files = 0;
  for (int run = 0; run < 3; ++run) {
    double sortCpu = 0;
    bestSort = std::min(bestSort, TimeSort(path, sortCpu));
    bestSortCpu = std::min(bestSortCpu, sortCpu);
    malloc_trim(0);
    const long before = ResidentBytes();
    auto contents = std::make_unique<TServerLibraries>();
    contents->LoadDefinitions();
    const double cpuBefore = CpuSeconds(RUSAGE_SELF);
    const auto start = std::chrono::steady_clock::now();
    if (!contents->LoadContentsFile(path)) {
      std::printf("listing_bench: the listing was rejected\n");
      return 1;
    }
    best = std::min(best, Seconds(std::chrono::steady_clock::now() - start));
    bestCpu = std::min(bestCpu, CpuSeconds(RUSAGE_SELF) - cpuBefore);
    malloc_trim(0);
    files = contents->FileCount();
    perRecord = files > 0 ? (ResidentBytes() - before) / files : 0;
  }
  struct stat st {};
  stat(path.c_str(), &st);
  unlink(path.c_str());
  rmdir(folder);

  const double ratio = best / bestSort;
  std::printf("listing_bench: %lld files (%lld MB listing); ParseListing %.3f s, sort %.3f s: ratio %.2fx "
              "(goal <= 1.5x) %s\n",
              static_cast<long long>(files), static_cast<long long>(st.st_size >> 20), best, bestSort, ratio,
              ratio <= 1.5 ? "met" : "MISSED");
  std::printf("listing_bench: for reference, processor time (user and system) ParseListing %.3f s, sort %.3f s: "
              "ratio %.2fx\n",
              bestCpu, bestSortCpu, bestSortCpu > 0 ? bestCpu / bestSortCpu : 0.0);
  std::printf("listing_bench: resident memory per record %ld bytes (goal <= 400) %s\n", perRecord,
              perRecord <= 400 ? "met" : "MISSED");
  return files == kFiles ? 0 : 1;
}
