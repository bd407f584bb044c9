/*
 * Tests the URL and request helpers of the photo service client: percent encoding and decoding,
 * reading one query value, the rule for where an access token may be sent, and the multipart body
 * with its boundary. Each table case reports its own input when it fails.
 */
#include "socialphotos/fb_http.h"

#include <gtest/gtest.h>

#include <string>

#include "support/stream_writer.h"

namespace {

// Letters, digits and -_.~!'()* pass through unchanged, and every other byte becomes % followed by
// two upper-case hex digits, zero and high bytes included.
TEST(FbUrl, EncodeDecodeAndQueryValues) {
  const struct {
    std::string in, out;
  } encoded[] = {
      {"a b&c", "a%20b%26c"},
      {"AZaz09-_.~!'()*", "AZaz09-_.~!'()*"},
      {"id,name/x?y=z", "id%2Cname%2Fx%3Fy%3Dz"},
      {"\xC3\xA9%+", "%C3%A9%25%2B"},
      {std::string("\0\xFF", 2), "%00%FF"},
  };
  for (const auto& c : encoded) EXPECT_EQ(UrlEncode(c.in), c.out) << c.in;

  // The flag decides whether '+' becomes a space. A '%' without two hex digits after it stays
  // literal, unless the text ends first, which cuts the output at the '%'.
  const struct {
    std::string in;
    bool plus;
    std::string out;
  } decoded[] = {
      {"a%20b%2c%2C", false, "a b,,"},
      {"a+b", false, "a+b"},
      {"a+b", true, "a b"},
      {"100%zzx", false, "100%zzx"},  // no hexadecimal digits: kept with the two after it
      {"%4g1", false, "%4g1"},
      {"ab%4", false, "ab"},  // fewer than two characters after '%': the output ends there
      {"ab%", false, "ab"},
      {"%41%", false, "A"},
      {"", true, ""},
  };
  for (const auto& c : decoded) EXPECT_EQ(UrlDecode(c.in, c.plus), c.out) << c.in;

  // The name must match a whole parameter of the query, so "xpid" is not "pid". A fragment is not
  // searched, and the first of two repeated names wins.
  const struct {
    std::string name, url, value;
  } queries[] = {
      {"error_reason", "https://h/p?error_reason=user_denied&error=x", "user_denied"},
      {"error", "https://h/p?error_reason=user_denied&error=x", "x"},
      {"pid", "https://h/photo.php?fbid=1&pid=77&id=5", "77"},
      {"pid", "https://h/photo.php?xpid=1", ""},
      {"pid", "https://h/p#pid=1", ""},  // no query
      {"a", "https://h/p?a=", ""},
      {"a", "https://h/p?b=1&a=2&a=3", "2"},
  };
  for (const auto& c : queries) EXPECT_EQ(UrlQueryValue(c.name, c.url), c.value) << c.url;
}

// Plain http passes only when the whole host is 127.x.x.x, localhost or [::1]. A lookalike host,
// or user info before '@', is refused.
TEST(FbUrl, TokenGoesOnlyOverHttpsOrToLoopback) {
  const struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://graph.example.com/me", true},
      {"HTTPS://graph.example.com/", true},
      {"http://127.0.0.1:8000/graph/", true},
      {"http://127.8.9.10/", true},
      {"http://localhost:99/x", true},
      {"http://[::1]:80/", true},
      {"http://graph.example.com/", false},
      {"http://128.0.0.1/", false},
      {"http://127.0.0.1.evil.com/", false},
      {"http://127.0.0.1@evil.com/", false},
      {"ftp://127.0.0.1/", false},
      {"graph.example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SecureOrLoopback(c.url), c.allowed) << c.url;
}

TEST(FbMultipart, BodyIsFramedByteForByte) {
  TMemoryStream file;
  const std::string jpeg("\xFF\xD8\x00\r\n--x\xFF\xD9", 9);
  file.Write(jpeg.data(), jpeg.size());
  const TFBParams params = {{"message", "Caf\xC3\xA9 & co"}, {"access_token", "T0k"}};
  const std::string expected =
      "--0000ABCD_HTTPU_boundary\r\n"
      "content-disposition: form-data; name=\"message\"\r\n"
      "Content-Type: text/plain; charset=UTF-8\r\n"
      "\r\n"
      "Caf\xC3\xA9 & co\r\n"
      "--0000ABCD_HTTPU_boundary\r\n"
      "content-disposition: form-data; name=\"access_token\"\r\n"
      "Content-Type: text/plain; charset=UTF-8\r\n"
      "\r\n"
      "T0k\r\n"
      "--0000ABCD_HTTPU_boundary\r\n"
      "content-disposition: form-data; name=\"facebook_field\"; filename=\"facebook_file\"\r\n"
      "Content-Type: Application/octet-string\r\n"
      "\r\n" +
      jpeg +
      "\r\n"
      "--0000ABCD_HTTPU_boundary--\r\n";
  // The second call finds the stream already read to its end, so it matches only if the body is
  // built from the stream's start.
  EXPECT_EQ(MultipartBody("0000ABCD_HTTPU_boundary", params, file), expected);
  // The stream is read from its start whatever its position.
  EXPECT_EQ(MultipartBody("0000ABCD_HTTPU_boundary", params, file), expected);

  // Eight upper-case hex characters plus the fixed 15-character suffix make 23.
  const std::string boundary = MultipartBoundary();
  ASSERT_EQ(boundary.size(), 23u);
  EXPECT_EQ(boundary.find_first_not_of("0123456789ABCDEF"), 8u);
  EXPECT_EQ(boundary.substr(8), "_HTTPU_boundary");
}

}  // namespace
