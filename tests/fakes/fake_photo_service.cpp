/*
 * Implements an HTTP fake of a photo-sharing service on a THttpTestServer. Every request goes
 * through TImpl::Handle. Handle splits the target into a base ("graph", "rest", "web" or "files")
 * and a path, and parses parameters from the query, a form or a multipart upload. It injects the
 * configured proxy, server-error and delay failures, and dispatches to Graph, Rest, Login or a
 * file download. Protocol departures are recorded as deviations and fail the test unless that is
 * turned off, and every call is logged with its status. All state sits in TImpl behind one mutex,
 * shared by the server's handler and the test's setup and inspection methods.
 */
#include "tests/fakes/fake_photo_service.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <set>
#include <thread>

namespace bwtest {

namespace {

// These are the names each object kind accepts in a "fields" parameter. Graph first checks a name
// against all three sets, then Fields checks it against the set for the kind actually returned.
const std::set<std::string> kAlbumFields = {"id", "name", "description", "updated_time",
                                            "created_time", "link", "count"};
const std::set<std::string> kPhotoFields = {"id", "name", "source", "updated_time", "created_time",
                                            "tags", "link", "picture", "height", "width"};
const std::set<std::string> kUserFields = {"id", "name"};

// Returning -1 lets Decode leave a '%' that is not followed by two hex digits as it is.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Percent-decodes only: "a%2Cb" becomes "a,b", while "%zz" and '+' are kept literally. The bounds
// test requires both digits to exist, so a trailing "%4" is copied unchanged.
std::string Decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && Hex(s[i + 1]) >= 0 && Hex(s[i + 2]) >= 0) {
      out += static_cast<char>(Hex(s[i + 1]) * 16 + Hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// JSON string with the escapes the real service uses (it writes "\/" for '/').
std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\n': out += "\\n"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// Empty pieces are kept: "a,,b" gives {"a", "", "b"}, and empty text gives one empty string. So
// "fields=" yields an unknown field '' deviation.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (;;) {
    const size_t next = text.find(separator, at);
    parts.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) return parts;
    at = next + 1;
  }
}

// Lower-case digits are rejected, so lower-case escapes such as "%2c" count as deviations.
bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Only unreserved characters, '=', '&' and upper-case %XX escapes.
bool PercentEncoded(const std::string& raw) {
  // Anything else, including '+', ',' and spaces, makes the text fail this check.
  static const std::string plain = "_.~!'()*=&-";
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        plain.find(c) != std::string::npos)
      continue;
    if (c == '%' && i + 2 < raw.size() && IsUpperHex(raw[i + 1]) && IsUpperHex(raw[i + 2])) {
      i += 2;
      continue;
    }
    return false;
  }
  return true;
}

// The boundary of an upload's content type; empty when the type is not exactly
// "multipart/form-data; boundary=" and 8 upper-case hexadecimal digits + "_HTTPU_boundary".
std::string UploadBoundary(const std::string& type) {
  static const std::string head = "multipart/form-data; boundary=";
  static const std::string tail = "_HTTPU_boundary";
  if (type.size() != head.size() + 8 + tail.size() || type.compare(0, head.size(), head) != 0 ||
      type.compare(head.size() + 8, tail.size(), tail) != 0)
    return "";
  for (size_t i = head.size(); i < head.size() + 8; ++i)
    if (!IsUpperHex(type[i])) return "";
  // The returned boundary is everything after "boundary=", that is, the 8 digits plus the tail.
  return type.substr(head.size());
}

// Empty text is not a number.
bool AllDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Each serial adds one second, so objects made later carry later times. The result is formatted as
// UTC with a "+0000" suffix.
std::string Stamp(int serial) {
  const std::time_t t = 1330837560 + serial;  // 2012-03-04 05:06:00 UTC
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S+0000", &tm);
  return buffer;
}

// Encodes an 8x8 RGB gradient into memory with libjpeg. A different quality gives different bytes
// for the same picture, which ChangePhoto relies on.
std::string MakeJpeg(int quality = 75) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = 8;
  cinfo.image_height = 8;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  unsigned char row[8 * 3];
  while (cinfo.next_scanline < cinfo.image_height) {
    for (int x = 0; x < 8; ++x) {
      row[x * 3] = static_cast<unsigned char>(x * 32);
      row[x * 3 + 1] = static_cast<unsigned char>(cinfo.next_scanline * 32);
      row[x * 3 + 2] = 128;
    }
    JSAMPROW rows[1] = {row};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::string jpeg(reinterpret_cast<const char*>(buffer), size);
  jpeg_destroy_compress(&cinfo);
  // jpeg_mem_dest allocated the buffer, and it is copied into the string before being freed.
  free(buffer);
  return jpeg;
}

