#pragma once
// The comment of a JPEG file (its COM segments), read and replaced by our own marker walker.
//
// Layout written: SOI, then the APPn segments that directly follow it (EXIF, JFIF, ICC ... keep
// their place, as readers expect them first), then the new comment, then every other segment and
// the image data unchanged. Every old COM segment, wherever it stood (also between the scans of a
// progressive image), is dropped. Bytes after EOI (a second image some cameras append) are kept
// as they are and never looked into.
//
// Long comments: one COM segment holds at most 65,533 bytes (its length field counts itself). A
// longer comment is written as consecutive COM segments of 65,533 bytes each, the last one
// shorter, and reading joins every COM segment of the image in file order. A reader that takes
// only the first COM segment sees the first 65,533 bytes. An empty comment writes no COM segment.
//
// Malformed input is refused (never read past its end): no SOI, a segment whose length is below 2
// or runs past the end, a byte where a marker must stand, a second SOI, an EOI before the first
// scan. An image cut short inside its scan data (no EOI) is accepted as it is: its bytes are kept.
//
// Qt-free; files go through platform/ (whole-file read, flushed temporary renamed over the file,
// so a crash leaves the old file or the new one, never half of one).

#include <cstdint>
#include <string>

enum class TJpegResult {
  Ok,
  NotJpeg,      // does not begin with SOI
  Malformed,    // see above
  NoImage,      // EOI before any scan
  TooLarge,     // a file larger than kMaxJpegFileBytes
  ReadFailed,   // the file cannot be read
  WriteFailed,  // the new file cannot be written or renamed into place
};

// Largest file the walker reads into memory.
constexpr int64_t kMaxJpegFileBytes = 256LL * 1024 * 1024;
// Largest payload of one COM segment.
constexpr size_t kMaxComSegmentBytes = 65533;

// A short English description of a result, for logs and messages.
const char* JpegResultText(TJpegResult result);

// In memory: the joined comment of `jpeg` (empty when it has none).
TJpegResult JpegCommentOf(const std::string& jpeg, std::string& comment);
// In memory: `jpeg` with its comment replaced by `comment`, into `out`.
TJpegResult JpegWithComment(const std::string& jpeg, const std::string& comment, std::string& out);

// The same on a file. Writing replaces the file through a temporary beside it; the file then has
// owner-only permissions (these are the user's private photos).
TJpegResult ReadJpegComment(const std::string& path, std::string& comment);
TJpegResult WriteJpegComment(const std::string& path, const std::string& comment);

// The photo plug-in's comment: the album's JSON text, CR LF, the photo's JSON text, CR LF (UTF-8
// bytes as the service sent them). A raw line break inside a JSON text (whitespace between
// tokens, the only place JSON allows one) becomes a blank, so the comment always reads back as
// two lines.
std::string PhotoCommentText(const std::string& albumJson, const std::string& photoJson);
// Splits a comment into its lines (CR LF, LF or CR end a line; a final line break makes no extra
// line). True, with both texts, only when there are exactly two lines; otherwise both are
// cleared.
bool SplitPhotoComment(const std::string& comment, std::string& albumJson, std::string& photoJson);
// File forms of the two above. Reading yields false (both texts empty) for a file without a
// two-line comment or one that is not a readable JPEG.
TJpegResult WritePhotoComment(const std::string& path, const std::string& albumJson,
                              const std::string& photoJson);
bool ReadPhotoComment(const std::string& path, std::string& albumJson, std::string& photoJson);
