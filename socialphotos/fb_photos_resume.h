#pragma once
// The album and photo layer of the photo plug-in, between the plug-in object and the Graph
// client. It lists albums and photos with the fields a backup needs and keeps, for every listed
// item, the exact JSON text the service sent for it (that text travels inside the backed-up JPEG
// as its description). For a restore it compares such a stored description with the account by
// "updated_time" and re-creates what is gone: the album with its name and description, the photo
// with its caption, and the photo's tags.
//
// Every operation runs its requests to completion on the caller's thread and answers with one
// small result code (kFbDone ...). Replies are normalised: a list whose entry "data" carries one
// child list per item, each item holding its members and, when JSON texts were asked for, the
// line "json=" followed by the item's own text. A single object is "data" holding "0".

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "socialphotos/fb_client.h"
#include "socialphotos/fb_json.h"

class TStream;

// Result codes.
inline constexpr uint8_t kFbDone = 0;
inline constexpr uint8_t kFbCancelled = 1;
// No "data" in a list reply, an item without its JSON text, a stored JSON text that does not
// parse or lacks "id" or "updated_time", an id that is not an object id, no upload stream, or a
// service error without an error object.
inline constexpr uint8_t kFbBadData = 2;
// No reply, or the service failed the same call twice with HTTP 500.
inline constexpr uint8_t kFbNoReply = 3;
inline constexpr uint8_t kFbProxyFailed = 4;
// The service refused: an error object of another type, or a created object without an "id".
inline constexpr uint8_t kFbRefused = 5;
// Not authorised: HTTP 400 with "OAuthException" on a reading call, or the login was refused.
inline constexpr uint8_t kFbNotAuthorised = 6;

// Update state of a stored object.
inline constexpr uint8_t kFbUnchanged = 0;
inline constexpr uint8_t kFbChanged = 1;
inline constexpr uint8_t kFbGone = 2;

// Field lists of the listings and lookups.
inline constexpr const char* kFbAlbumFields = "id,name,description,updated_time";
inline constexpr const char* kFbPhotoFields = "id,name,source,updated_time,tags";
// A restored photo's lookup also asks for its "link", which names the key its tags are posted
// under; the plain photo fields have no link.
inline constexpr const char* kFbNewPhotoFields = "id,name,source,updated_time,tags,link";
inline constexpr const char* kFbNoLimit = "1000000000";

// The bracketed part of `text` that opens with the first `open` and closes with its matching
// `close` (nested pairs skipped), both included; `text` keeps only what follows it. Characters
// inside JSON strings are not told apart. Without an open character or a matching close the
// result is empty and `text` is left as it was.
std::string ExtractBracketed(char open, char close, std::string& text);

// Whether `id` can be an object id of the service: digits, optionally joined by underscores.
// Only such ids are put into request paths and file names.
bool IsFbObjectId(const std::string& id);
bool IsFbObjectId(const WideString& id);

// The JSON text of a tag list for photos.addTag, built from a "tags" object ("data" list of
// {id|name, x, y}); false when it has no "data" list.
bool BuildTagList(const TFBStringList& tags, std::string& list);

class TFacebookPhotosResume {
 public:
  using TReply = std::unique_ptr<TFBStringList>;
  // Opens the file being restored for reading; null when it cannot.
  using TStreamSource = std::function<std::unique_ptr<TStream>()>;

  explicit TFacebookPhotosResume(TFBEndpoints endpoints = TFBEndpoints::FromConfig());
  ~TFacebookPhotosResume();
  TFacebookPhotosResume(const TFacebookPhotosResume&) = delete;
  TFacebookPhotosResume& operator=(const TFacebookPhotosResume&) = delete;

  TFacebookClient& Client() { return *Client_; }
  TStreamSource StreamSource;

  // A GET of `path` normalised as above; lists are followed through their pages.
  uint8_t FetchList(const std::string& path, const TFBParams& params, bool single, bool withJson,
                    TReply& reply);

  uint8_t ListAlbums(bool withJson, TReply& reply);
  uint8_t GetAlbum(const std::string& albumId, bool withJson, TReply& reply);
  uint8_t ListPhotos(const std::string& albumId, bool withJson, TReply& reply);
  uint8_t GetPhoto(const std::string& photoId, bool withJson, TReply& reply);

  // Compares a stored object (its JSON text) with the account: `state` kFbUnchanged, kFbChanged
  // or kFbGone; `stored` receives the parsed stored object.
  uint8_t CheckUpdated(const WideString& storedJson, uint8_t& state, TReply& stored);

  uint8_t CreateAlbum(const std::string& path, const TFBStringList& source, TReply& reply);
  uint8_t UploadPhoto(const std::string& path, const TFBStringList& source, TReply& reply);

  // Re-creates the stored album when it is gone; `newAlbum` is the new album's single reply
  // (with JSON), null when the album still exists or nothing was created.
  uint8_t RestoreAlbum(const WideString& storedJson, TReply& newAlbum);
  // Uploads the stored photo into `albumId` when it is gone and restores its tags; `newPhoto`
  // as above.
  uint8_t RestorePhoto(const WideString& storedJson, const std::string& albumId,
                       TReply& newPhoto);
  // Posts the tags under the photo's key; the outcome is not examined. kFbBadData without a
  // "data" list.
  uint8_t AddPhotoTags(const std::string& photoKey, const TFBStringList& tags);

 private:
  std::unique_ptr<THTTPSettings> Settings_;
  std::unique_ptr<TFacebookClient> Client_;
};
