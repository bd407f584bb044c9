#pragma once
// A fake of the social network's photo service for the photo plug-in's tests, on 127.0.0.1:
// the Graph API (account, albums, photos, object lookups with fields, album creation,
// multipart photo upload, deletion), the REST methods (photo tags), the login dialog of the
// implicit flow with its redirect, and the photo files themselves (small real JPEGs).
//
// Layout below http://127.0.0.1:PORT: /graph/ (Graph base), /rest/ (REST base), /web/ (login
// dialog "dialog/oauth", login-success page "connect/login_success.html"), /files/<id>.jpg.
//
// It checks what the client sends - method, path, parameters and their percent-encoding, the
// token, the form and multipart framing - and every deviation fails the running test (and is
// kept in Deviations()). Switches make it misbehave the way the real service does.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/fakes/http_test_server.h"

namespace bwtest {

struct TFakeTag {
  std::string Id;    // a tagged user; empty for a text tag
  std::string Name;
  std::string X, Y;  // percent of width and height, as numbers
};

struct TFakeAlbum {
  std::string Id, Name, Description, UpdatedTime;
};

struct TFakePhoto {
  std::string Id, AlbumId, Name, UpdatedTime, PidKey;
  std::vector<TFakeTag> Tags;
  std::string Jpeg;  // the file's bytes
};

// One request as the fake understood it.
struct TFakeCall {
  std::string Method;  // "GET" or "POST"
  std::string Base;    // "graph", "rest", "web" or "files"
  std::string Path;    // below the base, e.g. "100001/albums"
  std::map<std::string, std::string> Params;  // decoded query, form or multipart text parts
  std::string FileBytes;                      // the file part of a multipart upload
  int Status = 0;                             // what the fake answered
};

class TFakePhotoService {
 public:
  TFakePhotoService();
  ~TFakePhotoService();
  TFakePhotoService(const TFakePhotoService&) = delete;
  TFakePhotoService& operator=(const TFakePhotoService&) = delete;

  std::string GraphBase() const;  // ".../graph/"
  std::string RestBase() const;   // ".../rest/"
  std::string WebBase() const;    // ".../web/"
  std::string LoginSuccessPage() const;  // the redirect URI the client must use

  // The account.
  static constexpr const char* kClientId = "123456789012345";  // the only client id accepted
  static constexpr const char* kUserId = "100001";

  // Data. Ids are numbers handed out in order; times advance by one second per change.
  std::string AddAlbum(const std::string& name, const std::string& description = "");
  std::string AddPhoto(const std::string& albumId, const std::string& name,
                       std::vector<TFakeTag> tags = {});
  // The object (album or photo) is gone: lookups answer GraphMethodException.
  void DeleteObject(const std::string& id);
  // The photo is edited on the service: a new caption, new bytes (the same image with a
  // different quality) and a later update time.
  void ChangePhoto(const std::string& id, const std::string& name);
  std::vector<TFakeAlbum> Albums() const;
  std::vector<TFakePhoto> Photos(const std::string& albumId = "") const;
  TFakePhoto Photo(const std::string& id) const;
  // The tags list of the last photos.addTag call, as sent.
  std::string LastTagList() const;

  // A small real JPEG (8 x 8 pixels), the same bytes every call.
  static const std::string& SmallJpeg();

  // Login and token.
  std::string CurrentToken() const;  // empty before the first login
  int LoginCount() const;
  void SetTokenLifetime(int seconds);  // expires_in of the next tokens; 0 (default): none sent
  void SetDenyLogin(bool deny);        // the dialog redirects with error_reason=user_denied
  void ExpireToken();                  // the current token stops working; a login gives a new one
  // The current token stops working once `calls` more Graph or REST calls have been answered
  // with it (0: at once); the tokens of later logins live on.
  void ExpireTokenAfter(int calls);
  void SetRejectAllTokens(bool reject);  // every token, also a new one, is invalid

  // Faults.
  void SetFail500(int count);      // the next `count` Graph and REST calls answer 500
  void SetProxy407(int count);     // the next `count` calls answer 407
  void SetRefuseAlbums(bool refuse);  // album creation answers an error
  void SetRefuseAlbumName(const std::string& name);  // only for albums of this name; "": none
  void SetPageSize(int size);      // listings come in pages linked by "paging"/"next"; 0: whole
  void SetDelay(std::chrono::milliseconds delay);  // every answer waits this long
  void SetRestReply(const std::string& body);  // photos.addTag's answer; default "true"

  std::vector<TFakeCall> Calls() const;
  // Calls to `base` whose path is `path` (exact).
  std::vector<TFakeCall> CallsTo(const std::string& base, const std::string& path) const;
  std::vector<std::string> Deviations() const;
  // Off: deviations are only recorded (tests of the fake itself).
  void SetFailOnDeviation(bool fail);

  THttpTestServer& Server();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace bwtest
