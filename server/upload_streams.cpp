/*
 * Lets a chunk upload send its message body as one readable stream built from separate pieces.
 * TAssembledStream keeps head, file window and tail in order, with each piece's size taken when it
 * was added and a record of the current piece and where it starts in the whole. Read walks from
 * piece to piece, and Seek maps a whole-stream position back to one piece. TPartialStream serves a
 * fixed range of a source stream it does not own.
 */
#include "server/upload_streams.h"

#include <algorithm>

void TAssembledStream::Add(std::unique_ptr<TStream> stream) {
  if (!stream) throw EStreamError("no stream to assemble");
  stream->Seek(0, TSeekOrigin::Beginning);
  FSizes.push_back(stream->Size());
  FStreams.push_back(std::move(stream));
}

size_t TAssembledStream::Read(void* buffer, size_t count) {
  auto* out = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < count && FCurrent < FStreams.size()) {
    const size_t got = FStreams[FCurrent]->Read(out + done, count - done);
    done += got;
    // A short read is taken as the end of this piece; at the last piece the loop stops, so
    // FCurrent never passes the list's end.
    if (done == count) break;
    // This piece is exhausted: the next one starts from its beginning.
    if (FCurrent + 1 >= FStreams.size()) break;
    FCurrentBase += FSizes[FCurrent];
    ++FCurrent;
    FStreams[FCurrent]->Seek(0, TSeekOrigin::Beginning);
  }
  return done;
}

size_t TAssembledStream::Write(const void* buffer, size_t count) {
  if (FCurrent >= FStreams.size()) throw EStreamError("nothing assembled to write to");
  return FStreams[FCurrent]->Write(buffer, count);
}

int64_t TAssembledStream::Size() {
  int64_t total = 0;
  for (int64_t s : FSizes) total += s;
  return total;
}

int64_t TAssembledStream::Seek(int64_t offset, TSeekOrigin origin) {
  // With no pieces the only position is 0.
  if (FStreams.empty()) {
    if (offset < 0) throw EStreamError("seek before the start");
    return 0;
  }
  const int64_t total = Size();
  int64_t target = offset;
  if (origin == TSeekOrigin::Current) {
    // The position in the whole is the current piece's start plus its own position.
    target = FCurrentBase + FStreams[FCurrent]->Position() + offset;
  } else if (origin == TSeekOrigin::End) {
    target = total + offset;
  }
  if (target < 0) throw EStreamError("seek before the start");
  target = std::min(target, total);
  // The stream that holds the target; the end of the whole belongs to the last stream.
  size_t index = 0;
  int64_t base = 0;
  // A target on a boundary goes to the next piece. With sizes 10, 5 and 3, target 12 lands in the
  // second piece at 2, and target 18 lands in the third piece at 3.
  while (index + 1 < FStreams.size() && target >= base + FSizes[index]) {
    base += FSizes[index];
    ++index;
  }
  FCurrent = index;
  FCurrentBase = base;
  FStreams[index]->Seek(target - base, TSeekOrigin::Beginning);
  return target;
}

void TAssembledStream::SetSize(int64_t) {
  throw EStreamError("an assembled stream has no size of its own");
}

TPartialStream::TPartialStream(TStream& source, int64_t offset, int64_t length)
    : FSource(source), FOffset(offset), FLength(length) {
  if (offset < 0 || length < 0) throw EStreamError("negative window");
  FSource.Seek(FOffset, TSeekOrigin::Beginning);
}

size_t TPartialStream::Read(void* buffer, size_t count) {
  const int64_t left = FLength - FPosition;
  if (left <= 0 || count == 0) return 0;
  // With length 100, position 90 and count 64, want is 10, so a read never runs past the window.
  const size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(count)));
  FSource.Seek(FOffset + FPosition, TSeekOrigin::Beginning);
  const size_t got = FSource.Read(buffer, want);
  FPosition += static_cast<int64_t>(got);
  return got;
}

size_t TPartialStream::Write(const void*, size_t) { return 0; }

int64_t TPartialStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t target = offset;
  if (origin == TSeekOrigin::Current) target = FPosition + offset;
  if (origin == TSeekOrigin::End) target = FLength + offset;
  if (target < 0) throw EStreamError("seek before the start");
  // After clamping, FPosition stays within 0..FLength, so left in Read is never negative.
  FPosition = std::min(target, FLength);
  return FPosition;
}

void TPartialStream::SetSize(int64_t) { throw EStreamError("a file window has a fixed size"); }
