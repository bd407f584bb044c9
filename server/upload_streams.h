#pragma once
// Streams that let a chunk upload send "head + part of the file + tail" as one body without
// ever copying the file into memory: the message is an assembled stream whose middle piece is
// a window onto the open file.

#include <cstdint>
#include <memory>
#include <vector>

#include "support/stream_writer.h"

// An ordered list of streams read as one. The list owns its streams.
class TAssembledStream : public TStream {
 public:
  // Appends `stream` (rewound to its start) at the end of the whole.
  void Add(std::unique_ptr<TStream> stream);
  int StreamCount() const { return static_cast<int>(FStreams.size()); }

  // Takes what it can from the current stream and moves on to the next one (rewound), until
  // `count` bytes are read or the last stream is exhausted.
  size_t Read(void* buffer, size_t count) override;
  // Goes to the current stream.
  size_t Write(const void* buffer, size_t count) override;
  // Finds the stream that holds the target and seeks within it. A target beyond the end stays
  // at the end. Throws EStreamError for a negative target.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  // The pieces have their own sizes; changing the whole's size has no meaning.
  void SetSize(int64_t size) override;

 private:
  // Size of each stream, read once when added (the pieces do not change while assembled).
  std::vector<std::unique_ptr<TStream>> FStreams;
  std::vector<int64_t> FSizes;
  size_t FCurrent = 0;      // index of the current stream
  int64_t FCurrentBase = 0; // offset at which the current stream begins in the whole
};

// A read-only window of `length` bytes at `offset` of a source stream that someone else owns.
class TPartialStream : public TStream {
 public:
  // Positions the source at `offset`.
  TPartialStream(TStream& source, int64_t offset, int64_t length);

  // Stops at offset + length. The source is positioned before every read, so another reader
  // of the same source between two reads does no harm.
  size_t Read(void* buffer, size_t count) override;
  // Does nothing and reports 0 bytes: the window never changes its file.
  size_t Write(const void* buffer, size_t count) override;
  // Positions are relative to the offset; a target beyond the end is clamped to it. Throws
  // EStreamError for a negative target.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return FLength; }
  void SetSize(int64_t size) override;

  int64_t Offset() const { return FOffset; }

 private:
  TStream& FSource;
  int64_t FOffset;
  int64_t FLength;
  int64_t FPosition = 0;
};
