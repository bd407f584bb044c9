// Fuzzes the photo comment's marker walker on any bytes: reading and replacing never read past
// the input, agree on what they refuse, and whatever is accepted takes a new comment (short, or
// around and beyond the segment limit) that reads back exactly; writing it again changes nothing.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "socialphotos/jpeg_comment.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the new comment's length: up to 251 bytes, or from 0xFC on the lengths
  // around the segment limit (one full segment, one byte more, two full, two and a byte).
  static const size_t kLong[] = {kMaxComSegmentBytes, kMaxComSegmentBytes + 1, 2 * kMaxComSegmentBytes,
                                 2 * kMaxComSegmentBytes + 1};
  const size_t commentLength = data[0] < 0xFC ? data[0] : kLong[data[0] - 0xFC];
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string comment;
  const std::string& fill = input.empty() ? std::string("c") : input;
  while (comment.size() < commentLength) comment.append(fill, 0, std::min(fill.size(), commentLength - comment.size()));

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
