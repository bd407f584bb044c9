#pragma once
// MD5 (RFC 1321) of several independent byte streams at once, on one core. One MD5 is a chain
// of dependent steps, so a single digest uses a small part of the processor; the vector unit
// runs the same step of 8 (AVX2) or 16 (AVX-512) digests side by side instead, each in a lane
// of its own. Digests are those of TMD5 byte for byte. Meant for digesting many files one after
// another (the backup's check), where each lane takes the next file when its own ends.
//
// Used as: Start(lane); Update(...) with whole 64-byte blocks for all lanes at once, any number
// of times; Finish(lane, rest) with the lane's remaining bytes. A lane that has nothing to give
// in an Update gets null, and its digest is left as it was.

#include <cstddef>
#include <cstdint>

#include "support/md5.h"

class TMD5Lanes {
 public:
  static constexpr size_t kMaxLanes = 16;
  static constexpr size_t kBlock = 64;

  // Lanes this processor digests at once: 16 or 8, or 0 when it has no vector unit for it
  // (then TMD5 is the way).
  static size_t Lanes();

  TMD5Lanes();

  // A new digest in `lane`.
  void Start(size_t lane);
  // Feeds `blocks` whole blocks to every lane: `data[lane]` points to blocks * 64 bytes, or is
  // null for a lane with nothing to add. `data` has Lanes() entries. Only when Lanes() > 0.
  void Update(const unsigned char* const* data, size_t blocks);
  // Adds the lane's last `count` bytes (any number) and gives its digest; the lane is free
  // for a new Start.
  TMD5Digest Finish(size_t lane, const unsigned char* rest, size_t count);

 private:
  // Word-major: state_[k][lane], so a vector loads word k of every lane at once.
  alignas(64) uint32_t state_[4][kMaxLanes];
  uint64_t bytes_[kMaxLanes];
};