// All JSON answers use this content type with the given status.
THttpTestResponse Json(int status, const std::string& body) {
  THttpTestResponse r;
  r.Status = status;
  r.Headers = {{"Content-Type", "text/javascript; charset=UTF-8"}};
  r.Body = body;
  return r;
}

// Graph errors are status 400 with an error object holding message and type.
THttpTestResponse GraphError(const std::string& type, const std::string& message) {
  return Json(400, "{\"error\":{\"message\":" + Quote(message) + ",\"type\":" + Quote(type) + "}}");
}

}  // namespace

// Holds the whole fake's state. Lock guards every member; Handle runs on the server's thread, and
// the public methods run on the test's.
struct TFakePhotoService::TImpl {
  mutable std::mutex Lock;
  THttpTestServer Server;
  int Serial = 0;  // ids and times
  std::vector<TFakeAlbum> AlbumList;
  std::vector<TFakePhoto> PhotoList;
  // Deleting only adds an id here. Albums and photos stay in their lists, and lookups, listings
  // and file downloads skip the ids found here.
  std::set<std::string> Deleted;
  std::string Token;
  // Expired tokens. Token may still hold one of them until the next login issues a new one.
  std::set<std::string> DeadTokens;
  int Logins = 0;
  // When positive, this is sent as expires_in with the next login's token.
  int Lifetime = 0;
  // RejectAll makes every token invalid. RefuseAlbums fails every album creation.
  bool DenyLogin = false, RejectAll = false, RefuseAlbums = false, FailOnDeviation = true;
  std::string RefusedAlbumName;
  // Fail500 and Proxy407 count how many coming graph or rest requests get that failure. A PageSize
  // of 0 means listings are not cut into pages.
  int Fail500 = 0, Proxy407 = 0, PageSize = 0;
  std::string DyingToken;   // the token that ends after DyingCallsLeft more calls
  int DyingCallsLeft = 0;
  std::chrono::milliseconds Delay{0};
  // The body answered to a successful tag call.
  std::string RestReply = "true";
  std::string LastTags;
  bool UploadOk = false;  // the multipart framing of the request being handled was right
  std::vector<TFakeCall> CallList;
  std::vector<std::string> DeviationList;

  // Every link and paging URL is built from the server's own URL, so clients following them come
  // back to this fake.
  std::string Root() const { return Server.Url(""); }

  // The deviation is always recorded. ADD_FAILURE is non-fatal, so the handler still goes on to
  // answer the request.
  void Deviation(const std::string& what) {
    DeviationList.push_back(what);
    if (FailOnDeviation) ADD_FAILURE() << "photo service fake: " << what;
  }

  // The pre-increment makes the first id "200001". Stamp shares the same counter, so times follow
  // creation order.
  std::string NextId() { return std::to_string(200000 + ++Serial); }

  bool TokenValid(const std::string& token) const {
    // An empty token is never valid, even before any login when Token is empty.
    return !RejectAll && !token.empty() && token == Token && !DeadTokens.count(token);
  }

  // A call answered with a valid token: counts towards the token's end when one is set.
  void TokenServed(const std::string& token) {
    // Example: ExpireTokenAfter(2) sets the count to 2, and the first served call takes it to 1.
    // The second call takes it to 0 and kills the token, so a third call with it is rejected.
    if (DyingToken.empty() || token != DyingToken) return;
    if (--DyingCallsLeft <= 0) {
      DeadTokens.insert(DyingToken);
      DyingToken.clear();
    }
  }

  // Query or form text: only unreserved characters and upper-case %XX escapes.
  std::map<std::string, std::string> Params(const std::string& raw, const std::string& where) {
    // If a name repeats, the first value wins: "a=1&a=2" gives a=1. Items without '=' are dropped.
    // Every access_token occurrence is counted, so a duplicated token is reported.
    std::map<std::string, std::string> params;
    if (raw.empty()) return params;
    if (!PercentEncoded(raw)) Deviation(where + ": parameters not percent-encoded: " + raw);
    int tokens = 0;
    for (const std::string& item : Split(raw, '&')) {
      const size_t eq = item.find('=');
      if (eq == std::string::npos) {
        Deviation(where + ": parameter without '=': " + item);
        continue;
      }
      const std::string name = Decode(item.substr(0, eq));
      if (name == "access_token") ++tokens;
      if (!params.count(name)) params[name] = Decode(item.substr(eq + 1));
    }
    if (tokens > 1) Deviation(where + ": access_token sent " + std::to_string(tokens) + " times");
    return params;
  }

