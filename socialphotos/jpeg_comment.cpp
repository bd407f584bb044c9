/*
 * Cuts a JPEG's bytes into pieces (SOI and standalone markers, length-prefixed segments,
 * entropy-coded scan data, and a tail from EOI on), then either joins the payloads of its COM
 * segments or rebuilds the file from every non-COM piece, with the new comment inserted after SOI
 * and the APPn segments that directly follow it. The file forms read the whole file, bounded by
 * kMaxJpegFileBytes, and write the rebuilt bytes through platform::ReplaceFile. The photo helpers
 * flatten two JSON texts into two CR LF lines and split such a comment back.
 */
#include "socialphotos/jpeg_comment.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace {

constexpr uint8_t kSOI = 0xD8;
constexpr uint8_t kEOI = 0xD9;
constexpr uint8_t kSOS = 0xDA;
constexpr uint8_t kCOM = 0xFE;
// TEM and RST0..RST7 stand alone; every other marker after SOI, except EOI, carries a two-byte
// big-endian length.
constexpr uint8_t kTEM = 0x01;

bool IsApp(uint8_t marker) { return marker >= 0xE0 && marker <= 0xEF; }
bool IsRst(uint8_t marker) { return marker >= 0xD0 && marker <= 0xD7; }

// One piece of the file as the walker cut it. Copying every piece but the COM segments, in
// order, gives the image back without its comment (fill bytes before markers left out).
struct TPiece {
  // Tail reaches to the end of the buffer, so bytes after EOI are copied back untouched.
  enum Kind { Marker, Segment, ScanData, Tail } What;
  uint8_t Code;  // the marker code of Marker and Segment pieces
  // Begin is the last 0xFF before the code, so each piece starts with exactly one 0xFF; earlier
  // fill bytes fall between pieces and are dropped.
  size_t Begin;  // the piece's bytes, from its 0xFF on
  size_t End;
};

// Cuts `d` into pieces. Never reads at or past `size`.
TJpegResult Walk(const uint8_t* d, size_t size, std::vector<TPiece>& pieces) {
  // Example: the four bytes FF D8 FF D9 give the SOI piece, then EOI with no scan, so the result
  // is NoImage.
  if (size < 2 || d[0] != 0xFF || d[1] != kSOI) return TJpegResult::NotJpeg;
  pieces.push_back({TPiece::Marker, kSOI, 0, 2});
  size_t pos = 2;
  bool sawScan = false;
  for (;;) {
    // Running out of bytes is accepted only once a scan has started, which keeps an image
    // truncated inside its scan data.
    if (pos >= size) return sawScan ? TJpegResult::Ok : TJpegResult::Malformed;
    if (d[pos] != 0xFF) return TJpegResult::Malformed;
    while (pos < size && d[pos] == 0xFF) ++pos;  // fill bytes may precede any marker
    if (pos >= size) return sawScan ? TJpegResult::Ok : TJpegResult::Malformed;
    const size_t begin = pos - 1;
    const uint8_t code = d[pos++];
    // A 0x00 here would be a stuffed byte outside scan data; a second SOI is refused as well.
    if (code == 0x00 || code == kSOI) return TJpegResult::Malformed;
    if (code == kEOI) {
      if (!sawScan) return TJpegResult::NoImage;
      pieces.push_back({TPiece::Tail, kEOI, begin, size});  // EOI and whatever follows it
      return TJpegResult::Ok;
    }
    if (code == kTEM || IsRst(code)) {
      pieces.push_back({TPiece::Marker, code, begin, pos});
      continue;
    }
    if (size - pos < 2) return TJpegResult::Malformed;
    const size_t length = (size_t{d[pos]} << 8) | d[pos + 1];
    // The length counts its own two bytes and must fit in what remains from pos; for example, a
    // length of 16 with 10 bytes left is Malformed. Checking against size - pos cannot overflow.
    if (length < 2 || length > size - pos) return TJpegResult::Malformed;
    pos += length;
    pieces.push_back({TPiece::Segment, code, begin, pos});
    if (code != kSOS) continue;
    sawScan = true;
    // Scan data runs to the next marker that is neither a stuffed 0xFF00 nor a restart marker.
    const size_t start = pos;
    // Each memchr jumps to the next 0xFF. FF 00 and FF D0..D7 stay inside the data, and FF FF
    // advances one byte so the run's last 0xFF is examined. Any other pair ends the scan with pos
    // on that 0xFF, which the outer loop then reads as a marker.
    while (pos < size) {
      const void* ff = std::memchr(d + pos, 0xFF, size - pos);
      if (!ff) {
        pos = size;
        break;
      }
      pos = static_cast<size_t>(static_cast<const uint8_t*>(ff) - d);
      // A lone 0xFF as the buffer's last byte is kept as scan data.
      if (pos + 1 >= size) {
        pos = size;
        break;
      }
      const uint8_t next = d[pos + 1];
      if (next == 0x00 || IsRst(next)) {
        pos += 2;
      } else if (next == 0xFF) {
        pos += 1;  // a fill byte; the marker comes after the run
      } else {
        break;
      }
    }
    // A marker straight after the SOS header adds no empty data piece.
    if (pos > start) pieces.push_back({TPiece::ScanData, 0, start, pos});
  }
}

