/*
 * Turns Graph requests into the plug-in's result codes and normalised replies. FetchList is the
 * one reading path: it sends a single GET or a paged listing, maps failures through ReadCode, and
 * rebuilds the items under "data", attaching each item's raw JSON text when asked. The restore
 * calls chain on it. CheckUpdated looks up a stored object, and only when that object is gone does
 * CreateAlbum or UploadPhoto run, followed by a fresh lookup of the new object. Writing calls map
 * their outcome through WriteCode.
 */
#include "socialphotos/fb_photos_resume.h"

#include <utility>

#include "support/stream_writer.h"

namespace {

using platform::Utf8ToWide;

// What a reading call's failure means; kObjectMissing is the service saying that the object does
// not exist, which a listing reports as an empty list.
constexpr uint8_t kObjectMissing = 0xFF;

// Reading calls tell a missing object apart from other service errors, so listings can report it
// as empty. Only an HTTP 400 turns "GraphMethodException" into missing and "OAuthException" into
// not authorised; any other error type is a refusal.
uint8_t ReadCode(const TFBAPIRequest& request) {
  switch (request.State()) {
    case TFBAPIRequest::kDone:
      return kFbDone;
    case TFBAPIRequest::kCancelled:
      return kFbCancelled;
    case TFBAPIRequest::kEmptyReply:
      return kFbNoReply;
    case TFBAPIRequest::kProxyFailed:
      return kFbProxyFailed;
    case TFBAPIRequest::kUserDenied:
      return kFbNotAuthorised;
    case TFBAPIRequest::kServiceError: {
      const TFBError* error = request.Error();
      if (!error) return kFbBadData;
      const bool status400 = request.HttpStatus() == 400;
      if (error->Type == u"IDInvalidException" || error->Type == u"false" ||
          (status400 && error->Type == u"GraphMethodException"))
        return kObjectMissing;
      if (status400 && error->Type == u"OAuthException") return kFbNotAuthorised;
      return kFbRefused;
    }
    default:
      return kFbBadData;
  }
}

// Writing calls have no missing-object case. Any state not named here, including kDone, maps to
// kFbDone.
uint8_t WriteCode(const TFBAPIRequest& request) {
  switch (request.State()) {
    case TFBAPIRequest::kCancelled:
      return kFbCancelled;
    case TFBAPIRequest::kServiceError:
      return request.Error() ? kFbRefused : kFbBadData;
    case TFBAPIRequest::kEmptyReply:
      return kFbNoReply;
    case TFBAPIRequest::kProxyFailed:
      return kFbProxyFailed;
    case TFBAPIRequest::kUserDenied:
      return kFbNotAuthorised;
    default:
      return kFbDone;
  }
}

// Wraps a list of items into the normalised shape: one line "data" that owns the list.
std::unique_ptr<TFBStringList> WithData(std::unique_ptr<TFBStringList> data) {
  auto reply = std::make_unique<TFBStringList>();
  reply->AddObject(u"data", std::move(data));
  return reply;
}

// The first item of a normalised reply; null when there is none.
const TFBStringList* FirstItem(const TFBStringList* reply) {
  if (!reply) return nullptr;
  const TFBStringList* data = reply->Child(u"data");
  if (!data || data->Count() == 0) return nullptr;
  return data->Objects(0);
}

void AppendJsonString(std::string& out, const std::string& text) {
  static const char* const kHex = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      out += "\\u00";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  out += '"';
}

}  // namespace

std::string ExtractBracketed(char open, char close, std::string& text) {
  const size_t start = text.find(open);
  if (start == std::string::npos) return std::string();
  // Trace for "x[1,[2]]y" with '[' and ']': the depth goes 1, 2, 1, 0, the result is "[1,[2]]",
  // and `text` becomes "y".
  int depth = 0;
  for (size_t i = start; i < text.size(); ++i) {
    if (text[i] == open) {
      ++depth;
    } else if (text[i] == close && --depth == 0) {
      std::string part = text.substr(start, i - start + 1);
      text.erase(0, i + 1);
      return part;
    }
  }
  return std::string();
}

bool IsFbObjectId(const std::string& id) {
  // The id must have 1 to 64 characters and must not start or end with '_'. So "123_456" passes,
  // while "_12" and "12_" fail.
  if (id.empty() || id.size() > 64 || id.front() == '_' || id.back() == '_') return false;
  for (const char c : id) {
    if (!(c >= '0' && c <= '9') && c != '_') return false;
  }
  return true;
}