  // Checks the upload's framing exactly; fills the text parts and the file.
  bool Multipart(const THttpTestRequest& req, TFakeCall& call) {
    // The walk expects each part to begin with "--boundary" and CRLF, with headers ending at a
    // blank line. A text part needs the exact header form with the name between the quotes. Its
    // value runs to the next CRLF plus delimiter. The loop ends only on the file part, so an
    // upload with no file part fails when the boundary check runs past the parts.
    const std::string contentType = req.Header("Content-Type");
    const std::string boundary = UploadBoundary(contentType);
    if (boundary.empty()) {
      Deviation("upload content type: " + contentType);
      return false;
    }
    const std::string dash = "--" + boundary;
    const std::string& body = req.Body;
    size_t at = 0;
    bool file = false;
    while (!file) {
      if (body.compare(at, dash.size() + 2, dash + "\r\n") != 0) {
        Deviation("upload: part does not start with the boundary at byte " + std::to_string(at));
        return false;
      }
      at += dash.size() + 2;
      const size_t headersEnd = body.find("\r\n\r\n", at);
      if (headersEnd == std::string::npos) {
        Deviation("upload: part headers do not end");
        return false;
      }
      const std::string headers = body.substr(at, headersEnd - at);
      at = headersEnd + 4;
      static const std::string textHead = "content-disposition: form-data; name=\"";
      static const std::string textTail = "\"\r\nContent-Type: text/plain; charset=UTF-8";
      std::string name;
      const bool textPart = headers.size() > textHead.size() + textTail.size() &&
                            headers.compare(0, textHead.size(), textHead) == 0 &&
                            headers.compare(headers.size() - textTail.size(), textTail.size(),
                                            textTail) == 0;
      if (textPart) {
        name = headers.substr(textHead.size(),
                              headers.size() - textHead.size() - textTail.size());
      }
      // The file part must carry exactly these headers and must come last.
      if (headers ==
          "content-disposition: form-data; name=\"facebook_field\"; filename=\"facebook_file\"\r\n"
          "Content-Type: Application/octet-string") {
        // The file bytes are everything between its headers and this closing delimiter.
        const std::string tail = "\r\n" + dash + "--\r\n";
        if (body.size() < at + tail.size() || body.compare(body.size() - tail.size(), tail.size(), tail) != 0) {
          Deviation("upload: the file part is not the last part closed by the final boundary");
          return false;
        }
        call.FileBytes = body.substr(at, body.size() - tail.size() - at);
        file = true;
      } else if (textPart && name.find('"') == std::string::npos) {
        const size_t end = body.find("\r\n" + dash + "\r\n", at);
        if (end == std::string::npos) {
          Deviation("upload: text part " + name + " not followed by a part");
          return false;
        }
        call.Params[name] = body.substr(at, end - at);
        // The +2 skips the CRLF before the delimiter, so the next pass finds the delimiter at
        // `at`.
        at = end + 2;
      } else {
        Deviation("upload: unexpected part headers: " + headers);
        return false;
      }
    }
    return true;
  }

  // When there is no "fields" parameter, the kind's default list is used. Unknown names are
  // reported but still returned; the JSON builders produce no member for them.
  std::vector<std::string> Fields(const TFakeCall& call, const std::set<std::string>& allowed,
                                  const std::vector<std::string>& all) {
    auto it = call.Params.find("fields");
    if (it == call.Params.end()) return all;
    std::vector<std::string> fields = Split(it->second, ',');
    for (const std::string& f : fields) {
      if (!allowed.count(f)) Deviation("unknown field '" + f + "' for " + call.Path);
    }
    return fields;
  }

  const TFakeAlbum* FindAlbum(const std::string& id) const {
    for (const TFakeAlbum& a : AlbumList)
      if (a.Id == id && !Deleted.count(id)) return &a;
    return nullptr;
  }
  TFakePhoto* FindPhoto(const std::string& id) {
    for (TFakePhoto& p : PhotoList)
      if (p.Id == id && !Deleted.count(id)) return &p;
    return nullptr;
  }

  // Members follow the requested order. An empty description is left out. Both time fields give
  // UpdatedTime. The count is computed from the album's photos that are not deleted.
  std::string AlbumJson(const TFakeAlbum& a, const std::vector<std::string>& fields) {
    std::string out;
    for (const std::string& f : fields) {
      std::string member;
      if (f == "id") member = Quote(a.Id);
      if (f == "name") member = Quote(a.Name);
      if (f == "description" && !a.Description.empty()) member = Quote(a.Description);
      if (f == "updated_time" || f == "created_time") member = Quote(a.UpdatedTime);
      if (f == "link") member = Quote(Root() + "/web/album.php?aid=" + a.Id);
      if (f == "count") {
        int n = 0;
        for (const TFakePhoto& p : PhotoList) n += p.AlbumId == a.Id && !Deleted.count(p.Id);
        member = std::to_string(n);
      }
      if (member.empty()) continue;
      out += (out.empty() ? "" : ",") + Quote(f) + ":" + member;
    }
    return "{" + out + "}";
  }

