// Fixed byte-level examples of what the service reads and writes, written out by hand so that
// a mistake shared with the client's code cannot hide behind a round trip.

#include <gtest/gtest.h>

#include "service/listing.h"
#include "service/mtom.h"
#include "service/server_path.h"
#include "service/service_api.h"
#include "service/text_util.h"

namespace svc {
namespace {

// Each folder record becomes one line of id, attribute, stamp, parent id and name, as traced from
// the expected text below; the full path is never written. Each file record becomes size, hash,
// attribute, the two stamps, the formatted epoch, folder id and name; its full path and last field
// are never written.
TEST(ServiceWire, ListingTextIsExact) {
  // In brace order a folder is id, parent id, full path, name, attribute and stamp; the root has
  // parent 0 and a name equal to its path.
  std::vector<TFolderRec> folders = {
      {1, 0, "DOCS[%MYDOCUMENTS%]:", "DOCS[%MYDOCUMENTS%]:", "D", "20240131 9:05:07"},
      {2, 1, "DOCS[%MYDOCUMENTS%]:\\Reports", "Reports", "A", "20240201 17:00:00"},
  };
  // In brace order a file is folder id, name, full path, size, hash, attribute, two stamps, epoch
  // seconds and one more string.
  std::vector<TFileRec> files = {
      {2, "q1.doc", "DOCS[%MYDOCUMENTS%]:\\Reports\\q1.doc", 5000000,
       "0123456789ABCDEF0123456789ABCDEF", "A", "20240101 0:00:00", "20240102 23:59:59",
       1706745600 /* 2024-02-01 00:00:00 UTC */, "00000000000000000000"},
  };
  // The epoch 1706745600 comes out as "20240201 0:00:00", in the same form as the stamp fields,
  // and every line and section ends in CR LF.
  EXPECT_EQ(BuildListing(folders, files),
            "[FOLDERS]\r\n"
            "1\tD\t20240131 9:05:07\t0\tDOCS[%MYDOCUMENTS%]:\r\n"
            "2\tA\t20240201 17:00:00\t1\tReports\r\n"
            "\r\n"
            "[FILES]\r\n"
            "5000000\t0123456789ABCDEF0123456789ABCDEF\tA\t20240101 0:00:00\t20240102 23:59:59\t"
            "20240201 0:00:00\t2\tq1.doc\r\n"
            "\r\n"
            "[END]\r\n");
  // With no records the three section headers are still written, and each of the first two is
  // followed by a blank line.
  EXPECT_EQ(BuildListing({}, {}), "[FOLDERS]\r\n\r\n[FILES]\r\n\r\n[END]\r\n");
}

// The tree is root 1, with "a" (2) and "ab" (4) under it and "b" (3) under "a"; there is one file
// in each of folders 1, 3 and 4.
TEST(ServiceWire, ListingUnderARootKeepsAncestorsButOnlyFilesBelow) {
  std::vector<TFolderRec> folders = {{1, 0, "L[R]:", "L[R]:", "", "20240101 0:00:00"},
                                     {2, 1, "L[R]:\\a", "a", "", "20240101 0:00:00"},
                                     {3, 2, "L[R]:\\a\\b", "b", "", "20240101 0:00:00"},
                                     {4, 1, "L[R]:\\ab", "ab", "", "20240101 0:00:00"}};
  std::vector<TFileRec> files = {{1, "top", "L[R]:\\top", 1, "X", "", "", "", 0, ""},
                                 {3, "deep", "L[R]:\\a\\b\\deep", 2, "Y", "", "", "", 0, ""},
                                 {4, "other", "L[R]:\\ab\\other", 3, "Z", "", "", "", 0, ""}};
  // Listing under "L[R]:\a" should keep folders 1, 2 and 3, and among the files only "deep", which
  // sits in folder 3 below the root.
  const std::string listing = BuildListing(folders, files, "L[R]:\\a");
  // The root folder stays as an ancestor; its empty attribute leaves two tabs side by side.
  EXPECT_NE(listing.find("1\t\t20240101 0:00:00\t0\tL[R]:\r\n"), std::string::npos);
  EXPECT_NE(listing.find("\tb\r\n"), std::string::npos);
  EXPECT_EQ(listing.find("\tab\r\n"), std::string::npos);  // a sibling that only shares a prefix
  EXPECT_NE(listing.find("\tdeep\r\n"), std::string::npos);
  // A file in a kept ancestor folder is still left out, because only files at or below the root
  // are listed.
  EXPECT_EQ(listing.find("\ttop\r\n"), std::string::npos);
  EXPECT_EQ(listing.find("\tother\r\n"), std::string::npos);
}

// A chunk message exactly as the client writes it, with the chunk's bytes holding CR LF and
// "--" so that only the closing delimiter may end the data.
std::string ClientMessage(const std::string& boundary, const std::string& data) {
  // The message opens with CR LF before the first delimiter; the data part ends with CR LF, then
  // the closing "--boundary--" and one more blank line.
  return "\r\n--" + boundary + "\r\n" +
         "Content-ID: <http://brimstow.invalid/upload/0>\r\n"
         "Content-Transfer-Encoding: 8bit\r\n"
         "Content-Type: application/xop+xml;charset=utf-8;type=\"application/soap+xml\"\r\n"
         "\r\n"
         "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:a=\"http://www.w3.org/2005/08/addressing\">\r\n"
         "<s:Header>\r\n"
         "<a:Action "
         "s:mustUnderstand=\"1\">http://brimstow.invalid/backup/Iupl/UploadFile</a:Action>\r\n"
         "<h:CU xmlns:h=\"http://brimstow.invalid/backup/\">PACKED-params_1@</h:CU>\r\n"
         "<h:Token xmlns:h=\"http://brimstow.invalid/backup/\">tok123</h:Token>\r\n"
         "<a:MessageID>urn:" +
         boundary +
         "</a:MessageID>\r\n"
         "<a:ReplyTo>\r\n"
         "<a:Address>http://www.w3.org/2005/08/addressing/anonymous</a:Address>\r\n"
         "</a:ReplyTo>\r\n"
         "<a:To s:mustUnderstand=\"1\">http://127.0.0.1:8410/api/upl_d.svc</a:To>\r\n"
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
         "--" +
         boundary +
         "\r\n"
         "Content-ID: <http://brimstow.invalid/upload/1/634221475308161570>\r\n"
         "Content-Transfer-Encoding: binary\r\n"
         "Content-Type: application/octet-stream\r\n"
         "\r\n" +
         data + "\r\n--" + boundary + "--\r\n\r\n";
}

TEST(ServiceWire, ReadsTheClientsChunkMessage) {
  // The boundary itself contains a colon, so the parser must take it from the quoted parameter
  // whole.
  const std::string boundary = "uuid:0F1E2D3C-4B5A-4697-8877-665544332211";
  const std::string contentType =
      "multipart/related; type=\"application/xop+xml\";start=\"<http://brimstow.invalid/upload/0>"
      "\";boundary=\"" +
      boundary + "\";start-info=\"application/soap+xml\"";
  // The boundary has to be picked out from among the type, start and start-info parameters, with
  // its quotes removed.
  ASSERT_EQ(MultipartBoundary(contentType), boundary);
  // The four-character constructor keeps the embedded NUL, which a plain C string would cut off;
  // the data also holds "\r\n--" followed by the boundary, which is not the closing delimiter.
  const std::string data = std::string("a\r\n--") + boundary + std::string("\0\r\nz", 4);
  const std::string body = ClientMessage(boundary, data);
  const auto message = ParseUploadMessage(body, boundary);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->Packed, "PACKED-params_1@");
  EXPECT_EQ(message->Token, "tok123");
  EXPECT_EQ(std::string(message->Data), data);

