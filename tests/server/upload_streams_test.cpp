// The assembled message and the file window: reads across piece borders, seeks from every
// origin, clamping, and the byte-exact upload message.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "server/upload_message.h"
#include "server/upload_streams.h"

namespace {

// Leaves the stream positioned at its end on purpose, so Add must rewind it.
std::unique_ptr<TMemoryStream> Mem(const std::string& text) {
  auto s = std::make_unique<TMemoryStream>();
  s->WriteBuffer(text.data(), text.size());
  return s;  // left positioned at its end on purpose: Add must rewind it
}

// Stops at the first short read; when the data ends exactly on a step, one more read returning
// zero ends the loop.
std::string ReadAll(TStream& s, size_t step) {
  std::string out;
  std::string buf(step, '\0');
  for (;;) {
    const size_t got = s.Read(buf.data(), step);
    out.append(buf.data(), got);
    if (got < step) return out;
  }
}

// Step sizes 1 to 7 make reads end inside pieces, on their borders and across the empty piece; 100
// takes everything in one read.
TEST(AssembledStream, ReadsPiecesAsOneWhateverTheReadSize) {
  for (size_t step : {1u, 2u, 3u, 5u, 7u, 100u}) {
    TAssembledStream s;
    s.Add(Mem("abc"));
    s.Add(Mem(""));
    s.Add(Mem("defg"));
    s.Add(Mem("h"));
    EXPECT_EQ(s.Size(), 8);
    EXPECT_EQ(ReadAll(s, step), "abcdefgh") << "step " << step;
    EXPECT_EQ(s.Position(), 8);
    // Read again after a rewind: every piece starts from its beginning again.
    s.SetPosition(0);
    EXPECT_EQ(ReadAll(s, step), "abcdefgh") << "step " << step;
  }
}

// The cases run in order on one stream; each Seek sets the position itself, and each read then
// runs to the end.
TEST(AssembledStream, SeeksFromEveryOriginIntoThePieceThatHoldsTheTarget) {
  TAssembledStream s;
  s.Add(Mem("0123"));
  s.Add(Mem("4567"));
  s.Add(Mem("89"));
  struct Case {
    int64_t offset;
    TSeekOrigin origin;
    int64_t expected;
    std::string rest;
  };
  // Ten bytes in three pieces: -2 from End gives 10 - 2 = 8, and 50 from Beginning is clamped to
  // 10.
  const Case cases[] = {
      {4, TSeekOrigin::Beginning, 4, "456789"},  // exactly on a border
      {3, TSeekOrigin::Beginning, 3, "3456789"},
      {-2, TSeekOrigin::End, 8, "89"},
      {0, TSeekOrigin::End, 10, ""},
      {50, TSeekOrigin::Beginning, 10, ""},      // beyond the end stays at the end
  };
  for (const Case& c : cases) {
    EXPECT_EQ(s.Seek(c.offset, c.origin), c.expected);
    EXPECT_EQ(ReadAll(s, 3), c.rest) << c.offset;
  }
  // From 2, +5 gives 7, then -6 gives 1, which is inside the first piece, so reading yields
  // "123456789".
  s.SetPosition(2);
  EXPECT_EQ(s.Seek(5, TSeekOrigin::Current), 7);
  EXPECT_EQ(s.Seek(-6, TSeekOrigin::Current), 1);
  EXPECT_EQ(ReadAll(s, 4), "123456789");
  EXPECT_THROW(s.Seek(-1, TSeekOrigin::Beginning), EStreamError);
}

// Position 5 is offset 1 inside "bbbb", so the X replaces that piece's second byte and the first
// piece is untouched.
TEST(AssembledStream, WritesGoToTheCurrentPiece) {
  TAssembledStream s;
  s.Add(Mem("aaaa"));
  s.Add(Mem("bbbb"));
  s.SetPosition(5);
  s.WriteBuffer("X", 1);
  s.SetPosition(0);
  EXPECT_EQ(ReadAll(s, 64), "aaaabXbb");
}

// A window of 6 bytes from offset 4 of a 16-byte source covers "456789".
TEST(PartialStream, IsAWindowOntoItsSource) {
  TMemoryStream file;
  const std::string data = "0123456789abcdef";
  file.WriteBuffer(data.data(), data.size());
  TPartialStream part(file, 4, 6);
  EXPECT_EQ(file.Position(), 4);  // creation positions the source
  EXPECT_EQ(part.Size(), 6);
  EXPECT_EQ(ReadAll(part, 4), "456789");
  // A zero-length read with a null buffer returns 0 without touching the buffer.
  EXPECT_EQ(part.Read(nullptr, 0), 0u);

  // Another reader moving the source between reads does not disturb the window.
  part.SetPosition(2);
  // The window keeps its own position: after part is set to 2 and the source to 0, the window
  // still reads from source offset 6.
  file.SetPosition(0);
  EXPECT_EQ(ReadAll(part, 64), "6789");

  // 100 is clamped to the size 6; -1 from End is 5; -2 from Current is 3; a further -4 would be -1
  // and throws.
  EXPECT_EQ(part.Seek(100, TSeekOrigin::Beginning), 6);  // clamped
  EXPECT_EQ(part.Seek(-1, TSeekOrigin::End), 5);
  EXPECT_EQ(part.Seek(-2, TSeekOrigin::Current), 3);
  EXPECT_THROW(part.Seek(-4, TSeekOrigin::Current), EStreamError);

  // Writing does nothing.
  EXPECT_EQ(part.Write("zz", 2), 0u);
  // The failed write left the source's bytes exactly as they were.
  EXPECT_EQ(file.DataString(), data);
}

TEST(PartialStream, WindowAtTheEndOfAShortSourceReadsWhatIsThere) {
  TMemoryStream file;
  file.WriteBuffer("abc", 3);
  // The window asks for 10 bytes from offset 1, but the source holds only 3, so the read gives the
  // 2 that are there; a zero-length window at the end gives nothing.
  TPartialStream part(file, 1, 10);  // the file shrank after the window was planned
  EXPECT_EQ(ReadAll(part, 4), "bc");
  TPartialStream empty(file, 3, 0);
  EXPECT_EQ(ReadAll(empty, 4), "");
}

// The whole message for fixed inputs, written out by hand from the message layout.
TEST(MtomMessage, IsByteForByteTheListedMessage) {
  TMemoryStream file;
  // The contents include a NUL, CR LF and a "--" run to show that the file bytes are copied
  // unchanged into the binary part.
  const std::string data = std::string("\0\x01\r\n--X", 7) + "payload";
  file.WriteBuffer(data.data(), data.size());
  const std::string boundary = "uuid:0F1E2D3C-4B5A-4697-8877-665544332211";
  // The token keeps its entity and its blanks (only the ends of a line are trimmed); the
  // parameters get '&' and '<' escaped.
  TMtomMessage m = BuildMtomMessage(std::make_unique<TPartialStream>(file, 2, 12), boundary,
                                    "  tok&amp;en<1>  ", "https://api.example.test:8443/",
                                    "AB-_@&x<y");
  // The headers of the binary part end with a blank line, and the file bytes follow straight after
  // it.
  const std::string expected =
      "\r\n"
      "--uuid:0F1E2D3C-4B5A-4697-8877-665544332211\r\n"
      "Content-ID: <http://brimstow.invalid/upload/0>\r\n"
      "Content-Transfer-Encoding: 8bit\r\n"
      "Content-Type: application/xop+xml;charset=utf-8;type=\"application/soap+xml\"\r\n"
      "\r\n"
      "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
      "xmlns:a=\"http://www.w3.org/2005/08/addressing\">\r\n"
      "<s:Header>\r\n"
      "<a:Action s:mustUnderstand=\"1\">http://brimstow.invalid/backup/Iupl/UploadFile</a:Action>\r\n"
      "<h:CU xmlns:h=\"http://brimstow.invalid/backup/\">AB-_@&amp;x&lt;y</h:CU>\r\n"
      "<h:Token xmlns:h=\"http://brimstow.invalid/backup/\">  tok&amp;en&lt;1&gt;  </h:Token>\r\n"
      "<a:MessageID>urn:uuid:0F1E2D3C-4B5A-4697-8877-665544332211</a:MessageID>\r\n"
      "<a:ReplyTo>\r\n"
      "<a:Address>http://www.w3.org/2005/08/addressing/anonymous</a:Address>\r\n"
      "</a:ReplyTo>\r\n"
      "<a:To s:mustUnderstand=\"1\">https://api.example.test:8443/api/upl_d.svc</a:To>\r\n"
      "</s:Header>\r\n"
      "<s:Body>\r\n"
      "<UplPars xmlns=\"http://brimstow.invalid/backup/\">\r\n"
      "<Data>\r\n"
      "<xop:Include xmlns:xop=\"http://www.w3.org/2004/08/xop/include\" "
      "href=\"cid:http%3A%2F%2Fbrimstow.invalid%2Fupload%2F1%2F634221475308161570\"/>\r\n"
      "</Data>\r\n"
      "</UplPars>\r\n"
      "</s:Body>\r\n"
      "</s:Envelope>\r\n"
      "\r\n"
      "--uuid:0F1E2D3C-4B5A-4697-8877-665544332211\r\n"
      "Content-ID: <http://brimstow.invalid/upload/1/634221475308161570>\r\n"
      "Content-Transfer-Encoding: binary\r\n"
      "Content-Type: application/octet-stream\r\n"
      "\r\n";
  const std::string tail =
      "\r\n"
      "--uuid:0F1E2D3C-4B5A-4697-8877-665544332211--\r\n"
      "\r\n";
  // The window of 12 bytes from offset 2 is data.substr(2, 12), which sits between the header text
  // and the closing boundary.
  EXPECT_EQ(ReadAll(*m.Stream, 1000), expected + data.substr(2, 12) + tail);
  // NonFileBytes counts every byte except the file's, so the full size is that count plus the
  // window's 12.
  EXPECT_EQ(m.NonFileBytes, static_cast<int64_t>(expected.size() + tail.size()));
  EXPECT_EQ(m.Stream->Size(), m.NonFileBytes + 12);

  EXPECT_EQ(UploadContentType(boundary),
            "multipart/related; type=\"application/xop+xml\";"
            "start=\"<http://brimstow.invalid/upload/0>\";"
            "boundary=\"uuid:0F1E2D3C-4B5A-4697-8877-665544332211\";"
            "start-info=\"application/soap+xml\"");
}

TEST(MtomMessage, BoundariesAreFreshUuids) {
  const std::string a = NewMessageBoundary();
  const std::string b = NewMessageBoundary();
  EXPECT_NE(a, b);
  // A boundary is "uuid:" followed by 36 characters; index 13 is the hyphen after the first 8 hex
  // digits, and index 19 is the version digit.
  ASSERT_EQ(a.size(), 5u + 36u);
  EXPECT_EQ(a.substr(0, 5), "uuid:");
  EXPECT_EQ(a.find_first_of("{}"), std::string::npos);
  EXPECT_EQ(a[5 + 8], '-');
  EXPECT_EQ(a[5 + 14], '4');  // a version-4 GUID
}

}  // namespace