TJpegResult WalkText(const std::string& jpeg, std::vector<TPiece>& pieces) {
  return Walk(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), pieces);
}

void AppendComment(const std::string& comment, std::string& out) {
  // Example: a 70,000-byte comment gives a segment of 65,533 bytes (length field 65,535) and one
  // of 4,467 bytes (length field 4,469). An empty comment never enters the loop.
  for (size_t at = 0; at < comment.size(); at += kMaxComSegmentBytes) {
    const size_t part = std::min(kMaxComSegmentBytes, comment.size() - at);
    const size_t length = part + 2;
    out.push_back(static_cast<char>(0xFF));
    out.push_back(static_cast<char>(kCOM));
    out.push_back(static_cast<char>(length >> 8));
    out.push_back(static_cast<char>(length & 0xFF));
    out.append(comment, at, part);
  }
}

TJpegResult ReadFile(const std::string& path, std::string& data) {
  // The size is checked before reading, so an oversized file is never loaded; it is checked again
  // afterwards in case the file grew in between.
  const int64_t size = platform::FileSize(path);
  if (size < 0) return TJpegResult::ReadFailed;
  if (size > kMaxJpegFileBytes) return TJpegResult::TooLarge;
  if (!platform::ReadWholeFile(path, data)) return TJpegResult::ReadFailed;
  if (static_cast<int64_t>(data.size()) > kMaxJpegFileBytes) return TJpegResult::TooLarge;
  return TJpegResult::Ok;
}

std::string OneLine(const std::string& json) {
  std::string line = json;
  // Each CR or LF becomes one blank byte, so the length is unchanged, and UTF-8 sequences are
  // untouched since their bytes are all 0x80 or above.
  for (char& c : line) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return line;
}

}  // namespace

const char* JpegResultText(TJpegResult result) {
  switch (result) {
    case TJpegResult::Ok: return "ok";
    case TJpegResult::NotJpeg: return "not a JPEG file";
    case TJpegResult::Malformed: return "malformed JPEG file";
    case TJpegResult::NoImage: return "JPEG file without image data";
    case TJpegResult::TooLarge: return "JPEG file too large";
    case TJpegResult::ReadFailed: return "cannot read the file";
    case TJpegResult::WriteFailed: return "cannot write the file";
  }
  // Reached only for a value outside the listed enumerators.
  return "unknown";
}

TJpegResult JpegCommentOf(const std::string& jpeg, std::string& comment) {
  comment.clear();
  std::vector<TPiece> pieces;
  const TJpegResult walked = WalkText(jpeg, pieces);
  if (walked != TJpegResult::Ok) return walked;
  for (const TPiece& piece : pieces) {
    if (piece.What == TPiece::Segment && piece.Code == kCOM) {
      // Skips the 0xFF, the code and the two length bytes to take only the payload, appending in
      // file order.
      comment.append(jpeg, piece.Begin + 4, piece.End - piece.Begin - 4);
    }
  }
  return TJpegResult::Ok;
}