bool IsFbObjectId(const WideString& id) {
  for (const char16_t c : id) {
    // Non-ASCII characters are rejected before conversion, so the narrow check sees only ASCII.
    if (c > 0x7F) return false;
  }
  return IsFbObjectId(Utf8Of(id));
}

bool BuildTagList(const TFBStringList& tags, std::string& list) {
  list.clear();
  const TFBStringList* data = tags.Child(u"data");
  if (!data) return false;
  std::string items;
  for (int i = 0; i < data->Count(); ++i) {
    const TFBStringList* tag = data->Objects(i);
    if (!tag) continue;
    const WideString id = JsonValue(u"id", *tag);
    const WideString name = JsonValue(u"name", *tag);
    const WideString x = JsonValue(u"x", *tag);
    const WideString y = JsonValue(u"y", *tag);
    // A tag needs x, y and either an id or a name. A tag with an id is written as "tag_uid";
    // otherwise its name is written as "tag_text". Example output:
    // [{"tag_uid":"42","x":"10","y":"20"}].
    if ((id.empty() && name.empty()) || x.empty() || y.empty()) continue;
    std::string item = "{";
    item += id.empty() ? "\"tag_text\":" : "\"tag_uid\":";
    AppendJsonString(item, Utf8Of(id.empty() ? name : id));
    item += ",\"x\":";
    AppendJsonString(item, Utf8Of(x));
    item += ",\"y\":";
    AppendJsonString(item, Utf8Of(y));
    item += "}";
    if (!items.empty()) items += ',';
    items += item;
  }
  // A "data" list whose tags are all skipped still yields "[]" and true.
  list = "[" + items + "]";
  return true;
}

TFacebookPhotosResume::TFacebookPhotosResume(TFBEndpoints endpoints)
    : Settings_(std::make_unique<THTTPSettings>()) {
  Settings_->ReadBlockSize = 1024;
  // The client keeps a raw pointer to Settings_. Settings_ is declared before Client_, so it is
  // destroyed after the client.
  Client_ = std::make_unique<TFacebookClient>(Settings_.get(), std::move(endpoints));
  Client_->ClientId.clear();  // the plug-in sets its own
}

TFacebookPhotosResume::~TFacebookPhotosResume() = default;

uint8_t TFacebookPhotosResume::FetchList(const std::string& path, const TFBParams& params,
                                         bool single, bool withJson, TReply& reply) {
  auto data = std::make_unique<TFBStringList>();
  // Every return goes through finish, so `reply` is always a non-null normalised list, even on
  // failure, when it holds whatever was gathered.
  auto finish = [&](uint8_t code) {
    reply = WithData(std::move(data));
    return code;
  };
  const uint8_t mode = withJson ? TFBAPIRequest::kJsonParseAndRaw : TFBAPIRequest::kJsonParse;

  if (single) {
    auto request = Client_->Request(path, &params, nullptr, nullptr, mode, TFBAPIRequest::kGet);
    if (request->HttpStatus() == 500) {
      // Read as "gone", a passing fault would make a restore upload a second copy: one more
      // chance, then a failure.
      request = Client_->Request(path, &params, nullptr, nullptr, mode, TFBAPIRequest::kGet);
      if (request->HttpStatus() == 500) return finish(kFbNoReply);
    }
    const uint8_t code = ReadCode(*request);
    // A missing object counts as success with an empty "data" list; CheckUpdated reads this as
    // gone.
    if (code == kObjectMissing) return finish(kFbDone);
    if (code != kFbDone) return finish(code);
    // The single object becomes item "0", so single and listed replies share one shape.
    data->AddObject(u"0", request->TakeResult());
    return finish(kFbDone);
  }

  TFacebookClient::TPagedListing listing = Client_->RequestPages(path, params, withJson);
  if (listing.Pages.empty()) return finish(kFbNoReply);
  if (!listing.Ok) {
    const TFBAPIRequest& last = *listing.Pages.back();
    // A listing the service failed twice is a failure, never an empty list: an account would
    // otherwise look as if it had no albums.
    if (last.HttpStatus() == 500) return finish(kFbNoReply);
    const uint8_t code = ReadCode(last);
    if (code == kObjectMissing) {
      // Pages gathered before the missing-object answer are dropped, so the listing reads as
      // empty.
      data->Clear();
      return finish(kFbDone);
    }
    // A page that was done but whose next link left the service, or pages without end.
    return finish(code != kFbDone ? code : kFbBadData);
  }

  uint8_t code = kFbDone;
  int index = 0;
  for (const auto& page : listing.Pages) {
    TFBStringList* pageData = page->Result().Child(u"data");
    if (!pageData) return finish(kFbBadData);
    std::string items;
    if (withJson) {
      std::string raw = page->ReplyText();
      const size_t at = raw.find("\"data\"");
      if (at == std::string::npos) return finish(kFbBadData);
      // Erases up to and including the first "\"data\"" (6 characters), so the array search starts
      // after that key.
      raw.erase(0, at + 6);
      items = ExtractBracketed('[', ']', raw);
    }
    for (int i = 0; i < pageData->Count(); ++i) {
      // Each item's JSON text is the next {...} group in the raw array. This depends on the parsed
      // items and the raw text following the same order.
      std::unique_ptr<TFBStringList> item = pageData->TakeObject(i);
      if (!item) item = std::make_unique<TFBStringList>();
      if (withJson) {
        const std::string part = ExtractBracketed('{', '}', items);
        // A missing text marks the whole result kFbBadData, but the item is still added with an
        // empty "json=" line.
        if (part.empty()) code = kFbBadData;
        item->Add(u"json=" + Utf8ToWide(part));
      }
      // `index` runs on across pages, so items are numbered 0, 1, 2, ... over the whole listing.
      data->AddObject(Utf8ToWide(std::to_string(index++)), std::move(item));
    }
  }
  return finish(code);
}

