#pragma once
// MD5 digests (RFC 1321) of buffers, streams and files. The backup and restore jobs compare
// files with the service's records by this digest, written as 32 upper-case hex digits.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class TStream;

using TMD5Digest = std::array<uint8_t, 16>;

// Incremental digest: Update any number of times, then Final. Final resets the object for a
// new digest.
class TMD5 {
 public:
  TMD5();
  ~TMD5();
  TMD5(const TMD5&) = delete;
  TMD5& operator=(const TMD5&) = delete;

  void Update(const void* data, size_t count);
  void Update(std::string_view data) { Update(data.data(), data.size()); }
  TMD5Digest Final();
  void Reset();

 private:
  struct TContext;
  std::unique_ptr<TContext> FContext;
};

// 32 upper-case hexadecimal digits.
std::string MD5ToText(const TMD5Digest& digest);

TMD5Digest MD5OfBuffer(const void* data, size_t count);
// The upper-case hex digest of `data`.
std::string MD5Text(std::string_view data);

// Digest of a whole stream, read from its start in blocks; the stream's position is restored.
// False when the stream cannot be read to its end (nothing thrown).
bool MD5OfStream(TStream& stream, TMD5Digest& digest);

// Digest of a file read in blocks (never whole into memory). False when it cannot be read.
bool MD5OfFile(const std::string& path, TMD5Digest& digest);
