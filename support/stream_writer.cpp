/*
 * Byte streams and writers over them. TStream builds Size, ReadBuffer and CopyFrom on the Read and
 * Seek of its subclasses: TMemoryStream over a growable byte vector, THandleStream over a platform
 * descriptor, and TFileStream, which opens a path and keeps the descriptor in FFile. TStreamWriter
 * writes through FStream and turns each failure into false. TMemoryStreamWriter points FStream at
 * its own memory stream. TFileWriter opens a file with retries, points FStream at a THandleStream
 * on it, and closes the descriptor in Close.
 */
#include "support/stream_writer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>
#include <thread>
#include <type_traits>

#include "core/files.h"
#include "core/log.h"
#include "platform/file_system.h"

namespace {

// Reads errno when called, so it must follow the failing call before anything else can change
// errno.
[[noreturn]] void ThrowErrno(const char* what) {
  throw EStreamError(std::string(what) + ": " + std::strerror(errno));
}

// Little-endian bytes of an integer, independent of the machine's order.
template <typename T>
void PutLittleEndian(unsigned char* out, T value) {
  // Shifts the unsigned form so a negative value does not sign-extend: int16 -2 becomes 0xFFFE and
  // is written as FE FF.
  auto v = static_cast<std::make_unsigned_t<T>>(value);
  for (size_t i = 0; i < sizeof(T); ++i) {
    out[i] = static_cast<unsigned char>(v & 0xFF);
    v = static_cast<decltype(v)>(v >> 8);
  }
}

}  // namespace

// ---- TStream ----

int64_t TStream::Size() {
  // Seeks to the end and back, so the position is unchanged afterwards; the stream must support
  // Seek.
  const int64_t here = Position();
  const int64_t end = Seek(0, TSeekOrigin::End);
  Seek(here, TSeekOrigin::Beginning);
  return end;
}

// Read may return fewer bytes than asked, so it loops; a return of 0 before count is reached means
// the data ran out.
void TStream::ReadBuffer(void* buffer, size_t count) {
  auto* p = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < count) {
    const size_t n = Read(p + done, count - done);
    if (n == 0) throw EStreamError("stream read error: unexpected end of stream");
    done += n;
  }
}

// A count of 0 means the whole source from its start; any other count copies from the source's
// current position. The buffer is never larger than 64 KiB, whatever the total.
int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  constexpr size_t kBlock = 64 * 1024;
  std::vector<unsigned char> buffer(static_cast<size_t>(std::min<int64_t>(count, kBlock)));
  int64_t left = count;
  while (left > 0) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(left, kBlock));
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    left -= static_cast<int64_t>(n);
  }
  return count;
}

// ---- TMemoryStream ----

size_t TMemoryStream::Read(void* buffer, size_t count) {
  const int64_t size = Size();
  // A position past the end, which Seek allows, reads nothing.
  if (FPosition >= size || count == 0) return 0;
  const size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), size - FPosition));
  std::memcpy(buffer, FData.data() + FPosition, n);
  FPosition += static_cast<int64_t>(n);
  return n;
}

size_t TMemoryStream::Write(const void* buffer, size_t count) {
  if (count == 0) return 0;
  // Writing past the end grows the vector and fills the gap with zeros: at position 10 of a 4-byte
  // stream, writing 2 bytes gives size 12 with bytes 4 to 9 zero.
  const size_t end = static_cast<size_t>(FPosition) + count;
  if (end > FData.size()) FData.resize(end);
  std::memcpy(FData.data() + FPosition, buffer, count);
  FPosition = static_cast<int64_t>(end);
  return count;
}

// Targets past the end are accepted; only those before the start throw.
int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = 0;
  if (origin == TSeekOrigin::Current) base = FPosition;
  if (origin == TSeekOrigin::End) base = Size();
  const int64_t target = base + offset;
  if (target < 0) throw EStreamError("seek before the start of the stream");
  FPosition = target;
  return FPosition;
}

void TMemoryStream::SetSize(int64_t size) {
  if (size < 0) throw EStreamError("negative stream size");
  FData.resize(static_cast<size_t>(size));
  if (FPosition > size) FPosition = size;
}

void TMemoryStream::Clear() {
  FData.clear();
  FData.shrink_to_fit();
  FPosition = 0;
}

// ---- THandleStream ----

