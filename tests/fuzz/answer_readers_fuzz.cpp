// Fuzzes the readers of the service's answers (login, backup sets, job begin and end, folder and
// file records, the upload's multipart answer, the contents listing with its headers): any
// answer gives a result, never a crash, and the session's values stay sane.
//
// First byte: the reader. Second byte: the HTTP status (mostly 200, as only those are read).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "selection/server_libraries.h"
#include "server/bw_server.h"
#include "tests/fuzz/fuzz_env.h"

namespace {

TBWServer* gSession = nullptr;

int32_t HttpStatus(uint8_t b) {
  switch (b % 8) {
    case 0: return 0;
    case 1: return 500;
    case 2: return 400;
    default: return 200;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzenv::MakePrivateWorld();
  InstallServerLibraries();
  gSession = &BWServer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::string answer(reinterpret_cast<const char*>(data) + 2, size - 2);
  const int32_t http = HttpStatus(data[1]);
  TBWServer& s = *gSession;
  TServerAnswer result;
  switch (data[0] % 10) {
    case 0: result = s.ReadAuthAnswer(http, answer, false, std::string(), WideString()); break;
    case 1: result = s.ReadAuthAnswer(http, answer, true, "fuzz@example.com", u"fuzz-password"); break;
    case 2: result = s.ReadBeginJobAnswer(http, answer); break;
    case 3: result = s.ReadBackupSetAnswer(http, answer); break;
    case 4: result = s.ReadEndJobAnswer(http, answer); break;
    case 5: result = s.ReadDirAnswer(http, answer, "UploadDirResult"); break;
    case 6: result = s.ReadFileAnswer(http, answer); break;
    case 7: result = s.ReadUploadAnswer(http, answer); break;
    default: {
      std::vector<std::string> lines;
      result = s.ReadBackupContentsAnswer(http, answer, WideString(), (data[0] & 16) != 0, lines);
      break;
    }
  }
  // The word may be empty (an empty "Status", a listing body whose first line is empty):
  // callers take anything but their expected words as a failure.
  if (s.LargestChunk() <= 0) std::abort();
  return 0;
}