  std::string PhotoJson(const TFakePhoto& p, const std::vector<std::string>& fields) {
    std::string out;
    for (const std::string& f : fields) {
      std::string member;
      if (f == "id") member = Quote(p.Id);
      if (f == "name" && !p.Name.empty()) member = Quote(p.Name);
      // Both names point to the file URL that Handle serves under "files".
      if (f == "source" || f == "picture") member = Quote(Root() + "/files/" + p.Id + ".jpg");
      if (f == "updated_time" || f == "created_time") member = Quote(p.UpdatedTime);
      // The size is fixed at 8, the size of the images MakeJpeg makes.
      if (f == "height" || f == "width") member = "8";
      if (f == "link")
        member = Quote(Root() + "/web/photo.php?pid=" + p.PidKey + "&id=" + kUserId);
      if (f == "tags" && !p.Tags.empty()) {
        std::string tags;
        for (const TFakeTag& t : p.Tags) {
          std::string one;
          if (!t.Id.empty()) one += "\"id\":" + Quote(t.Id) + ",";
          // X and Y are inserted without quotes, so they must already be JSON numbers.
          one += "\"name\":" + Quote(t.Name) + ",\"x\":" + t.X + ",\"y\":" + t.Y +
                 ",\"created_time\":" + Quote(p.UpdatedTime);
          tags += (tags.empty() ? "" : ",") + ("{" + one + "}");
        }
        member = "{\"data\":[" + tags + "]}";
      }
      if (member.empty()) continue;
      out += (out.empty() ? "" : ",") + Quote(f) + ":" + member;
    }
    return "{" + out + "}";
  }

  // A listing, cut into pages when asked to.
  THttpTestResponse Listing(const TFakeCall& call, const std::vector<std::string>& items) {
    auto limit = call.Params.find("limit");
    if (limit != call.Params.end() && !AllDigits(limit->second))
      Deviation("limit is not a number: " + limit->second);
    size_t from = 0;
    auto after = call.Params.find("after");
    if (after != call.Params.end()) from = std::stoul(after->second);
    size_t to = items.size();
    if (PageSize > 0) to = std::min(items.size(), from + static_cast<size_t>(PageSize));
    std::string data;
    for (size_t i = from; i < to; ++i) data += (data.empty() ? "" : ",") + items[i];
    std::string body = "{\"data\":[" + data + "]";
    if (to < items.size()) {
      // The next link rebuilds the query from the call's parameters, leaving out token and after.
      // It uses the current Token rather than the caller's token.
      std::string next = Root() + "/graph/" + call.Path + "?access_token=" + Token;
      for (const auto& p : call.Params) {
        if (p.first == "access_token" || p.first == "after") continue;
        std::string value;
        for (const char c : p.second) {
          // Commas are escaped again because the parameters were stored decoded.
          if (c == ',') value += "%2C";
          else value += c;
        }
        next += "&" + p.first + "=" + value;
      }
      next += "&after=" + std::to_string(to);
      body += ",\"paging\":{\"next\":" + Quote(next) + "}";
    }
    return Json(200, body + "}");
  }

  // Only the login dialog and its success page exist under "web"; any other page is a 404 with a
  // deviation.
  THttpTestResponse Login(const TFakeCall& call) {
    auto param = [&](const char* name) {
      auto it = call.Params.find(name);
      return it == call.Params.end() ? std::string() : it->second;
    };
    if (call.Path != "dialog/oauth") {
      if (call.Path == "connect/login_success.html") {
        THttpTestResponse r;
        r.Body = "<html><body>Success</body></html>";
        return r;
      }
      Deviation("unknown web page " + call.Path);
      return Json(404, "");
    }
    const std::string redirect = param("redirect_uri");
    if (param("client_id") != kClientId) Deviation("login: client_id " + param("client_id"));
    if (redirect != Root() + "/web/connect/login_success.html")
      Deviation("login: redirect_uri " + redirect);
    if (param("response_type") != "token") Deviation("login: response_type " + param("response_type"));
    if (param("scope").empty() || param("display").empty()) Deviation("login: no scope or display");
    THttpTestResponse r;
    r.Status = 302;
    // A refusal still redirects, but with error parameters in the query and no token.
    if (DenyLogin) {
      r.Headers = {{"Location", redirect + "?error_reason=user_denied&error=access_denied"
                                           "&error_description=The+user+denied+your+request."}};
      return r;
    }
    ++Logins;
    // Example: the second login while Serial is 3 gives "T2xA-3". Each login replaces the current
    // token.
    Token = "T" + std::to_string(Logins) + "xA-" + std::to_string(Serial);
    // The token travels in the fragment, not the query.
    std::string location = redirect + "#access_token=" + Token;
    if (Lifetime > 0) location += "&expires_in=" + std::to_string(Lifetime);
    r.Headers = {{"Location", location}};
    return r;
  }

