#include "support/md5_lanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::string Pattern(size_t size, uint32_t seed) {
  std::string data(size, '\0');
  uint32_t x = seed;
  for (char& c : data) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 24);
  }
  return data;
}

const unsigned char* Bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

TEST(MD5Lanes, Rfc1321VectorsInEveryLane) {
  if (TMD5Lanes::Lanes() == 0) GTEST_SKIP() << "no vector unit for digests side by side";
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  TMD5Lanes md5;
  for (size_t lane = 0; lane < TMD5Lanes::Lanes(); ++lane) {
    for (const auto& [input, expected] : vectors) {
      EXPECT_EQ(MD5ToText(md5.Finish(lane, Bytes(input), input.size())), expected) << lane;
    }
  }
}

// Lanes of different lengths run side by side, each taking the next stream when its own ends,
// with idle lanes between: every digest must be the one TMD5 gives for the same bytes. The
// lengths cover the padding's edges (55, 56, 63, 64 bytes of rest) and streams of many blocks.
TEST(MD5Lanes, StreamsOfEveryLengthSideBySideMatchTheSingleDigest) {
  const size_t lanes = TMD5Lanes::Lanes();
  if (lanes == 0) GTEST_SKIP() << "no vector unit for digests side by side";
  const std::vector<size_t> lengths = {0,   1,   55,  56,   57,   63,   64,    65,  119, 120,
                                       127, 128, 129, 1000, 4096, 4097, 65536, 100003};
  std::vector<std::string> streams;
  for (size_t i = 0; i < lengths.size() * 2; ++i) {
    streams.push_back(Pattern(lengths[i % lengths.size()], static_cast<uint32_t>(i + 1)));
  }
  TMD5Lanes md5;
  std::vector<int> current(lanes, -1);  // index into streams, -1 for an idle lane
  std::vector<size_t> done(lanes, 0);   // bytes of the current stream fed
  std::vector<std::string> digests(streams.size());
  size_t next = 0;
  size_t round = 0;
  for (;;) {
    // Lanes at odd positions stay idle every third round, to check an idle lane keeps its
    // digest; a lane whose stream has less than a block left finishes it.
    for (size_t lane = 0; lane < lanes; ++lane) {
      if (current[lane] >= 0 && streams[current[lane]].size() - done[lane] < TMD5Lanes::kBlock) {
        const std::string& s = streams[current[lane]];
        digests[current[lane]] = MD5ToText(md5.Finish(lane, Bytes(s) + done[lane], s.size() - done[lane]));
        current[lane] = -1;
      }
      if (current[lane] < 0 && next < streams.size()) {
        md5.Start(lane);
        current[lane] = static_cast<int>(next++);
        done[lane] = 0;
      }
    }
    if (std::all_of(current.begin(), current.end(), [](int c) { return c < 0; })) break;
    std::vector<const unsigned char*> data(lanes, nullptr);
    size_t blocks = 7;  // a few blocks per round, so streams end at different rounds
    for (size_t lane = 0; lane < lanes; ++lane) {
      if (current[lane] < 0 || (lane % 2 == 1 && round % 3 == 0)) continue;
      const std::string& s = streams[current[lane]];
      if (s.size() - done[lane] < TMD5Lanes::kBlock) continue;
      blocks = std::min(blocks, (s.size() - done[lane]) / TMD5Lanes::kBlock);
      data[lane] = Bytes(s) + done[lane];
    }
    if (std::any_of(data.begin(), data.end(), [](const unsigned char* d) { return d; })) {
      md5.Update(data.data(), blocks);
      for (size_t lane = 0; lane < lanes; ++lane) {
        if (data[lane]) done[lane] += blocks * TMD5Lanes::kBlock;
      }
    }
    ++round;
  }
  for (size_t i = 0; i < streams.size(); ++i) {
    EXPECT_EQ(digests[i], MD5Text(streams[i])) << "stream " << i << " of " << streams[i].size() << " bytes";
  }
}
