// MD5 throughput over a 1 GB file of pseudo-random data: our digest (MD5OfFile) against the
// system's md5sum, in the same run and on the same (page-cached) file. Each side runs twice,
// alternating, and the better run counts. Goal: ours at least 0.9x md5sum.

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/md5.h"

namespace {

// Two to the power 30 bytes is 1 GiB. WriteRandomFile writes it in 4 MiB blocks, so 256 blocks end
// exactly at this size.
constexpr int64_t kFileSize = int64_t(1) << 30;

// Removes the test file however main returns, including the early failure returns. An empty path
// skips the removal.
struct TRemoveOnExit {
  std::string path;
  ~TRemoveOnExit() {
    if (!path.empty()) std::remove(path.c_str());
  }
};

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Writes kFileSize bytes produced from a fixed seed, so every run writes the same content. Returns
// false if the open, any block write or the final flush fails.
bool WriteRandomFile(const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  std::vector<uint64_t> block(1 << 19);  // 4 MiB
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int64_t written = 0; written < kFileSize;
       written += static_cast<int64_t>(block.size() * sizeof(uint64_t))) {
    for (uint64_t& v : block) {  // xorshift64*: real, incompressible bytes (no sparse holes)
      x ^= x >> 12;
      x ^= x << 25;
      x ^= x >> 27;
      v = x * 0x2545F4914F6CDD1Dull;
    }
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(block.size() * sizeof(uint64_t)));
    if (!out) return false;
  }
  // Closing flushes the buffered tail, and checking the stream afterwards catches a failure of
  // that last write.
  out.close();
  return static_cast<bool>(out);
}

// md5sum prints the hex digest first on its line, so the first 32 characters are kept and
// upper-cased before main compares them with our text.
bool RunMd5sum(const std::string& path, std::string& digest) {
  const std::string command = "md5sum '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  char line[256] = {};
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  // pclose waits for md5sum and returns its exit status. A nonzero status fails even when a line
  // was read.
  const int status = pclose(pipe);
  if (!got || status != 0) return false;
  digest.assign(line, std::min<size_t>(32, std::char_traits<char>::length(line)));
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return digest.size() == 32;
}

}  // namespace

int main() {
  const char* tmp = std::getenv("TMPDIR");
  // TMPDIR is used only when set and non-empty. The process id keeps the paths of concurrent runs
  // apart.
  const std::string path =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/md5_bench." + std::to_string(getpid()) + ".bin";
  TRemoveOnExit guard{path};

  std::printf("md5: writing %lld MiB of pseudo-random data to %s\n",
              static_cast<long long>(kFileSize >> 20), path.c_str());
  if (!WriteRandomFile(path)) {
    std::printf("md5: FAILED to write the test file\n");
    return 1;
  }

  double oursBest = 1e9, theirsBest = 1e9;
  std::string ours, theirs;
  // Each round times md5sum first, then ours, on the same page-cached file, and the smaller time
  // of two rounds counts for each side.
  for (int round = 0; round < 2; ++round) {
    auto start = std::chrono::steady_clock::now();
    if (!RunMd5sum(path, theirs)) {
      std::printf("md5: FAILED to run md5sum\n");
      return 1;
    }
    theirsBest = std::min(theirsBest, Seconds(std::chrono::steady_clock::now() - start));

    start = std::chrono::steady_clock::now();
    TMD5Digest digest{};
    if (!MD5OfFile(path, digest)) {
      std::printf("md5: FAILED to digest the file\n");
      return 1;
    }
    // Only MD5OfFile is timed. The conversion to text comes after the clock stops.
    oursBest = std::min(oursBest, Seconds(std::chrono::steady_clock::now() - start));
    ours = MD5ToText(digest);
  }

  const double mib = static_cast<double>(kFileSize) / (1 << 20);
  // The ratio of rates equals theirsBest / oursBest. For example, ours at 2.0 s and md5sum at 1.8
  // s give 512 and 568.9 MiB/s, a ratio of 0.90, and the goal is just met.
  const double oursRate = mib / oursBest, theirsRate = mib / theirsBest;
  const double ratio = oursRate / theirsRate;
  std::printf("md5: digests %s (ours %s, md5sum %s)\n", ours == theirs ? "agree" : "DIFFER",
              ours.c_str(), theirs.c_str());
  std::printf("md5: ours   %8.1f MiB/s (%.3f s)\n", oursRate, oursBest);
  std::printf("md5: md5sum %8.1f MiB/s (%.3f s)\n", theirsRate, theirsBest);
  std::printf("md5: ratio ours/md5sum %.2fx (goal >= 0.90x): %s\n", ratio,
              ratio >= 0.9 ? "met" : "NOT met");
  // The exit code depends only on the digests agreeing, not on the speed goal.
  return ours == theirs ? 0 : 1;
}