  // An empty chunk.
  const auto empty = ParseUploadMessage(ClientMessage(boundary, ""), boundary);
  // Here the data part is empty, so its blank header line is directly followed by
  // "\r\n--uuid:...--", and parsing must still succeed.
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->Data.size(), 0u);
}

TEST(ServiceWire, RefusesBrokenChunkMessages) {
  const std::string b = "uuid:1";
  const std::string good = ClientMessage(b, "data");
  // The cut falls just before "--uuid:1--", so the data is followed only by CR LF and the message
  // never closes.
  const std::string noClosing = good.substr(0, good.rfind("--" + b + "--"));
  std::string noToken = good;
  // Replacing "<h:To" with "<h:Tok" turns the opening tag into "<h:Tokken", so no Token element
  // remains to be found.
  noToken.replace(noToken.find("<h:Token"), 5, "<h:Tok");
  // In order: an empty body, an empty boundary, a boundary that does not match, no closing
  // delimiter, a body cut at 300 bytes, no token, and bytes after the end.
  const std::vector<std::pair<std::string, std::string>> cases = {{"", b},
                                                                  {good, ""},
                                                                  {good, "uuid:2"},
                                                                  {noClosing, b},
                                                                  {good.substr(0, 300), b},
                                                                  {noToken, b},
                                                                  {good + "trailing", b}};
  for (const auto& [body, boundary] : cases) {
    EXPECT_FALSE(ParseUploadMessage(body, boundary)) << body.substr(0, 60);
  }
  // With no boundary parameter the result is the empty string.
  EXPECT_EQ(MultipartBoundary("multipart/related; type=x"), "");
  // An unquoted boundary value ends at the next semicolon.
  EXPECT_EQ(MultipartBoundary("multipart/related;boundary=plain-one;type=x"), "plain-one");
}