TJpegResult JpegWithComment(const std::string& jpeg, const std::string& comment, std::string& out) {
  out.clear();
  std::vector<TPiece> pieces;
  const TJpegResult walked = WalkText(jpeg, pieces);
  if (walked != TJpegResult::Ok) return walked;
  // Four header bytes are reserved for each COM segment the comment may need.
  out.reserve(jpeg.size() + comment.size() + 4 * (comment.size() / kMaxComSegmentBytes + 1));
  bool commentWritten = false;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const TPiece& piece = pieces[i];
    if (piece.What == TPiece::Segment && piece.Code == kCOM) continue;
    // COM pieces are skipped before this test, so an old COM between APPn segments does not end
    // the leading run; the comment lands before the first piece that is neither SOI nor APPn.
    const bool leading = i == 0 || (piece.What == TPiece::Segment && IsApp(piece.Code));
    if (!leading && !commentWritten) {
      AppendComment(comment, out);
      commentWritten = true;
    }
    // Fill bytes before a marker were left out of its piece: they are padding only.
    out.append(jpeg, piece.Begin, piece.End - piece.Begin);
  }
  if (!commentWritten) AppendComment(comment, out);  // unreachable for an image with a scan
  return TJpegResult::Ok;
}

TJpegResult ReadJpegComment(const std::string& path, std::string& comment) {
  comment.clear();
  std::string data;
  const TJpegResult read = ReadFile(path, data);
  if (read != TJpegResult::Ok) return read;
  return JpegCommentOf(data, comment);
}

TJpegResult WriteJpegComment(const std::string& path, const std::string& comment) {
  std::string data;
  const TJpegResult read = ReadFile(path, data);
  if (read != TJpegResult::Ok) return read;
  std::string replaced;
  const TJpegResult built = JpegWithComment(data, comment, replaced);
  if (built != TJpegResult::Ok) return built;
  // The original buffer is released before the write, so only the rebuilt image stays held.
  data.clear();
  data.shrink_to_fit();
  // 0600 gives read and write to the owner only.
  return platform::ReplaceFile(path, replaced, 0600) ? TJpegResult::Ok : TJpegResult::WriteFailed;
}

std::string PhotoCommentText(const std::string& albumJson, const std::string& photoJson) {
  return OneLine(albumJson) + "\r\n" + OneLine(photoJson) + "\r\n";
}

bool SplitPhotoComment(const std::string& comment, std::string& albumJson, std::string& photoJson) {
  albumJson.clear();
  photoJson.clear();
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < comment.size()) {
    // Either CR or LF ends a line; a CR directly followed by LF counts as one break.
    const size_t end = comment.find_first_of("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(comment.substr(at));
      break;
    }
    lines.push_back(comment.substr(at, end - at));
    at = end + 1;
    if (comment[end] == '\r' && at < comment.size() && comment[at] == '\n') ++at;
    // A third line stops the split at once; for example "a\r\n\r\nb" gives "a", "" and "b", so the
    // result is false.
    if (lines.size() > 2) return false;
  }
  // An empty comment gives zero lines and "a\r\n" gives one; both return false with the texts
  // cleared.
  if (lines.size() != 2) return false;
  albumJson = std::move(lines[0]);
  photoJson = std::move(lines[1]);
  return true;
}

TJpegResult WritePhotoComment(const std::string& path, const std::string& albumJson,
                              const std::string& photoJson) {
  return WriteJpegComment(path, PhotoCommentText(albumJson, photoJson));
}

bool ReadPhotoComment(const std::string& path, std::string& albumJson, std::string& photoJson) {
  albumJson.clear();
  photoJson.clear();
  std::string comment;
  if (ReadJpegComment(path, comment) != TJpegResult::Ok) return false;
  return SplitPhotoComment(comment, albumJson, photoJson);
}