uint8_t TFacebookPhotosResume::ListAlbums(bool withJson, TReply& reply) {
  return FetchList("<id>/albums", {{"limit", kFbNoLimit}, {"fields", kFbAlbumFields}}, false,
                   withJson, reply);
}

uint8_t TFacebookPhotosResume::GetAlbum(const std::string& albumId, bool withJson,
                                        TReply& reply) {
  if (!IsFbObjectId(albumId)) {
    // The id goes into the request path, so anything other than an object id gets an empty list
    // instead of a request.
    reply = WithData(std::make_unique<TFBStringList>());
    return kFbBadData;
  }
  return FetchList(albumId, {{"fields", kFbAlbumFields}}, true, withJson, reply);
}

uint8_t TFacebookPhotosResume::ListPhotos(const std::string& albumId, bool withJson,
                                          TReply& reply) {
  if (!IsFbObjectId(albumId)) {
    reply = WithData(std::make_unique<TFBStringList>());
    return kFbBadData;
  }
  return FetchList(albumId + "/photos", {{"limit", kFbNoLimit}, {"fields", kFbPhotoFields}},
                   false, withJson, reply);
}

uint8_t TFacebookPhotosResume::GetPhoto(const std::string& photoId, bool withJson,
                                        TReply& reply) {
  if (!IsFbObjectId(photoId)) {
    reply = WithData(std::make_unique<TFBStringList>());
    return kFbBadData;
  }
  return FetchList(photoId, {{"fields", kFbNewPhotoFields}}, true, withJson, reply);
}

uint8_t TFacebookPhotosResume::CheckUpdated(const WideString& storedJson, uint8_t& state,
                                            TReply& stored) {
  state = kFbUnchanged;
  TJsonParseResult parsed = ParseJson(Utf8Of(storedJson));
  // `stored` is set before the checks, since the parse result's list is never null.
  stored = std::move(parsed.List);
  if (!parsed.Ok()) return kFbBadData;
  const WideString id = JsonValue(u"id", *stored);
  const WideString updated = JsonValue(u"updated_time", *stored);
  // The id comes from a file's comment: only a real object id goes into a request path.
  if (updated.empty() || !IsFbObjectId(id)) return kFbBadData;
  TReply reply;
  const uint8_t code = FetchList(Utf8Of(id), {{"limit", kFbNoLimit}, {"fields", "updated_time"}},
                                 true, false, reply);
  if (code != kFbDone) return code;
  const TFBStringList* current = reply.get();
  // Descends the normalised reply "data" then "0" to reach the object. For a missing object,
  // "data" is empty, so the loop stops there, `now` is empty, and the state is kFbGone.
  for (int depth = 0; depth < 2 && current->Count() > 0; ++depth) {
    const WideString& first = current->Strings(0);
    if ((first != u"data" && first != u"0") || !current->Objects(0)) break;
    current = current->Objects(0);
  }
  const WideString now = JsonValue(u"updated_time", *current);
  // The timestamps are compared as exact texts; any difference means kFbChanged.
  state = now.empty() ? kFbGone : (now != updated ? kFbChanged : kFbUnchanged);
  return kFbDone;
}