TEST(ServiceWire, EveryCutOfAMessageIsRefusedWithoutHarm) {
  const std::string b = "uuid:cut";
  const std::string good = ClientMessage(b, "0123456789");
  ASSERT_TRUE(ParseUploadMessage(good, b));
  // The closing delimiter ends with "--" CR LF CR LF: a cut inside the last four bytes still
  // holds the whole message.
  for (size_t length = 0; length + 4 < good.size(); ++length) {
    // The cut is passed as a string_view prefix of the message, so every prefix is checked without
    // building a copy.
    EXPECT_FALSE(ParseUploadMessage(std::string_view(good).substr(0, length), b)) << length;
  }
}

TEST(ServiceWire, UploadAnswerIsExact) {
  // The fields are status, token and upload id; the empty fourth field adds nothing to the
  // envelope.
  const TMultipartBody answer = BuildUploadAnswer({"CONTINUE", "tok", "ab12", ""},
                                                  "uuid:11111111-2222-4333-8444-555555555555");
  // The start id and the boundary are quoted inside the content type, and they match the
  // Content-ID and the delimiters in the body.
  EXPECT_EQ(answer.ContentType,
            "multipart/related; type=\"application/xop+xml\";start=\"<http://brimstow.invalid/upl/"
            "answer/0>\";boundary=\"uuid:11111111-2222-4333-8444-555555555555\";start-info=\""
            "application/soap+xml\"");
  // Unlike the client's message, the envelope is a single line, and the closing delimiter is
  // followed by only one CR LF.
  EXPECT_EQ(answer.Body,
            "\r\n--uuid:11111111-2222-4333-8444-555555555555\r\n"
            "Content-ID: <http://brimstow.invalid/upl/answer/0>\r\n"
            "Content-Transfer-Encoding: 8bit\r\n"
            "Content-Type: application/xop+xml;charset=utf-8;type=\"application/soap+xml\"\r\n"
            "\r\n"
            "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
            "xmlns:a=\"http://www.w3.org/2005/08/addressing\"><s:Header><a:Action "
            "s:mustUnderstand=\"1\">http://brimstow.invalid/backup/Iupl/UploadFileResponse"
            "</a:Action></s:Header><s:Body><UploadFileResponse "
            "xmlns=\"http://brimstow.invalid/backup/\"><UploadFileResult><Status>CONTINUE</Status>"
            "<Token>tok</Token><UploadId>ab12</UploadId></UploadFileResult></UploadFileResponse>"
            "</s:Body></s:Envelope>\r\n"
            "--uuid:11111111-2222-4333-8444-555555555555--\r\n");
}

TEST(ServiceWire, AnswerXmlIsExact) {
  // The attributes keep the order they were given in, and &, " and < in their values are escaped.
  EXPECT_EQ(AnswerXml("AuthResult", {{"Status", "OK"}, {"Token", "a&b\"<"}}),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
            "<AuthResult Status=\"OK\" Token=\"a&amp;b&quot;&lt;\"/>\r\n");
  // When inner content is given, the element is written open with that content and a closing tag,
  // not self-closed.
  EXPECT_EQ(AnswerXml("BackupSetResult", {{"Status", "Multiple"}}, "<SetList></SetList>"),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
            "<BackupSetResult Status=\"Multiple\"><SetList></SetList></BackupSetResult>\r\n");
}

