// Library scan at level 0 over a generated tree of 100,000 files in 5,000 folders, against
// `find -printf %s` on the same (page-cached) tree in the same run (a stat per file, as the
// scan does); `find -type f` (names only) is shown for reference. Each side runs three times,
// alternating, and the best run counts. Also the memory the scan's items take, per item.
// Goals: at most 1.1x the time of find with sizes; at most 250 bytes of resident memory per item.

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/files.h"
#include "selection/libraries.h"

namespace {

constexpr int kTopFolders = 50;
constexpr int kSubFolders = 99;  // 50 + 50 × 99 = 5,000 folders
constexpr int kFiles = 100000;

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Every folder of the tree in creation order.
std::vector<std::string> MakeTree(const std::string& root) {
  std::vector<std::string> folders;
  for (int top = 0; top < kTopFolders; ++top) {
    const std::string folder = root + "/d" + std::to_string(top);
    mkdir(folder.c_str(), 0700);
    folders.push_back(folder);
    for (int sub = 0; sub < kSubFolders; ++sub) {
      const std::string inner = folder + "/s" + std::to_string(sub);
      mkdir(inner.c_str(), 0700);
      folders.push_back(inner);
    }
  }
  for (int i = 0; i < kFiles; ++i) {
    const std::string path =
        folders[static_cast<size_t>(i) % folders.size()] + "/file" + std::to_string(i) + ".doc";
    std::ofstream(path, std::ios::binary) << "x";
  }
  return folders;
}

long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// `find -type f` lists names only (the entry type comes with the listing); with `sizes` it
// also prints every file's size, which costs it one stat per file as the scan does.
double TimeFind(const std::string& root, bool sizes = false) {
  const auto start = std::chrono::steady_clock::now();
  const std::string command = "find '" + root + "' -type f " + (sizes ? "-printf '%s\\n' " : "") + "> /dev/null";
  if (std::system(command.c_str()) != 0) return -1;
  return Seconds(std::chrono::steady_clock::now() - start);
}

}  // namespace

int main() {
  char pattern[] = "/tmp/bw_scan_bench_XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) return 1;
  const std::string root = made;
  std::printf("scan_bench: generating %d files in %d folders under %s\n", kFiles,
              kTopFolders * (kSubFolders + 1), root.c_str());
  MakeTree(root);
  // BW_SCAN_BENCH_REPEAT=n scans n more times (for profiling).
  const char* repeat = std::getenv("BW_SCAN_BENCH_REPEAT");

  TLibraries set(false);
  set.ParseDefinitions("<brimstow><libraries><library id=\"DOCS\"><dirs><dir>" + root +
                       "</dir></dirs><extensions><ext>.doc</ext></extensions></library></libraries></brimstow>");
  TLibrary& library = set.Item(0);

  TimeFind(root);  // warms the page cache for both sides
  double bestFind = 1e9;
  double bestFindSizes = 1e9;
  double bestScan = 1e9;
  long itemBytes = 0;
  size_t heapBytes = 0;
  for (int run = 0; run < 3; ++run) {
    bestFind = std::min(bestFind, TimeFind(root));
    bestFindSizes = std::min(bestFindSizes, TimeFind(root, true));
    library.Items.Clear();
    malloc_trim(0);
    const long before = ResidentBytes();
    const size_t heapBefore = mallinfo2().uordblks;
    const auto start = std::chrono::steady_clock::now();
    library.Rescan(0);
    bestScan = std::min(bestScan, Seconds(std::chrono::steady_clock::now() - start));
    if (run == 0) {
      itemBytes = ResidentBytes() - before;
      heapBytes = mallinfo2().uordblks - heapBefore;
    }
  }
  for (int extra = repeat ? std::atoi(repeat) : 0; extra > 0; --extra) library.Rescan(0);
  const int items = library.Items.Count();
  DeleteTree(root, false);

  const double ratio = bestScan / bestFindSizes;
  const double perItem = items > 0 ? static_cast<double>(itemBytes) / items : 0;
  std::printf("scan_bench: %d items; scan %.3f s, find -printf %%s (a stat per file, as the scan) %.3f s: "
              "ratio %.2fx (goal <= 1.1x) %s\n",
              items, bestScan, bestFindSizes, ratio, ratio <= 1.1 ? "met" : "MISSED");
  std::printf("scan_bench: for reference, find -type f (names only) %.3f s: ratio %.2fx\n", bestFind,
              bestScan / bestFind);
  std::printf("scan_bench: resident memory %.0f bytes per item (goal <= 250) %s; heap %.0f bytes per item\n",
              perItem, perItem <= 250 ? "met" : "MISSED",
              items > 0 ? static_cast<double>(heapBytes) / items : 0);
  return items == kFiles ? 0 : 1;
}