size_t THandleStream::Read(void* buffer, size_t count) {
  const int64_t n = platform::ReadSome(FHandle, buffer, count);
  if (n < 0) ThrowErrno("read");
  return static_cast<size_t>(n);
}

size_t THandleStream::Write(const void* buffer, size_t count) {
  if (!platform::WriteAll(FHandle, buffer, count)) ThrowErrno("write");
  return count;
}

int64_t THandleStream::Seek(int64_t offset, TSeekOrigin origin) {
  const platform::SeekFrom from = origin == TSeekOrigin::Beginning ? platform::SeekFrom::Start
                                  : origin == TSeekOrigin::Current ? platform::SeekFrom::Current
                                                                   : platform::SeekFrom::End;
  const int64_t r = platform::Seek(FHandle, offset, from);
  if (r < 0) ThrowErrno("seek");
  return r;
}

// Like TMemoryStream::SetSize, it pulls a position beyond the new end back to it.
void THandleStream::SetSize(int64_t size) {
  if (size < 0) throw EStreamError("negative stream size");
  const int64_t here = Position();
  if (!platform::TruncateFile(FHandle, size)) ThrowErrno("truncate");
  if (here > size) SetPosition(size);
}

// ---- TFileStream ----

TFileStream::TFileStream(const std::string& path, TMode mode) : THandleStream(-1) {
  // An embedded NUL is refused because the path passed on would end at it.
  if (path.find('\0') != std::string::npos) throw EStreamError("invalid path");
  platform::OpenMode how = platform::OpenMode::Read;
  switch (mode) {
    case TMode::Read: how = platform::OpenMode::Read; break;
    case TMode::ReadWrite: how = platform::OpenMode::ReadWrite; break;
    case TMode::Create: how = platform::OpenMode::CreateReadWrite; break;
    case TMode::OpenOrCreate: how = platform::OpenMode::OpenOrCreateReadWrite; break;
  }
  FFile = platform::OpenFile(path, how);
  FHandle = FFile.Get();
  if (FHandle < 0) ThrowErrno(("cannot open " + path).c_str());
}

TFileStream::~TFileStream() = default;

// ---- TStreamWriter ----
//
// Each operation answers false without a target and swallows whatever the stream raises: the
// callers (downloads, document saves) decide from the boolean alone.

bool TStreamWriter::WriteBuffer(const void* buffer, size_t count) {
  if (!FStream) return false;
  try {
    FStream->WriteBuffer(buffer, count);
    return true;
  } catch (...) {
    BW_LOG_CAUGHT();
    return false;
  }
}

bool TStreamWriter::WriteText(std::string_view text) {
  if (!FStream) return false;
  return WriteBuffer(text.data(), text.size());
}

// Lines end in CR LF; the try covers the allocation of the copied line.
bool TStreamWriter::WriteLine(std::string_view text) {
  if (!FStream) return false;
  try {
    std::string line(text);
    line += "\r\n";
    return WriteBuffer(line.data(), line.size());
  } catch (...) {
    BW_LOG_CAUGHT();
    return false;
  }
}

// A 4-byte little-endian length comes first, then the bytes: a 3-byte text gives 03 00 00 00 and
// the three bytes. An empty text writes only the length, and a text longer than int32 allows
// writes nothing.
bool TStreamWriter::WriteString(std::string_view text) {
  if (!FStream) return false;
  if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
  if (!WriteInt32(static_cast<int32_t>(text.size()))) return false;
  return text.empty() || WriteBuffer(text.data(), text.size());
}

bool TStreamWriter::WriteInt32(int32_t value) {
  unsigned char bytes[4];
  PutLittleEndian(bytes, value);
  return WriteBuffer(bytes, sizeof bytes);
}

bool TStreamWriter::WriteByte(uint8_t value) { return WriteBuffer(&value, 1); }

bool TStreamWriter::WriteInt64(int64_t value) {
  unsigned char bytes[8];
  PutLittleEndian(bytes, value);
  return WriteBuffer(bytes, sizeof bytes);
}

bool TStreamWriter::WriteChar(char value) { return WriteBuffer(&value, 1); }

bool TStreamWriter::WriteInt16(int16_t value) {
  unsigned char bytes[2];
  PutLittleEndian(bytes, value);
  return WriteBuffer(bytes, sizeof bytes);
}