TEST(ServiceWire, HtmlEntityDecodeUndoesTheClientsEncoding) {
  // Named and numeric entities both decode to UTF-8: &eacute; gives C3 A9, &#8364; gives three
  // bytes and &#128512; gives four.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"&quot;&amp;&lt;&gt;", "\"&<>"},
      {"caf&eacute;", "caf\xC3\xA9"},
      {"&nbsp;&yuml;", "\xC2\xA0\xC3\xBF"},
      {"&#8364;", "\xE2\x82\xAC"},
      {"&#128512;", "\xF0\x9F\x98\x80"},
      {"\x85", "\xC2\x85"},  // a C1 control the client sent as its own byte
      {"a&b", "a&b"},        // a lone ampersand stays
      {"&unknown;", "&unknown;"},
  };
  for (const auto& [in, out] : cases) {
    const auto decoded = HtmlEntityDecode(in);
    ASSERT_TRUE(decoded) << in;
    EXPECT_EQ(*decoded, out) << in;
  }
  // Refused: 55296 (0xD800, a surrogate), 0, and 1114112 (0x110000, just past the Unicode range);
  // a raw NUL byte is refused as well.
  const std::vector<std::string> bad = {"&#55296;", "&#0;", "&#1114112;", std::string("a\0b", 3)};
  for (const std::string& text : bad) {
    EXPECT_FALSE(HtmlEntityDecode(text)) << text;
  }
}

TEST(ServiceWire, ServerPathsSplitAtTheRoot) {
  struct Case {
    const char* in;
    const char* normal;  // nullptr: refused
    const char* parent;
    const char* name;
  };
  // A root, with or without a trailing backslash, normalizes to itself, with an empty parent and
  // its own text as its name.
  const Case cases[] = {
      {"DOCS[%MYDOCUMENTS%]:", "DOCS[%MYDOCUMENTS%]:", "", "DOCS[%MYDOCUMENTS%]:"},
      {"DOCS[%MYDOCUMENTS%]:\\", "DOCS[%MYDOCUMENTS%]:", "", "DOCS[%MYDOCUMENTS%]:"},
      {"DOCS[%MYDOCUMENTS%]:\\a", "DOCS[%MYDOCUMENTS%]:\\a", "DOCS[%MYDOCUMENTS%]:", "a"},
      {"CUSTOM[data]:\\x\\y.txt", "CUSTOM[data]:\\x\\y.txt", "CUSTOM[data]:\\x", "y.txt"},
      {"CUSTOM[data]:\\x\\\\y", nullptr, "", ""},
      {"CUSTOM[data]:\\x\\", nullptr, "", ""},
      {"CUSTOM[data]:\\a\tb", nullptr, "", ""},
      {"", nullptr, "", ""},
      {"CUSTOM[data]:\\\xFF", nullptr, "", ""},
  };
  // Refused paths are checked only for refusal, so their parent and name columns are never
  // compared.
  for (const Case& c : cases) {
    const auto normal = NormalPath(c.in);
    if (!c.normal) {
      EXPECT_FALSE(normal) << c.in;
      continue;
    }
    ASSERT_TRUE(normal) << c.in;
    EXPECT_EQ(*normal, c.normal);
    EXPECT_EQ(ParentPath(*normal), c.parent);
    EXPECT_EQ(LastName(*normal), c.name);
  }
}

// The hour is written without a leading zero, while the minutes and seconds keep two digits.
TEST(ServiceWire, UtcStampsHaveNoLeadingZeroInTheHour) {
  EXPECT_EQ(FormatUtcEpoch(0), "19700101 0:00:00");
  // Adding 13 h 5 min 9 s to midnight of 2024-02-01 UTC should give "20240201 13:05:09".
  EXPECT_EQ(FormatUtcEpoch(1706745600 + 13 * 3600 + 5 * 60 + 9), "20240201 13:05:09");
}

}  // namespace
}  // namespace svc