  // Routes "me", the user's albums (list or create), an album's photos (list or upload) and single
  // ids. Field names are checked first. Then the token is checked, so an invalid token gets
  // OAuthException before routing and does not count toward a dying token.
  THttpTestResponse Graph(TFakeCall& call) {
    auto fields = call.Params.find("fields");
    if (fields != call.Params.end()) {
      for (const std::string& f : Split(fields->second, ',')) {
        if (!kAlbumFields.count(f) && !kPhotoFields.count(f) && !kUserFields.count(f))
          Deviation("unknown field '" + f + "' for " + call.Path);
      }
    }
    const std::string token = call.Params["access_token"];
    if (!TokenValid(token)) return GraphError("OAuthException", "Error validating access token.");
    TokenServed(token);
    const std::vector<std::string> parts = Split(call.Path, '/');
    const bool post = call.Method == "POST";
    if (call.Path == "me" && !post) {
      const auto fields = Fields(call, kUserFields, {"id", "name"});
      std::string out;
      for (const std::string& f : fields)
        out += (out.empty() ? "" : ",") + Quote(f) + ":" + Quote(f == "id" ? kUserId : "Test User");
      return Json(200, "{" + out + "}");
    }
    if (parts.size() == 2 && parts[0] == kUserId && parts[1] == "albums") {
      if (post) {
        if (RefuseAlbums || (!RefusedAlbumName.empty() && call.Params["name"] == RefusedAlbumName))
          return GraphError("FacebookApiException", "(#100) Invalid album");
        if (call.Params["name"].empty()) Deviation("album creation without a name");
        // Braced initialisation runs left to right, so Stamp sees the Serial that NextId just
        // advanced.
        TFakeAlbum a{NextId(), call.Params["name"], call.Params["message"], Stamp(Serial)};
        AlbumList.push_back(a);
        return Json(200, "{\"id\":" + Quote(a.Id) + "}");
      }
      const auto fields = Fields(call, kAlbumFields, {"id", "name", "description", "updated_time"});
      std::vector<std::string> items;
      for (const TFakeAlbum& a : AlbumList)
        if (!Deleted.count(a.Id)) items.push_back(AlbumJson(a, fields));
      return Listing(call, items);
    }
    if (parts.size() == 2 && parts[1] == "photos") {
      const TFakeAlbum* album = FindAlbum(parts[0]);
      if (!album) return GraphError("GraphMethodException", "Unsupported get request.");
      if (post) {
        // UploadOk is the framing result that Handle computed for this request.
        if (!UploadOk) return GraphError("Exception", "bad upload");
        // The upload must begin with the JPEG start-of-image marker.
        if (call.FileBytes.size() < 2 || call.FileBytes.compare(0, 2, "\xFF\xD8") != 0)
          return GraphError("Exception", "(#324) Requires upload file");
        TFakePhoto p{NextId(), album->Id, call.Params["message"], Stamp(Serial), "", {}, call.FileBytes};
        // PidKey is a second number used in photo links and in the REST pid, which has the form
        // "<user id>_<PidKey>".
        p.PidKey = std::to_string(900000 + Serial);
        PhotoList.push_back(p);
        return Json(200, "{\"id\":" + Quote(p.Id) + "}");
      }
      const auto fields = Fields(call, kPhotoFields, {"id", "name", "source", "updated_time", "tags"});
      std::vector<std::string> items;
      for (const TFakePhoto& p : PhotoList)
        if (p.AlbumId == album->Id && !Deleted.count(p.Id)) items.push_back(PhotoJson(p, fields));
      return Listing(call, items);
    }
    if (parts.size() == 1 && !post) {
      const std::string& id = parts[0];
      // Deletion arrives as a GET with method=delete; a POST to a single id falls through to the
      // unknown-call branch.
      const bool remove = call.Params["method"] == "delete";
      if (const TFakeAlbum* a = FindAlbum(id)) {
        if (remove) {
          Deleted.insert(id);
          return Json(200, "true");
        }
        return Json(200, AlbumJson(*a, Fields(call, kAlbumFields,
                                              {"id", "name", "description", "updated_time"})));
      }
      if (TFakePhoto* p = FindPhoto(id)) {
        if (remove) {
          Deleted.insert(id);
          return Json(200, "true");
        }
        return Json(200, PhotoJson(*p, Fields(call, kPhotoFields,
                                              {"id", "name", "source", "updated_time", "tags"})));
      }
      return GraphError("GraphMethodException", "Unsupported get request.");
    }
    Deviation("unknown Graph call " + call.Method + " " + call.Path);
    return GraphError("GraphMethodException", "Unknown path components");
  }