uint8_t TFacebookPhotosResume::CreateAlbum(const std::string& path, const TFBStringList& source,
                                           TReply& reply) {
  TFBParams params;
  const WideString name = JsonValue(u"name", source);
  const WideString description = JsonValue(u"description", source);
  if (!name.empty()) params.push_back({"name", Utf8Of(name)});
  if (!description.empty()) params.push_back({"message", Utf8Of(description)});
  // The stored description is sent as "message". Empty name or description fields are left out.
  auto request = Client_->Request(path, &params, nullptr, nullptr, TFBAPIRequest::kJsonParse,
                                  TFBAPIRequest::kPost);
  reply = request->TakeResult();
  return WriteCode(*request);
}

uint8_t TFacebookPhotosResume::UploadPhoto(const std::string& path, const TFBStringList& source,
                                           TReply& reply) {
  // The reply is set first, so early returns still leave a non-null list.
  reply = std::make_unique<TFBStringList>();
  if (!StreamSource) return kFbBadData;
  std::unique_ptr<TStream> stream = StreamSource();
  if (!stream) return kFbBadData;
  TFBParams params;
  const WideString name = JsonValue(u"name", source);
  if (!name.empty()) params.push_back({"message", Utf8Of(name)});
  // The request takes ownership of the stream. The stored "name" is sent as the caption under
  // "message".
  auto request = Client_->Request(path, &params, std::move(stream), nullptr,
                                  TFBAPIRequest::kJsonParse, TFBAPIRequest::kUpload);
  reply = request->TakeResult();
  return WriteCode(*request);
}

uint8_t TFacebookPhotosResume::RestoreAlbum(const WideString& storedJson, TReply& newAlbum) {
  newAlbum.reset();
  uint8_t state = kFbUnchanged;
  TReply stored;
  const uint8_t code = CheckUpdated(storedJson, state, stored);
  // Nothing is created unless the album is gone. When the album is unchanged or changed, this
  // returns kFbDone with `newAlbum` left null.
  if (code != kFbDone || state != kFbGone) return code;
  TReply created;
  const uint8_t createCode = CreateAlbum("<id>/albums", *stored, created);
  if (createCode != kFbDone) return createCode;
  const std::string id = Utf8Of(JsonValue(u"id", *created));
  // A creation reply without a valid object id counts as a refusal, because no lookup path can be
  // built from it.
  if (!IsFbObjectId(id)) return kFbRefused;
  TReply album;
  const uint8_t getCode = GetAlbum(id, true, album);
  // The lookup reply is handed over even when getCode reports a failure.
  newAlbum = std::move(album);
  return getCode;
}

uint8_t TFacebookPhotosResume::RestorePhoto(const WideString& storedJson,
                                            const std::string& albumId, TReply& newPhoto) {
  newPhoto.reset();
  uint8_t state = kFbUnchanged;
  TReply stored;
  const uint8_t code = CheckUpdated(storedJson, state, stored);
  if (code != kFbDone || state != kFbGone) return code;
  // The target album is checked only after the photo is known to be gone.
  if (!IsFbObjectId(albumId)) return kFbBadData;
  TReply uploaded;
  const uint8_t uploadCode = UploadPhoto(albumId + "/photos", *stored, uploaded);
  if (uploadCode != kFbDone) return uploadCode;
  const std::string id = Utf8Of(JsonValue(u"id", *uploaded));
  if (!IsFbObjectId(id)) return kFbRefused;
  TReply photo;
  const uint8_t getCode = GetPhoto(id, true, photo);
  std::string key;
  if (const TFBStringList* item = FirstItem(photo.get()))
    key = UrlQueryValue("pid", Utf8Of(JsonValue(u"link", *item)));
  newPhoto = std::move(photo);
  // Tags are posted only after a successful lookup that found a key. The tags' own outcome does
  // not change the returned code.
  if (getCode == kFbDone && !key.empty()) {
    if (const TFBStringList* tags = stored->Child(u"tags")) AddPhotoTags(key, *tags);
  }
  return getCode;
}

uint8_t TFacebookPhotosResume::AddPhotoTags(const std::string& photoKey,
                                            const TFBStringList& tags) {
  std::string list;
  // Only a "tags" object without a "data" list stops here; an empty tag list is still posted as
  // "[]".
  if (!BuildTagList(tags, list)) return kFbBadData;
  const TFBParams params = {{"tags", list}, {"pid", "<id>_" + photoKey}};
  // The tags are a courtesy on top of the restored photo: their failure is not reported.
  Client_->Request("method/photos.addTag", &params, nullptr, nullptr, TFBAPIRequest::kJsonParse,
                   TFBAPIRequest::kPost);
  return kFbDone;
}
