/*
 * Tests the JPEG comment reader and writer, their file forms and the two-line photo comment, using
 * libjpeg as the reference. Encode builds small real images with chosen markers, progression and
 * restart intervals. Decode runs images back through libjpeg to collect the pixels and every COM
 * payload, so each rewrite can be checked for unchanged pixels and the expected comment.
 * HeaderMarkers walks the header segment chain to check where comment segments land and how many
 * there are. Segment and WithCommentBetweenScans splice hand-made segments into images, and the
 * malformed and truncated inputs check the result codes and that outputs are cleared.
 */
#include "socialphotos/jpeg_comment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "tests/fakes/hermetic_env.h"
#include "tests/fakes/test_files.h"

namespace {

// What libjpeg makes of an image: its pixels and its COM markers, in file order.
struct TDecoded {
  // Ok stays false when libjpeg reported an error, and Pixels and Comments are then empty.
  bool Ok = false;
  std::vector<unsigned char> Pixels;
  std::vector<std::string> Comments;
};

// Manager is the first member because libjpeg hands back only the jpeg_error_mgr pointer, and
// ExitByJump casts that pointer to the whole struct to reach Jump.
struct TJpegErrorExit {
  jpeg_error_mgr Manager;
  jmp_buf Jump;
};

// Replaces libjpeg's default error_exit, which would end the process, with a jump back to the
// setjmp in Decode.
void ExitByJump(j_common_ptr info) {
  longjmp(reinterpret_cast<TJpegErrorExit*>(info->err)->Jump, 1);
}

// Any libjpeg error during header reading or decoding lands in the setjmp branch, which destroys
// the decompressor and returns a TDecoded with Ok false.
TDecoded Decode(const std::string& jpeg) {
  TDecoded out;
  jpeg_decompress_struct info;
  TJpegErrorExit error;
  info.err = jpeg_std_error(&error.Manager);
  error.Manager.error_exit = ExitByJump;
  // Silences libjpeg's warning and error text, so the malformed cases print nothing.
  error.Manager.output_message = [](j_common_ptr) {};
  if (setjmp(error.Jump)) {
    jpeg_destroy_decompress(&info);
    return TDecoded();
  }
  jpeg_create_decompress(&info);
  // Keeps COM markers of up to 0xFFFF bytes each, more than one segment can carry, so no saved
  // comment is cut short.
  jpeg_save_markers(&info, JPEG_COM, 0xFFFF);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
  jpeg_read_header(&info, TRUE);
  jpeg_start_decompress(&info);
  // Bytes per output row, widened to size_t before the multiply. For the 16 x 16 RGB images from
  // Encode this is 48, so Pixels holds 768 bytes.
  const size_t row = size_t{info.output_width} * info.output_components;
  out.Pixels.resize(row * info.output_height);
  while (info.output_scanline < info.output_height) {
    // Each call decodes one scanline straight into its row of Pixels.
    JSAMPROW line = out.Pixels.data() + row * info.output_scanline;
    jpeg_read_scanlines(&info, &line, 1);
  }
  // Every scan has been read by now, so comments between scans are in the list too.
  for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next) {
    // Payloads are copied by length, so zero bytes inside a comment survive.
    out.Comments.emplace_back(reinterpret_cast<const char*>(m->data), m->data_length);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  out.Ok = true;
  return out;
}

struct TMaker {
  bool Progressive = false;
  // Zero leaves restart markers out; 1 puts a restart marker after every MCU row.
  unsigned RestartRows = 0;
  std::vector<std::pair<int, std::string>> Markers;  // written after the JFIF header
};

// A 16 x 16 colour image with a gradient, so the scans carry real data.
std::string Encode(const TMaker& how) {
  // Keeps libjpeg's default error manager, so an encoder error ends the process instead of
  // returning.
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // libjpeg allocates buffer and sets size as it writes. The bytes are copied out before the
  // buffer is freed.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = 16;
  info.image_height = 16;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 90, TRUE);
  // Simple progression splits the image into several scans, which WithCommentBetweenScans needs in
  // order to find a second SOS.
  if (how.Progressive) jpeg_simple_progression(&info);
  info.restart_in_rows = static_cast<int>(how.RestartRows);
  // jpeg_start_compress writes SOI and the JFIF APP0 segment. Markers written after it and before
  // the first scanline therefore follow APP0, which is why every expected header list starts with
  // 0xE0.
  jpeg_start_compress(&info, TRUE);
  for (const auto& m : how.Markers) {
    jpeg_write_marker(&info, m.first, reinterpret_cast<const JOCTET*>(m.second.data()),
                      static_cast<unsigned>(m.second.size()));
  }
  unsigned char row[16 * 3];
  while (info.next_scanline < info.image_height) {
    for (unsigned x = 0; x < 16; ++x) {
      // For example, the pixel at x 3 on row 2 is (48, 32, 40).
      row[x * 3] = static_cast<unsigned char>(x * 16);
      row[x * 3 + 1] = static_cast<unsigned char>(info.next_scanline * 16);
      row[x * 3 + 2] = static_cast<unsigned char>((x + info.next_scanline) * 8);
    }
    JSAMPROW line = row;
    jpeg_write_scanlines(&info, &line, 1);
  }
  jpeg_finish_compress(&info);
  std::string jpeg(reinterpret_cast<const char*>(buffer), size);
  free(buffer);
  jpeg_destroy_compress(&info);
  return jpeg;
}

