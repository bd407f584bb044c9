// Fuzzes the contents listing parser (the service's text listing and the cache file): any text
// is accepted or refused without harm, and a listing it accepted, written out again, reads back
// to the same text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "selection/server_libraries.h"
#include "tests/fuzz/fuzz_env.h"

namespace {

TServerLibraries* gFirst = nullptr;
TServerLibraries* gSecond = nullptr;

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
  if (gSecond->ListingText() != written) std::abort();
  if (gSecond->FileCount() != gFirst->FileCount() || gSecond->FileSize() != gFirst->FileSize()) {
    std::abort();
  }
  return 0;
}