bool TStreamWriter::CopyStream(TStream& source) {
  if (!FStream) return false;
  try {
    FStream->CopyFrom(source, 0);
    return true;
  } catch (...) {
    BW_LOG_CAUGHT();
    return false;
  }
}

// Holds the whole source in memory at once, sized from Size().
bool TStreamWriter::CopyStreamBuffered(TStream& source) {
  if (!FStream) return false;
  try {
    source.SetPosition(0);
    const int64_t size = source.Size();
    std::vector<unsigned char> buffer(static_cast<size_t>(size));
    source.ReadBuffer(buffer.data(), buffer.size());
    return WriteBuffer(buffer.data(), buffer.size());
  } catch (...) {
    BW_LOG_CAUGHT();
    return false;
  }
}

// ---- TMemoryStreamWriter ----

TMemoryStreamWriter::TMemoryStreamWriter()
    : TStreamWriter(nullptr), FMemory(std::make_unique<TMemoryStream>()) {
  // The base is built with no stream because FMemory exists only once the members are built.
  FStream = FMemory.get();
}

// ---- TFileWriter ----

TFileWriter::~TFileWriter() { Close(); }

int TFileWriter::OpenHandle(const std::string& path, bool append, unsigned mode) {
  return platform::OpenFile(path, append ? platform::OpenMode::OpenOrCreateWrite : platform::OpenMode::CreateWrite, mode)
      .Release();
}

namespace {

// What Windows reports as access denied: the file is held or protected for now. These are the
// only failures worth waiting out.
bool IsAccessDenied(int error) { return error == EACCES || error == EPERM || error == EBUSY; }

}  // namespace

bool TFileWriter::Open(const std::string& path) {
  Close();
  FOpenAttempts = 0;
  try {
    if (path.empty() || path.find('\0') != std::string::npos) return false;

    // A slash at index 0 names the root, which is not created.
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
      const std::string folder = path.substr(0, slash);
      std::error_code ec;
      if (!std::filesystem::is_directory(folder, ec)) ForceFolder(folder);
    }

    // Write only; appending keeps the file and positions at its end afterwards (not O_APPEND,
    // so that owners can still reposition or truncate it).
    const unsigned mode = 0666;  // less the umask: never world-writable in practice

    int fd = -1;
    // Makes RetryTime / 100 attempts and sleeps RetryPause milliseconds after each access-denied
    // failure, so RetryTime 1000 gives 10 tries. Any other error stops the loop at once. The extra
    // try below also runs when RetryTime is under 100 and the loop never ran.
    const uint32_t attempts = RetryTime / 100;
    for (uint32_t i = 0; i < attempts; ++i) {
      ++FOpenAttempts;
      fd = OpenHandle(path, Append, mode);
      if (fd >= 0 || !IsAccessDenied(errno)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(RetryPause));
    }
    if (fd < 0) {
      ++FOpenAttempts;
      fd = OpenHandle(path, Append, mode);
    }
    if (fd < 0) return false;

    FHandle = fd;
    try {
      FHandleStream = std::make_unique<THandleStream>(fd);
      FStream = FHandleStream.get();
      FStream->Seek(0, Append ? TSeekOrigin::End : TSeekOrigin::Beginning);
    } catch (...) {
      BW_LOG_CAUGHT();
      Close();
      return false;
    }
    return true;
  } catch (...) {
    BW_LOG_CAUGHT();
    Close();
    return false;
  }
}

// Rejects UTF-16 with an unpaired surrogate before conversion. A high surrogate must be followed
// by a low one, which is skipped along with it; a low surrogate on its own fails.
bool TFileWriter::Open(const WideString& path) {
  for (size_t i = 0; i < path.size(); ++i) {
    const char16_t c = path[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= path.size() || path[i + 1] < 0xDC00 || path[i + 1] > 0xDFFF) {
        Close();
        return false;
      }
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      Close();
      return false;
    }
  }
  return Open(platform::WideToUtf8(path));
}

// FStream is cleared before the stream object is destroyed, so no pointer to it outlives it.
void TFileWriter::Close() {
  FStream = nullptr;
  FHandleStream.reset();
  // A descriptor the system no longer knows just fails to close.
  platform::FileDescriptor(FHandle).Close();
  FHandle = -1;
}

void TFileWriter::Flush() {
  if (FHandle != -1) platform::FlushToDisk(FHandle);
}