// The marker codes of the segments before the first scan, as the file holds them.
std::vector<int> HeaderMarkers(const std::string& jpeg) {
  std::vector<int> codes;
  size_t pos = 2;
  while (pos + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[pos]) == 0xFF) {
    const int code = static_cast<unsigned char>(jpeg[pos + 1]);
    codes.push_back(code);
    if (code == 0xDA) break;
    pos += 2 + ((static_cast<unsigned char>(jpeg[pos + 2]) << 8) | static_cast<unsigned char>(jpeg[pos + 3]));
  }
  return codes;
}

// The length field counts its own two bytes, so Segment(0xFE, "c") gives FF FE 00 03 'c'.
std::string Segment(int code, const std::string& payload) {
  const size_t length = payload.size() + 2;
  return std::string{'\xFF', static_cast<char>(code), static_cast<char>(length >> 8),
                     static_cast<char>(length & 0xFF)} + payload;
}

// Puts a COM segment in front of the second scan of a progressive image.
std::string WithCommentBetweenScans(const std::string& jpeg, const std::string& comment) {
  // Within scan data, a 0xFF byte is followed by a stuffed zero or a restart code, so no match can
  // start there.
  const std::string sos("\xFF\xDA", 2);
  const size_t first = jpeg.find(sos);
  const size_t second = jpeg.find(sos, first + 2);
  // A baseline image has one scan and yields an empty string here.
  if (second == std::string::npos) return std::string();
  return jpeg.substr(0, second) + Segment(0xFE, comment) + jpeg.substr(second);
}

