/*
 * Checks the single-stream MD5 helpers against known digest vectors and against each other. It
 * covers text and buffer digests, an incremental TMD5 fed at every split point, and digests of
 * whole streams and files. It also covers reads that fail part-way. Digests are compared as
 * upper-case hex through MD5ToText. The stream tests check that a digest reads from position zero
 * and puts the caller's position back, whether it succeeds or a read throws.
 */
#include "support/md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "support/stream_writer.h"
#include "tests/fakes/hermetic_env.h"

namespace {

const std::pair<std::string, std::string> kRfc1321[] = {
    {"", "D41D8CD98F00B204E9800998ECF8427E"},
    {"a", "0CC175B9C0F1B6A831C399E269772661"},
    {"abc", "900150983CD24FB0D6963F7D28E17F72"},
    {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
    {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "D174AB98D277D9F5A5611C2C9F419D9F"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57EDF4A22BE3C955AC49DA2E2107B67A"},
};

// Builds a deterministic byte sequence from a fixed seed, taking the top 8 bits of the state after
// each step, so equal sizes always give identical data.
std::string Pattern(size_t size) {
  std::string data(size, '\0');
  uint32_t x = 12345;
  for (char& c : data) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 24);
  }
  return data;
}

// A stream whose reads fail part-way, as a file on a vanishing network share would.
class TFailingStream : public TMemoryStream {
 public:
  // Hands out at most 1024 bytes per call and throws once the position reaches 4096. A digest
  // therefore gets through four reads before the error arrives mid-stream. The position is checked
  // before reading.
  size_t Read(void* buffer, size_t count) override {
    if (Position() >= 4096) throw EStreamError("read error");
    return TMemoryStream::Read(buffer, std::min<size_t>(count, 1024));
  }
};

}  // namespace

TEST(MD5, Rfc1321VectorsAsUpperCaseHex) {
  for (const auto& [input, expected] : kRfc1321) {
    EXPECT_EQ(MD5Text(input), expected) << input;
    EXPECT_EQ(MD5ToText(MD5OfBuffer(input.data(), input.size())), expected);
  }
}

TEST(MD5, IncrementalEqualsOneShotAtEverySplit) {
  const std::string data = Pattern(200);
  const std::string whole = MD5Text(data);
  TMD5 md5;
  // Splits run from 0 to the full size inclusive, so both the empty-first and the empty-second
  // cases are fed.
  for (size_t split = 0; split <= data.size(); ++split) {
    md5.Update(data.data(), split);
    md5.Update(data.substr(split));
    ASSERT_EQ(MD5ToText(md5.Final()), whole) << split;  // Final starts a fresh digest
  }
  md5.Update("garbage");
  // Reset must drop the pending "garbage", or the following digest of "abc" would not match its
  // vector.
  md5.Reset();
  md5.Update("abc");
  EXPECT_EQ(MD5ToText(md5.Final()), "900150983CD24FB0D6963F7D28E17F72");
}

TEST(MD5, StreamDigestReadsFromTheStartAndRestoresThePosition) {
  const std::string data = Pattern(700 * 1024 + 13);  // several read blocks, ragged end
  TMemoryStream stream;
  stream.WriteBuffer(data.data(), data.size());
  // Starting away from zero shows the digest still covers the whole stream, not just the bytes
  // after the current position.
  stream.SetPosition(1000);
  TMD5Digest digest{};
  ASSERT_TRUE(MD5OfStream(stream, digest));
  EXPECT_EQ(MD5ToText(digest), MD5Text(data));
  EXPECT_EQ(stream.Position(), 1000);
}

TEST(MD5, FileDigestAndUnreadableFiles) {
  const std::string dir = bwtest::MakeTempDir("md5");
  const std::string path = dir + "/data.bin";
  const std::string data = Pattern(1024 * 1024 + 1);
  std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));

  TMD5Digest digest{};
  ASSERT_TRUE(MD5OfFile(path, digest));
  EXPECT_EQ(MD5ToText(digest), MD5Text(data));

  std::ofstream(dir + "/empty.bin", std::ios::binary).flush();
  ASSERT_TRUE(MD5OfFile(dir + "/empty.bin", digest));
  EXPECT_EQ(MD5ToText(digest), "D41D8CD98F00B204E9800998ECF8427E");

  // A missing file is answered with false rather than an exception.
  EXPECT_FALSE(MD5OfFile(dir + "/missing.bin", digest));
  EXPECT_FALSE(MD5OfFile(dir, digest));  // a folder has no contents to digest
}

TEST(MD5, ReadErrorFailsWithoutThrowingAndRestoresThePosition) {
  TFailingStream stream;
  const std::string data = Pattern(10000);
  stream.WriteBuffer(data.data(), data.size());
  stream.SetPosition(77);
  TMD5Digest digest{};
  EXPECT_FALSE(MD5OfStream(stream, digest));
  // Even when the read throws, the test expects the position the caller set to be restored.
  EXPECT_EQ(stream.Position(), 77);

  TMemoryStreamWriter writer;
  stream.SetPosition(0);
  EXPECT_FALSE(writer.CopyStream(stream));  // the writer swallows the source's error too
}
