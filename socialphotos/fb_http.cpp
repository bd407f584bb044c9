/*
 * Implements the plug-in's URL helpers and its two HTTP exchanges. The URL helpers work on raw
 * bytes with ASCII rules only, and SecureOrLoopback judges an address by its text alone. Both
 * exchanges build a fresh THTTPGet from the given settings and collect the reply in memory.
 * HttpMultipart builds the whole body, stream included, under a new random boundary before
 * anything is sent.
 */
#include "socialphotos/fb_http.h"

#include <chrono>
#include <cstdio>
#include <random>

#include "platform/network_state.h"
#include "support/stream_writer.h"

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Lowers only A-Z, so bytes outside that range, including those of multibyte characters, pass
// unchanged.
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return s;
}

}  // namespace

std::string UrlEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // A blank becomes %20, never '+'. Example: "a b&c" gives "a%20b%26c".
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~' || c == '!' || c == '\'' || c == '(' || c == ')' ||
        c == '*') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string UrlDecode(const std::string& text, bool plusAsBlank) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Example: "50%" or "50%4" stops here and gives "50"; the partial escape and anything after
      // it are dropped.
      if (text.size() - i < 3) break;  // fewer than two characters after it
      const int hi = HexDigit(text[i + 1]);
      const int lo = HexDigit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
      } else {
        // An escape that is not valid, such as "%zz", is copied whole, and the i += 2 below still
        // steps past it.
        out.append(text, i, 3);
      }
      i += 2;
    } else if (c == '+' && plusAsBlank) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// Walks the query one parameter at a time: each step either matches `name=` at the current
// position or jumps past the next '&'. Example: "pid" in "x?xpid=1&pid=2" fails at "xpid=1", jumps
// and returns "2". The value stays percent-encoded and runs to the end of the URL, fragment
// included, when no '&' follows.
std::string UrlQueryValue(const std::string& name, const std::string& url) {
  const size_t q = url.find('?');
  if (q == std::string::npos) return "";
  const std::string key = name + "=";
  size_t at = q + 1;
  while (at <= url.size()) {
    if (url.compare(at, key.size(), key) == 0) {
      const size_t start = at + key.size();
      const size_t end = url.find('&', start);
      return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    const size_t amp = url.find('&', at);
    if (amp == std::string::npos) break;
    at = amp + 1;
  }
  return "";
}

std::string Utf8Of(const WideString& text) { return platform::WideToUtf8(text); }

bool SecureOrLoopback(const std::string& url) {
  const std::string lower = Lower(url);
  if (lower.rfind("https://", 0) == 0) return true;
  if (lower.rfind("http://", 0) != 0) return false;
  std::string host = lower.substr(7);
  host = host.substr(0, host.find_first_of("/?#"));
  if (host.find('@') != std::string::npos) return false;  // no user info games
  // A bracketed literal passes only as exactly ::1; a port after the ']' is ignored.
  if (!host.empty() && host[0] == '[') {
    const size_t close = host.find(']');
    return close != std::string::npos && host.substr(1, close - 1) == "::1";
  }
  host = host.substr(0, host.find(':'));
  if (host == "localhost") return true;
  // Only a dotted IPv4 literal beyond "localhost": another name could resolve anywhere.
  return host.find_first_not_of("0123456789.") == std::string::npos && platform::IsLoopbackHost(host);
}

std::string HttpFailureText(int32_t errorCode, int32_t status) {
  switch (errorCode) {
    case THTTPGet::kErrorConnect:
      return "no connection (the host cannot be reached, refuses, or its certificate fails)";
    case THTTPGet::kErrorSend:
      return "no answer came back";
    case THTTPGet::kErrorOpenRequest:
      return "the address cannot be used";
    case THTTPGet::kErrorSession:
      return "the transfer could not be set up";
    default:
      break;
  }
  return status != 0 ? "HTTP " + std::to_string(status) : std::string("no answer");
}

std::string AddressForLog(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

// One generator per thread, seeded from the steady clock mixed with std::random_device, so request
// threads never share a generator.
std::string MultipartBoundary() {
  static thread_local std::mt19937 random(static_cast<unsigned>(
      std::chrono::steady_clock::now().time_since_epoch().count() ^ std::random_device{}()));
  // The range ends at 0x7FFFFFFE, so "%08X" always fills exactly the eight digits the buffer
  // holds.
  std::uniform_int_distribution<uint32_t> below(0, 2147483646u);
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08X", below(random));
  return std::string(digits) + "_HTTPU_boundary";
}

// Each part is a boundary line, its headers, a blank line and the data ended by CR LF; the closing
// "--<boundary>--" ends the body. Names and values go in as given.
std::string MultipartBody(const std::string& boundary, const TFBParams& params, TStream& file) {
  std::string body;
  for (const TFBParam& p : params) {
    body += "--" + boundary + "\r\n";
    body += "content-disposition: form-data; name=\"" + p.Name + "\"\r\n";
    body += "Content-Type: text/plain; charset=UTF-8\r\n";
    body += "\r\n";
    body += p.Value + "\r\n";
  }
  body += "--" + boundary + "\r\n";
  body += "content-disposition: form-data; name=\"facebook_field\"; filename=\"facebook_file\"\r\n";
  body += "Content-Type: Application/octet-string\r\n";
  body += "\r\n";
  // Rewinds first, so the whole stream is sent even when it was read from before.
  file.SetPosition(0);
  char buffer[65536];
  for (;;) {
    const size_t n = file.Read(buffer, sizeof buffer);
    if (n == 0) break;
    body.append(buffer, n);
  }
  body += "\r\n--" + boundary + "--\r\n";
  return body;
}

THTTPTextResult HttpTextWithProgress(const std::string& url, const std::string& body,
                                     const THTTPSettings* settings,
                                     const THTTPGet::TProgressEvent& progress) {
  THTTPTextResult r;
  TMemoryStreamWriter memory;
  THTTPGet get;
  get.AssignSettings(settings);
  get.SetURL(url);
  get.RequestBody = body;
  get.Output = &memory;
  get.OnProgress = progress;
  r.Ok = get.Execute();
  r.ErrorCode = get.ErrorCode;
  r.StatusCode = get.StatusCode;
  r.Body = memory.DataString();
  return r;
}

THTTPTextResult HttpMultipart(const std::string& url, TStream& file, const TFBParams& params,
                              const THTTPSettings* settings,
                              const THTTPGet::TProgressEvent& progress) {
  // Anything after '?' is dropped; only `params` reach the service, as form parts.
  const std::string address = url.substr(0, url.find('?'));
  const std::string boundary = MultipartBoundary();
  THTTPTextResult r;
  TMemoryStreamWriter memory;
  THTTPGet get;
  get.AssignSettings(settings);
  get.SetURL(address);
  // ContentType holds a whole header line with its CR LF, not only the media type.
  get.ContentType = "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n";
  get.RequestBody = MultipartBody(boundary, params, file);
  get.Output = &memory;
  // The helper measures what it receives, which for an upload is only the short answer: the
  // progress of an upload is the body's, reported as it starts and once it has gone (a cancel
  // asked for at the start stops it before anything is sent).
  const int64_t size = static_cast<int64_t>(get.RequestBody.size());
  if (progress) progress(get, 0, size);
  r.Ok = get.Execute();
  // The final report comes only on success and without a cancel, so a failed upload never shows as
  // complete.
  if (progress && r.Ok && !get.Cancelled()) progress(get, size, size);
  r.ErrorCode = get.ErrorCode;
  r.StatusCode = get.StatusCode;
  r.Body = memory.DataString();
  return r;
}