// Each case encodes an image and records libjpeg's pixels and joined comments. It then replaces
// the comment and checks the pixels, the segment split, the header order, the read-back and that a
// second identical write gives the same bytes.
TEST(JpegComment, ReplacesEveryOldCommentAndKeepsTheImage) {
  const std::string exif = std::string("Exif\0\0", 6) + "MM-fake-tiff";
  const std::string longText(200000, 'x');
  const struct {
    const char* name;
    TMaker how;
    std::string comment;
    std::vector<int> header;  // up to the first non-APPn segment after the comment
  } cases[] = {
      {"baseline, no old comment", {}, "hello", {0xE0, 0xFE, 0xDB}},
      {"APP1 kept first, two old comments dropped",
       {false, 0, {{JPEG_APP0 + 1, exif}, {JPEG_COM, "old one"}, {JPEG_COM, "old two"}}},
       "new", {0xE0, 0xE1, 0xFE, 0xDB}},
      {"an APPn behind an old comment still comes first",
       {false, 0, {{JPEG_COM, "old"}, {JPEG_APP0 + 2, "icc"}}}, "c", {0xE0, 0xE2, 0xFE, 0xDB}},
      {"restart markers in the scan data", {false, 1, {{JPEG_COM, "old"}}}, "rst", {0xE0, 0xFE, 0xDB}},
      {"progressive", {true, 0, {}}, "prog", {0xE0, 0xFE, 0xDB}},
      {"one full segment", {}, std::string(kMaxComSegmentBytes, 'a'), {0xE0, 0xFE, 0xDB}},
      {"one byte over: two segments", {}, std::string(kMaxComSegmentBytes + 1, 'b'),
       {0xE0, 0xFE, 0xFE, 0xDB}},
      {"four segments", {}, longText, {0xE0, 0xFE, 0xFE, 0xFE, 0xFE, 0xDB}},
      {"empty comment writes none", {false, 0, {{JPEG_COM, "old"}}}, "", {0xE0, 0xDB}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string original = Encode(c.how);
    // The progressive case also gets a comment between scans, so dropping old comments is checked
    // beyond the header too.
    if (c.how.Progressive) original = WithCommentBetweenScans(original, "between scans");
    const TDecoded before = Decode(original);
    ASSERT_TRUE(before.Ok);
    std::string oldComment, libjpegComment;
    // libjpeg reports each COM segment separately. JpegCommentOf is expected to return them joined
    // with no separator.
    for (const std::string& part : before.Comments) libjpegComment += part;
    ASSERT_EQ(JpegCommentOf(original, oldComment), TJpegResult::Ok);
    EXPECT_EQ(oldComment, libjpegComment);

    std::string replaced;
    ASSERT_EQ(JpegWithComment(original, c.comment, replaced), TJpegResult::Ok);
    const TDecoded after = Decode(replaced);
    ASSERT_TRUE(after.Ok);
    EXPECT_EQ(after.Pixels, before.Pixels);
    std::string joined;
    for (const std::string& part : after.Comments) {
      // A comment of kMaxComSegmentBytes + 1 bytes must therefore become two segments.
      EXPECT_LE(part.size(), kMaxComSegmentBytes);
      joined += part;
    }
    EXPECT_EQ(joined, c.comment);
    std::vector<int> header = HeaderMarkers(replaced);
    // Only the first c.header.size() markers are compared, so the segments after the first DQT are
    // not pinned down.
    header.resize(std::min(header.size(), c.header.size()));
    EXPECT_EQ(header, c.header);

    // Starting from "stale" shows that the result replaces the output rather than appending to it.
    std::string readBack = "stale";
    ASSERT_EQ(JpegCommentOf(replaced, readBack), TJpegResult::Ok);
    EXPECT_EQ(readBack, c.comment);
    // Writing the same comment again changes nothing.
    std::string again;
    ASSERT_EQ(JpegWithComment(replaced, c.comment, again), TJpegResult::Ok);
    EXPECT_EQ(again, replaced);
  }
}

TEST(JpegComment, ReadsEveryCommentJoinedAndKeepsTheTail) {
  std::string jpeg = Encode({false, 0, {{JPEG_COM, "one,"}, {JPEG_APP0 + 1, "x"}, {JPEG_COM, "two"}}});
  std::string comment;
  ASSERT_EQ(JpegCommentOf(jpeg, comment), TJpegResult::Ok);
  EXPECT_EQ(comment, "one,two");

  // Bytes after EOI (a second image some cameras append) travel unchanged and are not read;
  // fill bytes before a marker are accepted.
  const std::string tail = "\xFF\xD8\xFF\xFE\x00\x05tail";
  const size_t dqt = jpeg.find("\xFF\xDB");
  // Two 0xFF fill bytes go before the DQT marker; a marker may be preceded by any number of them.
  jpeg.insert(dqt, "\xFF\xFF");
  // The tail starts with SOI and a COM segment. Reading it back as "one,two" shows that the reader
  // stops at EOI.
  jpeg += tail;
  ASSERT_EQ(JpegCommentOf(jpeg, comment), TJpegResult::Ok);
  EXPECT_EQ(comment, "one,two");
  std::string replaced;
  ASSERT_EQ(JpegWithComment(jpeg, "new", replaced), TJpegResult::Ok);
  EXPECT_EQ(replaced.substr(replaced.size() - tail.size()), tail);
  EXPECT_TRUE(Decode(replaced).Ok);
}

TEST(JpegComment, RefusesMalformedInput) {
  const std::string soi("\xFF\xD8", 2);
  // The last two bytes of good are EOI. The last case swaps them for a DHT marker that claims 256
  // bytes and has none behind it.
  const std::string good = Encode({});
  const struct {
    const char* name;
    std::string bytes;
    TJpegResult expected;
  } cases[] = {
      {"empty", "", TJpegResult::NotJpeg},
      {"one byte", "\xFF", TJpegResult::NotJpeg},
      {"a GIF", "GIF89a\x01\x00", TJpegResult::NotJpeg},
      {"SOI alone", soi, TJpegResult::Malformed},
      {"SOI then a data byte", soi + "x", TJpegResult::Malformed},
      {"SOI then fill bytes only", soi + "\xFF\xFF", TJpegResult::Malformed},
      {"length below 2", soi + std::string("\xFF\xE0\x00\x01", 4), TJpegResult::Malformed},
      {"length past the end", soi + std::string("\xFF\xE0\x00\x10zz", 6), TJpegResult::Malformed},
      {"length cut in half", soi + std::string("\xFF\xFE\x00", 3), TJpegResult::Malformed},
      {"a second SOI", soi + soi, TJpegResult::Malformed},
      {"a stuffed zero as marker", soi + std::string("\xFF\x00", 2), TJpegResult::Malformed},
      {"EOI before any scan", soi + Segment(0xFE, "c") + "\xFF\xD9", TJpegResult::NoImage},
      {"segment after the scan runs past the end", good.substr(0, good.size() - 2) + "\xFF\xC4\x01\x00",
       TJpegResult::Malformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both outputs start as "stale" so the test can check that every failure clears them.
    std::string comment = "stale", out = "stale";
    EXPECT_EQ(JpegCommentOf(c.bytes, comment), c.expected);
    EXPECT_EQ(comment, "");
    EXPECT_EQ(JpegWithComment(c.bytes, "x", out), c.expected);
    EXPECT_EQ(out, "");
  }
}

TEST(JpegComment, EveryCutOfARealImageIsReadOrRefusedCleanly) {
  // An image cut inside its scan data (a download that ended early) keeps its bytes; a cut in
  // the header is refused. Whatever is accepted takes a new comment and reads it back.
  const std::string jpeg = Encode({true, 0, {{JPEG_COM, "old"}}});
  size_t accepted = 0;
  for (size_t length = 0; length <= jpeg.size(); ++length) {
    const std::string cut = jpeg.substr(0, length);
    std::string comment, replaced;
    const TJpegResult read = JpegCommentOf(cut, comment);
    // Both functions must return the same code for every cut, and the cut length is printed when
    // they differ.
    ASSERT_EQ(JpegWithComment(cut, "fresh", replaced), read) << length;
    if (read != TJpegResult::Ok) continue;
    ++accepted;
    ASSERT_EQ(JpegCommentOf(replaced, comment), TJpegResult::Ok) << length;
    EXPECT_EQ(comment, "fresh") << length;
  }
  EXPECT_GT(accepted, 1u);  // the whole image and the cuts inside its scans
}

TEST(JpegComment, FileIsReplacedWholeOrNotAtAll) {
  const std::string folder = bwtest::MakeTempDir("jpeg");
  const std::string photo = folder + "/1234.jpg";
  bwtest::WriteFile(photo, Encode({false, 0, {{JPEG_COM, "old"}}}));

  // Rewrites the file in place. The old comment must be gone and the image still decodable.
  ASSERT_EQ(WriteJpegComment(photo, "new comment"), TJpegResult::Ok);
  std::string comment;
  ASSERT_EQ(ReadJpegComment(photo, comment), TJpegResult::Ok);
  EXPECT_EQ(comment, "new comment");
  EXPECT_TRUE(Decode(bwtest::ReadFile(photo)).Ok);
  struct stat st {};
  ASSERT_EQ(stat(photo.c_str(), &st), 0);
  // The rewritten file is expected to have mode 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Nothing is left beside it (the temporary was renamed into place).
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);

  // A file that is no JPEG stays exactly as it was; a missing one is a read failure.
  const std::string text = folder + "/notes.jpg";
  bwtest::WriteFile(text, "not an image");
  EXPECT_EQ(WriteJpegComment(text, "x"), TJpegResult::NotJpeg);
  EXPECT_EQ(bwtest::ReadFile(text), "not an image");
  EXPECT_EQ(ReadJpegComment(folder + "/missing.jpg", comment), TJpegResult::ReadFailed);
  EXPECT_EQ(WriteJpegComment(folder + "/missing.jpg", "x"), TJpegResult::ReadFailed);
  // A failed write must not create the file it could not read.
  EXPECT_FALSE(bwtest::PathExists(folder + "/missing.jpg"));
  // A directory counts as a read failure too.
  EXPECT_EQ(ReadJpegComment(folder, comment), TJpegResult::ReadFailed);
}

// A comment splits only into exactly two lines, each ending in CRLF, LF or CR, with the final
// terminator optional. A third line, even an empty one, fails, and on failure both outputs are
// emptied.
TEST(PhotoComment, TwoLinesOrNothing) {
  const struct {
    std::string comment;
    bool ok;
    std::string album, photo;
  } cases[] = {
      {"{\"a\":1}\r\n{\"p\":2}\r\n", true, "{\"a\":1}", "{\"p\":2}"},
      {"A\r\nP", true, "A", "P"},
      {"A\nP\n", true, "A", "P"},
      {"A\rP\r", true, "A", "P"},
      {"A\r\n\r\n", true, "A", ""},  // two lines, the second empty: the caller decides
      {"A\r\n", false, "", ""},
      {"A\r\nP\r\nX", false, "", ""},
      {"A\r\nP\r\n\r\n", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    // Starting from "stale" checks that both outputs are overwritten on success and on failure.
    std::string album = "stale", photo = "stale";
    EXPECT_EQ(SplitPhotoComment(c.comment, album, photo), c.ok) << c.comment;
    EXPECT_EQ(album, c.album) << c.comment;
    EXPECT_EQ(photo, c.photo) << c.comment;
  }
}

TEST(PhotoComment, WrittenAndReadThroughTheFile) {
  const std::string folder = bwtest::MakeTempDir("photo");
  const std::string photo = folder + "/1234.jpg";
  bwtest::WriteFile(photo, Encode({}));
  // Pretty-printed JSON keeps its meaning with blanks for its line breaks; the comment stays two
  // lines, written as UTF-8.
  const std::string album = "{\"id\":\"987\",\r\n \"name\":\"Summer \xC3\xA9t\xC3\xA9\"}";
  const std::string picture = "{\"id\":\"1234\",\n\"name\":\"x\"}";
  // The album line and the photo line are each written followed by CRLF.
  ASSERT_EQ(WritePhotoComment(photo, album, picture), TJpegResult::Ok);
  std::string comment;
  ASSERT_EQ(ReadJpegComment(photo, comment), TJpegResult::Ok);
  EXPECT_EQ(comment,
            "{\"id\":\"987\",   \"name\":\"Summer \xC3\xA9t\xC3\xA9\"}\r\n{\"id\":\"1234\", \"name\":\"x\"}\r\n");
  std::string a, p;
  // ReadPhotoComment reads the file's comment and splits it like SplitPhotoComment.
  ASSERT_TRUE(ReadPhotoComment(photo, a, p));
  EXPECT_EQ(a, "{\"id\":\"987\",   \"name\":\"Summer \xC3\xA9t\xC3\xA9\"}");
  EXPECT_EQ(p, "{\"id\":\"1234\", \"name\":\"x\"}");

  // A comment of another program (one line) does not count.
  ASSERT_EQ(WriteJpegComment(photo, "Made with a camera"), TJpegResult::Ok);
  // A one-line comment fails to split and leaves the outputs empty.
  EXPECT_FALSE(ReadPhotoComment(photo, a, p));
  EXPECT_EQ(a, "");
  EXPECT_FALSE(ReadPhotoComment(folder + "/missing.jpg", a, p));
}

}  // namespace
