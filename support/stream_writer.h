#pragma once
// Byte streams and the writers through which the support library emits what it produces (HTTP
// responses, saved XML documents, downloaded files).
//
// The streams (`TStream` and its memory, handle and file forms) raise `EStreamError` like any
// code inside a layer. The writers are a boundary: every write operation answers a boolean and
// never lets an error reach its caller.

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/text.h"

class EStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class TSeekOrigin { Beginning, Current, End };

// A random-access byte stream.
class TStream {
 public:
  virtual ~TStream() = default;
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Up to `count` bytes; fewer only at the end of the stream. Throws on a system error.
  virtual size_t Read(void* buffer, size_t count) = 0;
  // Writes all `count` bytes or throws.
  virtual size_t Write(const void* buffer, size_t count) = 0;
  // Returns the new position. Throws when the result would be negative.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t Size();
  // Truncates or extends; the position is kept unless it lies beyond the new end.
  virtual void SetSize(int64_t size) = 0;

  int64_t Position() { return Seek(0, TSeekOrigin::Current); }
  void SetPosition(int64_t position) { Seek(position, TSeekOrigin::Beginning); }

  // Exactly `count` bytes, or throws.
  void ReadBuffer(void* buffer, size_t count);
  void WriteBuffer(const void* buffer, size_t count) { Write(buffer, count); }
  // Copies `count` bytes from the source's position; with count 0 the whole source from its
  // start. Returns the bytes copied.
  int64_t CopyFrom(TStream& source, int64_t count);
};

// A growable in-memory stream.
class TMemoryStream : public TStream {
 public:
  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(FData.size()); }
  void SetSize(int64_t size) override;
  void Clear();

  const std::vector<unsigned char>& Data() const { return FData; }
  std::string DataString() const { return std::string(FData.begin(), FData.end()); }

 private:
  std::vector<unsigned char> FData;
  int64_t FPosition = 0;
};

// A stream over an open file descriptor that someone else owns.
class THandleStream : public TStream {
 public:
  explicit THandleStream(int handle) : FHandle(handle) {}
  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t size) override;
  int Handle() const { return FHandle; }

 protected:
  int FHandle;
};

// A handle stream that opens and owns its file (paths are UTF-8).
class TFileStream : public THandleStream {
 public:
  enum class TMode {
    Read,          // existing file, read only
    ReadWrite,     // existing file, read and write
    Create,        // create or replace, read and write
    OpenOrCreate,  // keep an existing file's contents, read and write
  };
  // Throws EStreamError when the file cannot be opened.
  TFileStream(const std::string& path, TMode mode);
  ~TFileStream() override;

 private:
  platform::FileDescriptor FFile;
};

// Common root of the writer family.
class TStreamBase {
 public:
  virtual ~TStreamBase() = default;
  TStreamBase() = default;
  TStreamBase(const TStreamBase&) = delete;
  TStreamBase& operator=(const TStreamBase&) = delete;
};

class TStreamWriter : public TStreamBase {
 public:
  // `stream` is not owned; may be null (then every write answers false).
  explicit TStreamWriter(TStream* stream) : FStream(stream) {}

  bool IsOpen() const { return FStream != nullptr; }
  // The target, for owners that also work on it directly (empty it, position it). Null when
  // none is attached.
  TStream* Stream() const { return FStream; }

  // The string's bytes, no terminator or length.
  virtual bool WriteText(std::string_view text);
  // The string followed by CR LF.
  virtual bool WriteLine(std::string_view text);
  // Length as a 32-bit little-endian integer, then the bytes.
  virtual bool WriteString(std::string_view text);
  virtual bool WriteInt32(int32_t value);
  virtual bool WriteByte(uint8_t value);
  virtual bool WriteInt64(int64_t value);
  virtual bool WriteChar(char value);
  virtual bool WriteInt16(int16_t value);
  virtual bool WriteBuffer(const void* buffer, size_t count);
  // The whole source from its start, copied stream to stream.
  virtual bool CopyStream(TStream& source);
  // The whole source from its start, read into one buffer and written with WriteBuffer.
  virtual bool CopyStreamBuffered(TStream& source);

 protected:
  TStream* FStream;
};

// Writes into a memory stream that it creates and owns.
class TMemoryStreamWriter : public TStreamWriter {
 public:
  TMemoryStreamWriter();
  TMemoryStream& MemoryStream() { return *FMemory; }
  // Everything written so far, as bytes.
  std::string DataString() const { return FMemory->DataString(); }

 private:
  std::unique_ptr<TMemoryStream> FMemory;
};

// Writes into a file that it opens by path (UTF-8 on this system).
class TFileWriter : public TStreamWriter {
 public:
  TFileWriter() : TStreamWriter(nullptr) {}
  ~TFileWriter() override;

  // Creates the folder chain, then opens the file for writing; retries while the system
  // answers access denied (see RetryTime). False leaves no file open.
  virtual bool Open(const std::string& path);
  // The same for a UTF-16 path; false when the path has an unpaired surrogate (it names no
  // UTF-8 file).
  bool Open(const WideString& path);
  virtual void Close();
  // Writes the file's buffers through to the disk.
  virtual void Flush();

  int Handle() const { return FHandle; }
  // Attempts made by the last Open (diagnostics; readable from another thread).
  int OpenAttempts() const { return FOpenAttempts.load(); }

  // Options, set before Open.
  bool Secure = true;       // no effect here: files get the standard mode, never world-writable
  bool ShareWrite = false;  // no effect here: Linux has no share modes
  bool ShareRead = false;   // no effect here
  bool Append = false;      // keep an existing file and write at its end
  uint32_t RetryTime = 800;   // ms; Open makes RetryTime / 100 attempts before the last one
  uint32_t RetryPause = 100;  // ms between attempts (tests shorten it)

 protected:
  // One attempt to open; returns the descriptor or -1 with errno set. Tests override it to
  // simulate a file that another program holds.
  virtual int OpenHandle(const std::string& path, bool append, unsigned mode);

 private:
  int FHandle = -1;
  std::unique_ptr<THandleStream> FHandleStream;
  std::atomic<int> FOpenAttempts{0};
};