  // REST errors are answered with status 200 and an error_code body rather than an HTTP error. The
  // method name is lower-cased, so "photos.addTag" matches.
  THttpTestResponse Rest(TFakeCall& call) {
    if (call.Method != "POST") Deviation("REST method not sent as POST: " + call.Path);
    if (call.Params["format"] != "json") Deviation("REST method without format=json");
    if (!TokenValid(call.Params["access_token"]))
      return Json(200, "{\"error_code\":190,\"error_msg\":\"Invalid OAuth 2.0 Access Token\"}");
    TokenServed(call.Params["access_token"]);
    std::string method = call.Path;
    for (char& c : method) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (method != "method/photos.addtag") {
      Deviation("unknown REST method " + call.Path);
      return Json(200, "{\"error_code\":3,\"error_msg\":\"Unknown method\"}");
    }
    const std::string pid = call.Params["pid"];
    TFakePhoto* photo = nullptr;
    for (TFakePhoto& p : PhotoList)
      if (pid == std::string(kUserId) + "_" + p.PidKey && !Deleted.count(p.Id)) photo = &p;
    if (!photo) return Json(200, "{\"error_code\":100,\"error_msg\":\"Invalid parameter\"}");
    const std::string tags = call.Params["tags"];
    if (tags.size() < 2 || tags.front() != '[' || tags.back() != ']')
      Deviation("tags is not a JSON array: " + tags);
    // The tags are kept even when the array check failed, so tests can inspect what was sent.
    LastTags = tags;
    return Json(200, RestReply);
  }

