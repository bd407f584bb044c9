// Fuzzes the contents listing parser (the service's text listing and the cache file): any text
// is accepted or refused without harm, and a listing it accepted, written out again, reads back
// to the same records (the same lines; a damaged listing, with folder ids given twice, may come
// back in another order).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "selection/server_libraries.h"
#include "tests/fuzz/fuzz_env.h"

namespace {

TServerLibraries* gFirst = nullptr;
TServerLibraries* gSecond = nullptr;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzenv::MakePrivateWorld();
  gFirst = new TServerLibraries();
  gFirst->LoadDefinitions();
  gSecond = new TServerLibraries();
  gSecond->LoadDefinitions();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (!gFirst->ParseListingText(text)) return 0;
  const std::string written = gFirst->ListingText();
  if (!gSecond->ParseListingText(written)) std::abort();
  if (Lines(gSecond->ListingText()) != Lines(written)) std::abort();
  if (gSecond->FileCount() != gFirst->FileCount() || gSecond->FileSize() != gFirst->FileSize()) {
    std::abort();
  }
  return 0;
}
