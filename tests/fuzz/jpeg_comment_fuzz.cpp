// Fuzzes the photo comment's marker walker on any bytes: reading and replacing never read past
// the input, agree on what they refuse, and whatever is accepted takes a new comment (short, or
// long enough for several segments) that reads back exactly; writing it again changes nothing.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "socialphotos/jpeg_comment.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the new comment's length: up to 239 bytes, or from 0xF0 on 33,000 bytes
  // more per step (up to eight segments); filled from the input itself.
  const size_t commentLength = data[0] < 0xF0 ? data[0] : size_t{data[0] - 0xEFu} * 33000;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string comment;
  for (size_t i = 0; i < commentLength; ++i) comment.push_back(input.empty() ? 'c' : input[i % input.size()]);

  std::string old;
  const TJpegResult read = JpegCommentOf(input, old);
  if (read == TJpegResult::Ok && old.size() > input.size()) std::abort();
  std::string replaced;
  if (JpegWithComment(input, comment, replaced) != read) std::abort();
  if (read != TJpegResult::Ok) {
    if (!old.empty() || !replaced.empty()) std::abort();
    return 0;
  }
  std::string back;
  if (JpegCommentOf(replaced, back) != TJpegResult::Ok || back != comment) std::abort();
  std::string again;
  if (JpegWithComment(replaced, comment, again) != TJpegResult::Ok || again != replaced) std::abort();
  return 0;
}