  // Example: "/graph/me?fields=id" gives Base "graph", Path "me" and query "fields=id"; "/files"
  // gives Base "files" and an empty Path. Parameters come from a form body on POST, from the
  // multipart parts on uploads, or else from the query.
  THttpTestResponse Handle(const THttpTestRequest& req) {
    std::chrono::milliseconds delay;
    {
      std::lock_guard<std::mutex> hold(Lock);
      // The delay is read under the lock but slept without it, so the test's setters are not
      // blocked during the wait.
      delay = Delay;
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    std::lock_guard<std::mutex> hold(Lock);
    TFakeCall call;
    call.Method = req.Method;
    std::string target = req.Target;
    const size_t q = target.find('?');
    const std::string query = q == std::string::npos ? "" : target.substr(q + 1);
    target = target.substr(0, q);
    const size_t slash = target.find('/', 1);
    call.Base = target.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    call.Path = slash == std::string::npos ? "" : target.substr(slash + 1);
    THttpTestResponse r;
    // HEAD only for the photo files: the plug-in asks for their sizes before a backup.
    if (call.Method != "GET" && call.Method != "POST" && !(call.Method == "HEAD" && call.Base == "files"))
      Deviation("method " + call.Method);
    const bool multipart = req.Header("Content-Type").rfind("multipart/", 0) == 0;
    if (call.Method == "POST" && !multipart) {
      if (!query.empty()) Deviation("POST with a query: " + req.Target);
      if (req.Header("Content-Type") != "application/x-www-form-urlencoded")
        Deviation("form content type: " + req.Header("Content-Type"));
      call.Params = Params(req.Body, call.Path);
    } else if (multipart) {
      if (!query.empty()) Deviation("upload with a query: " + req.Target);
      // A multipart request that is not a POST leaves UploadOk false.
      UploadOk = call.Method == "POST" && Multipart(req, call);
    } else {
      call.Params = Params(query, call.Path);
    }

    // The proxy failure is checked before the server error, and both apply only to graph and rest.
    // Each answered request uses up one of its count.
    if ((call.Base == "graph" || call.Base == "rest") && Proxy407 > 0) {
      --Proxy407;
      r.Status = 407;
      r.Headers = {{"Proxy-Authenticate", "Basic realm=\"fake\""}};
      r.Body = "proxy authentication required";
    } else if ((call.Base == "graph" || call.Base == "rest") && Fail500 > 0) {
      --Fail500;
      r = Json(500, "{\"error\":{\"message\":\"An unknown error has occurred.\",\"type\":\"Exception\"}}");
    } else if (call.Base == "graph") {
      r = Graph(call);
    } else if (call.Base == "rest") {
      r = Rest(call);
    } else if (call.Base == "web") {
      r = Login(call);
    } else if (call.Base == "files") {
      // The id is the path up to its first dot, as in "200003.jpg". Deleted or unknown photos are
      // 404.
      const std::string id = call.Path.substr(0, call.Path.find('.'));
      if (TFakePhoto* p = FindPhoto(id)) {
        r.Headers = {{"Content-Type", "image/jpeg"}};
        r.Body = p->Jpeg;
      } else {
        r.Status = 404;
      }
    } else {
      Deviation("request outside the service: " + req.Target);
      r.Status = 404;
    }
    // Every request is logged with its final status, including injected failures and deviations.
    call.Status = r.Status;
    CallList.push_back(call);
    return r;
  }
};

// The handler reaches the state through FImpl, so it may run only while this object exists.
TFakePhotoService::TFakePhotoService() : FImpl(std::make_unique<TImpl>()) {
  FImpl->Server.SetHandler([this](const THttpTestRequest& req) { return FImpl->Handle(req); });
}

// The server is stopped before FImpl is destroyed, so no handler runs against freed state.
TFakePhotoService::~TFakePhotoService() { FImpl->Server.Stop(); }

std::string TFakePhotoService::GraphBase() const { return FImpl->Root() + "/graph/"; }
std::string TFakePhotoService::RestBase() const { return FImpl->Root() + "/rest/"; }
std::string TFakePhotoService::WebBase() const { return FImpl->Root() + "/web/"; }
std::string TFakePhotoService::LoginSuccessPage() const {
  return WebBase() + "connect/login_success.html";
}

// Built once and shared by every photo that AddPhoto makes.
const std::string& TFakePhotoService::SmallJpeg() {
  static const std::string jpeg = MakeJpeg();
  return jpeg;
}

// Seeds an album directly, with no HTTP call and nothing logged.
std::string TFakePhotoService::AddAlbum(const std::string& name, const std::string& description) {
  std::lock_guard<std::mutex> hold(FImpl->Lock);
  TFakeAlbum a{FImpl->NextId(), name, description, Stamp(FImpl->Serial)};
  FImpl->AlbumList.push_back(a);
  return a.Id;
}

std::string TFakePhotoService::AddPhoto(const std::string& albumId, const std::string& name,
                                        std::vector<TFakeTag> tags) {
  std::lock_guard<std::mutex> hold(FImpl->Lock);
  TFakePhoto p{FImpl->NextId(), albumId, name, Stamp(FImpl->Serial), "", std::move(tags),
               SmallJpeg()};
  p.PidKey = std::to_string(900000 + FImpl->Serial);
  FImpl->PhotoList.push_back(p);
  return p.Id;
}

// Any id is accepted, including ids that do not exist.
void TFakePhotoService::DeleteObject(const std::string& id) {
  std::lock_guard<std::mutex> hold(FImpl->Lock);
  FImpl->Deleted.insert(id);
}

// Gives the photo a new name, a differently encoded image and a later time, so a client can see
// every part change. Unknown or deleted ids are ignored.
void TFakePhotoService::ChangePhoto(const std::string& id, const std::string& name) {
  static const std::string edited = MakeJpeg(40);
  std::lock_guard<std::mutex> hold(FImpl->Lock);
  if (TFakePhoto* p = FImpl->FindPhoto(id)) {
    p->Name = name;
    p->Jpeg = edited;
    p->UpdatedTime = Stamp(++FImpl->Serial);
  }
}

std::vector<TFakeAlbum> TFakePhotoService::Albums() const {
  std::lock_guard<std::mutex> hold(FImpl->Lock);
  std::vector<TFakeAlbum> out;
  for (const TFakeAlbum& a : FImpl->AlbumList)
    if (!FImpl->Deleted.count(a.Id)) out.push_back(a);
  return out;
}

// An empty album id returns the non-deleted photos of every album.
std::vector<TFakePhoto> TFakePhotoService::Photos(const std::string& albumId) const {
  std::lock_guard<std::mutex> hold(FImpl->Lock);
  std::vector<TFakePhoto> out;
  for (const TFakePhoto& p : FImpl->PhotoList)
    if (!FImpl->Deleted.count(p.Id) && (albumId.empty() || p.AlbumId == albumId)) out.push_back(p);
  return out;
}

// Deleted photos are returned too. An unknown id gives a default TFakePhoto.
TFakePhoto TFakePhotoService::Photo(const std::string& id) const {
  std::lock_guard<std::mutex> hold(FImpl->Lock);
  for (const TFakePhoto& p : FImpl->PhotoList)
    if (p.Id == id) return p;
  return TFakePhoto();
}

std::string TFakePhotoService::LastTagList() const {
  std::lock_guard<std::mutex> hold(FImpl->Lock);
  return FImpl->LastTags;
}

std::string TFakePhotoService::CurrentToken() const {
  std::lock_guard<std::mutex> hold(FImpl->Lock);
  return FImpl->Token;
}
int TFakePhotoService::LoginCount() const {
  std::lock_guard<std::mutex> hold(FImpl->Lock);
  return FImpl->Logins;
}
void TFakePhotoService::SetTokenLifetime(int seconds) {
  std::lock_guard<std::mutex> hold(FImpl->Lock);
  FImpl->Lifetime = seconds;
}
void TFakePhotoService::SetDenyLogin(bool deny) {
  std::lock_guard<std::mutex> hold(FImpl->Lock);
  FImpl->DenyLogin = deny;
}
// Only the current token dies; the next login issues a working one.
void TFakePhotoService::ExpireToken() {
  std::lock_guard<std::mutex> hold(FImpl->Lock);
  FImpl->DeadTokens.insert(FImpl->Token);
}
// This replaces any earlier countdown. Zero or fewer calls expire the token at once.
void TFakePhotoService::ExpireTokenAfter(int calls) {
  std::lock_guard<std::mutex> hold(FImpl->Lock);
  FImpl->DyingToken.clear();
  if (calls <= 0) {
    FImpl->DeadTokens.insert(FImpl->Token);
  } else {
    FImpl->DyingToken = FImpl->Token;
    FImpl->DyingCallsLeft = calls;
  }
}
void TFakePhotoService::SetRejectAllTokens(bool reject) {
  std::lock_guard<std::mutex> hold(FImpl->Lock);
  FImpl->RejectAll = reject;
}
void TFakePhotoService::SetFail500(int count) {
  std::lock_guard<std::mutex> hold(FImpl->Lock);
  FImpl->Fail500 = count;
}
void TFakePhotoService::SetProxy407(int count) {
  std::lock_guard<std::mutex> hold(FImpl->Lock);
  FImpl->Proxy407 = count;
}
// Only creations with exactly this name are refused.
void TFakePhotoService::SetRefuseAlbumName(const std::string& name) {
  std::lock_guard<std::mutex> hold(FImpl->Lock);
  FImpl->RefusedAlbumName = name;
}

void TFakePhotoService::SetRefuseAlbums(bool refuse) {
  std::lock_guard<std::mutex> hold(FImpl->Lock);
  FImpl->RefuseAlbums = refuse;
}
void TFakePhotoService::SetPageSize(int size) {
  std::lock_guard<std::mutex> hold(FImpl->Lock);
  FImpl->PageSize = size;
}
// The delay is applied before each request is handled.
void TFakePhotoService::SetDelay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> hold(FImpl->Lock);
  FImpl->Delay = delay;
}
void TFakePhotoService::SetRestReply(const std::string& body) {
  std::lock_guard<std::mutex> hold(FImpl->Lock);
  FImpl->RestReply = body;
}
// Returns a copy of the calls in the order they were handled.
std::vector<TFakeCall> TFakePhotoService::Calls() const {
  std::lock_guard<std::mutex> hold(FImpl->Lock);
  return FImpl->CallList;
}
std::vector<TFakeCall> TFakePhotoService::CallsTo(const std::string& base,
                                                  const std::string& path) const {
  std::lock_guard<std::mutex> hold(FImpl->Lock);
  std::vector<TFakeCall> out;
  for (const TFakeCall& c : FImpl->CallList)
    if (c.Base == base && c.Path == path) out.push_back(c);
  return out;
}
std::vector<std::string> TFakePhotoService::Deviations() const {
  std::lock_guard<std::mutex> hold(FImpl->Lock);
  return FImpl->DeviationList;
}
// When off, deviations are only recorded, for tests that provoke them on purpose.
void TFakePhotoService::SetFailOnDeviation(bool fail) {
  std::lock_guard<std::mutex> hold(FImpl->Lock);
  FImpl->FailOnDeviation = fail;
}
THttpTestServer& TFakePhotoService::Server() { return FImpl->Server; }

}  // namespace bwtest
