/*
 * Tests the resumable photo client against a fake photo service: listing albums and photos across
 * pages, checking whether a stored object changed or is gone, and restoring gone albums and photos
 * with their tags. It also covers the helpers that cut braces out of text, check object ids and
 * build tag lists. The fixture points the client at the fake's three base URLs, logs in without a
 * window through THeadlessLogin, and supplies each upload from an in-memory copy of the fake's
 * small JPEG. ListedJson reads an object's JSON text back through a real listing, so later cases
 * can store it and compare it exactly as the service gives it.
 */
#include "socialphotos/fb_photos_resume.h"

#include <gtest/gtest.h>

#include <string>

#include "socialphotos/fb_login.h"
#include "support/stream_writer.h"
#include "tests/fakes/fake_photo_service.h"

namespace {

using bwtest::TFakePhotoService;
using platform::Utf8ToWide;
using platform::WideToUtf8;

class FbPhotosResume : public ::testing::Test {
 protected:
  FbPhotosResume() : photos(TFBEndpoints{fake.GraphBase(), fake.RestBase(), fake.WebBase()}) {
    TFacebookClient& client = photos.Client();
    client.ClientId = TFakePhotoService::kClientId;
    client.TokenRetries = 1;
    client.OnLogin = THeadlessLogin(client.RedirectUri());
    // Each call makes a new stream, so every upload reads the same bytes from their start.
    photos.StreamSource = [] {
      auto stream = std::make_unique<TMemoryStream>();
      const std::string& jpeg = TFakePhotoService::SmallJpeg();
      stream->Write(jpeg.data(), jpeg.size());
      return stream;
    };
  }

  // A missing item gives "<no list>" instead of an empty string, so a failed lookup stands out in
  // an assertion message.
  static std::string Value(const TFBStringList* list, const char16_t* name) {
    return list ? WideToUtf8(JsonValue(name, *list)) : "<no list>";
  }
  static const TFBStringList* Item(const TFacebookPhotosResume::TReply& reply, int index) {
    const TFBStringList* data = reply ? reply->Child(u"data") : nullptr;
    return data && index < data->Count() ? data->Objects(index) : nullptr;
  }
  // -1 means no reply or no data child, which keeps a missing list apart from an empty one.
  static int Items(const TFacebookPhotosResume::TReply& reply) {
    const TFBStringList* data = reply ? reply->Child(u"data") : nullptr;
    return data ? data->Count() : -1;
  }
  // The JSON text of an object as the service lists it now.
  std::string ListedJson(const std::string& albumId, const std::string& id) {
    TFacebookPhotosResume::TReply reply;
    // An empty album id lists the albums; any other id lists that album's photos.
    const uint8_t code = albumId.empty() ? photos.ListAlbums(true, reply)
                                         : photos.ListPhotos(albumId, true, reply);
    EXPECT_EQ(code, kFbDone);
    for (int i = 0; i < Items(reply); ++i)
      if (Value(Item(reply, i), u"id") == id) return Value(Item(reply, i), u"json");
    return "";
  }

  TFakePhotoService fake;
  TFacebookPhotosResume photos;
};

// The first balanced pair, counted from the first opening brace, is returned, and only what
// follows it stays in the text. A closing brace before any opening one is skipped. With no
// balanced pair, the result is "" and the text is left alone.
TEST(FbExtractBracketed, NestedPairsAndWhatIsLeft) {
  struct Case {
    const char* text;
    const char* part;
    const char* rest;
  } cases[] = {
      {"x{a}y", "{a}", "y"},
      {"{a{b}{c}d}{e}", "{a{b}{c}d}", "{e}"},
      {"no braces", "", "no braces"},
      {"{never closed", "", "{never closed"},
      {"}{a}", "{a}", ""},
      // A brace inside a string shifts the match: the reader does not tell strings apart.
      {"{\"n\":\"}\"}", "{\"n\":\"}", "\"}"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(ExtractBracketed('{', '}', text), c.part) << c.text;
    EXPECT_EQ(text, c.rest) << c.text;
  }
}

// Only digits, with underscores allowed between runs of digits, form an object id. Dots, slashes
// and letters never pass.
TEST(FbObjectId, OnlyDigitsAndInnerUnderscores) {
  for (const char* good : {"1", "100001_900012", "0123456789"}) EXPECT_TRUE(IsFbObjectId(std::string(good)));
  for (const char* bad : {"", "..", "1/2", "_1", "1_", "12a", "1 2", "../../etc"})
    EXPECT_FALSE(IsFbObjectId(std::string(bad))) << bad;
}

// Tags lacking an id or name, or either coordinate, are dropped. A tag with an id is written as
// tag_uid, and one without as tag_text with its name escaped again. x and y become strings. A
// reply without data yields false.
TEST(FbTagList, SkipsIncompleteTagsAndEscapesNames) {
  TJsonParseResult tags = ParseJson(
      "{\"data\":[{\"x\":1,\"y\":2},{\"id\":\"7\",\"name\":\"Ann\",\"x\":12.5,\"y\":40},"
      "{\"name\":\"a \\\"dog\\\"\",\"x\":3,\"y\":4},{\"name\":\"no y\",\"x\":3}]}");
  ASSERT_TRUE(tags.Ok());
  std::string list;
  ASSERT_TRUE(BuildTagList(*tags.List, list));
  EXPECT_EQ(list,
            "[{\"tag_uid\":\"7\",\"x\":\"12.5\",\"y\":\"40\"},"
            "{\"tag_text\":\"a \\\"dog\\\"\",\"x\":\"3\",\"y\":\"4\"}]");
  TJsonParseResult none = ParseJson("{\"paging\":{}}");
  EXPECT_FALSE(BuildTagList(*none.List, list));
}

TEST_F(FbPhotosResume, ListsKeepEachItemsExactTextAcrossPages) {
  const std::string summer = fake.AddAlbum("Summer {beach}", "sand");
  const std::string winter = fake.AddAlbum("Winter");
  fake.AddAlbum("Spring");
  fake.AddPhoto(summer, "Us", {{"7", "Ann", "12.5", "40"}});
  // Page sizes 0 and 2 must give the same three items in order. Each item's json is its exact
  // listed text, including the braces in the album name.
  for (int pageSize : {0, 2}) {
    fake.SetPageSize(pageSize);
    TFacebookPhotosResume::TReply reply;
    ASSERT_EQ(photos.ListAlbums(true, reply), kFbDone);
    ASSERT_EQ(Items(reply), 3) << pageSize;
    EXPECT_EQ(Value(Item(reply, 0), u"json"),
              "{\"id\":\"" + summer + "\",\"name\":\"Summer {beach}\",\"description\":\"sand\","
              "\"updated_time\":\"" + fake.Albums()[0].UpdatedTime + "\"}");
    EXPECT_EQ(Value(Item(reply, 1), u"id"), winter);
    EXPECT_EQ(Value(Item(reply, 1), u"json"),
              "{\"id\":\"" + winter + "\",\"name\":\"Winter\",\"updated_time\":\"" +
                  fake.Albums()[1].UpdatedTime + "\"}");
    EXPECT_EQ(Value(Item(reply, 2), u"name"), "Spring");
  }
  TFacebookPhotosResume::TReply reply;
  ASSERT_EQ(photos.ListPhotos(summer, true, reply), kFbDone);
  ASSERT_EQ(Items(reply), 1);
  EXPECT_NE(Value(Item(reply, 0), u"json").find("\"tags\":{\"data\":[{\"id\":\"7\""),
            std::string::npos);
  // The expected URL is the graph base without its last six characters, followed by
  // files/<id>.jpg.
  EXPECT_EQ(Value(Item(reply, 0), u"source"), fake.GraphBase().substr(0, fake.GraphBase().size() - 6) +
                                                  "files/" + fake.Photos(summer)[0].Id + ".jpg");
}

TEST_F(FbPhotosResume, ListingFailuresAndMissingObjects) {
  fake.AddAlbum("A");
  TFacebookPhotosResume::TReply reply;
  // A 500 to the token check leaves the user unknown: no call is made for "<id>".
  fake.SetFail500(1);
  EXPECT_EQ(photos.ListAlbums(false, reply), kFbNoReply);
  EXPECT_TRUE(fake.CallsTo("graph", "albums").empty());
  ASSERT_EQ(photos.ListAlbums(false, reply), kFbDone);
  fake.SetFail500(1);  // a passing fault is asked again
  EXPECT_EQ(photos.ListAlbums(false, reply), kFbDone);
  EXPECT_EQ(Items(reply), 1);
  fake.SetFail500(2);  // twice is a failure, never an empty account
  EXPECT_EQ(photos.ListAlbums(false, reply), kFbNoReply);
  // An album that no longer exists lists no photos.
  EXPECT_EQ(photos.ListPhotos("999999", false, reply), kFbDone);
  EXPECT_EQ(Items(reply), 0);
  // Ids from outside never become request paths.
  const size_t calls = fake.Calls().size();
  // The call count taken just before shows that the bad id is rejected without any request.
  EXPECT_EQ(photos.ListPhotos("../me", false, reply), kFbBadData);
  EXPECT_EQ(fake.Calls().size(), calls);
  fake.SetRejectAllTokens(true);
  // With every token rejected the result is kFbNotAuthorised, not the kFbNoReply of a service
  // fault.
  EXPECT_EQ(photos.ListAlbums(false, reply), kFbNotAuthorised);
}

TEST_F(FbPhotosResume, CheckUpdatedTellsUnchangedChangedAndGone) {
  const std::string album = fake.AddAlbum("Summer", "sand");
  const std::string json = ListedJson("", album);
  ASSERT_FALSE(json.empty());
  std::string changed = json;
  // This replaces the four characters right after updated_time":" (15 characters, counting the
  // key's quotes, colon and opening quote) with 1999. The stored time then no longer matches the
  // listing.
  changed.replace(changed.find("updated_time\":\"") + 15, 4, "1999");
  struct Case {
    std::string stored;
    uint8_t code, state;
  } cases[] = {
      {json, kFbDone, kFbUnchanged},
      {changed, kFbDone, kFbChanged},
      {"{\"id\":\"424242\",\"updated_time\":\"2011-01-01T00:00:00+0000\"}", kFbDone, kFbGone},
      {"{\"id\":\"" + album + "\"}", kFbBadData, kFbUnchanged},  // no updated_time
      {"{\"id\":\"../" + album + "\",\"updated_time\":\"x\"}", kFbBadData, kFbUnchanged},
      {"{\"id\":", kFbBadData, kFbUnchanged},
  };
  // state starts at 99 so that a value CheckUpdated did not set shows up. It is checked only when
  // the code is kFbDone.
  for (const Case& c : cases) {
    uint8_t state = 99;
    TFacebookPhotosResume::TReply stored;
    EXPECT_EQ(photos.CheckUpdated(Utf8ToWide(c.stored), state, stored), c.code) << c.stored;
    if (c.code == kFbDone) {
      EXPECT_EQ(state, c.state) << c.stored;
    }
  }
  // A passing 500 must not make an existing album look gone (it would be created twice).
  fake.SetFail500(2);
  uint8_t state = 99;
  TFacebookPhotosResume::TReply stored;
  EXPECT_EQ(photos.CheckUpdated(Utf8ToWide(json), state, stored), kFbNoReply);
}

TEST_F(FbPhotosResume, RestoresAGoneAlbumAndPhotoWithItsTags) {
  const std::string album = fake.AddAlbum("Summer", "sand & sea");
  const std::string photo =
      fake.AddPhoto(album, "Us", {{"7", "Ann", "12.5", "40"}, {"", "dog", "3", "4"}});
  const std::string albumJson = ListedJson("", album);
  const std::string photoJson = ListedJson(album, photo);

  // Both still there: nothing is created or uploaded.
  TFacebookPhotosResume::TReply created;
  EXPECT_EQ(photos.RestoreAlbum(Utf8ToWide(albumJson), created), kFbDone);
  EXPECT_EQ(created, nullptr);
  EXPECT_EQ(photos.RestorePhoto(Utf8ToWide(photoJson), album, created), kFbDone);
  EXPECT_EQ(created, nullptr);
  EXPECT_EQ(fake.Albums().size(), 1u);
  EXPECT_EQ(fake.Photos().size(), 1u);

  // Once both objects are deleted, the stored JSON describes gone objects. Restore then creates a
  // new album from the stored name and description and returns it as the first data item, whose
  // json starts with the new id.
  fake.DeleteObject(album);
  fake.DeleteObject(photo);
  TFacebookPhotosResume::TReply newAlbum;
  ASSERT_EQ(photos.RestoreAlbum(Utf8ToWide(albumJson), newAlbum), kFbDone);
  const TFBStringList* albumItem = Item(newAlbum, 0);
  ASSERT_NE(albumItem, nullptr);
  const std::string newAlbumId = Value(albumItem, u"id");
  EXPECT_EQ(Value(albumItem, u"name"), "Summer");
  EXPECT_EQ(Value(albumItem, u"description"), "sand & sea");
  EXPECT_EQ(Value(albumItem, u"json").rfind("{\"id\":\"" + newAlbumId + "\"", 0), 0u);

  TFacebookPhotosResume::TReply newPhoto;
  // The photo goes into the new album. Its tags come back through one photos.addTag call, whose
  // pid joins the user id and the upload's pid key with '_'.
  ASSERT_EQ(photos.RestorePhoto(Utf8ToWide(photoJson), newAlbumId, newPhoto), kFbDone);
  const TFBStringList* photoItem = Item(newPhoto, 0);
  ASSERT_NE(photoItem, nullptr);
  const bwtest::TFakePhoto uploaded = fake.Photo(Value(photoItem, u"id"));
  EXPECT_EQ(uploaded.AlbumId, newAlbumId);
  EXPECT_EQ(uploaded.Name, "Us");
  EXPECT_EQ(uploaded.Jpeg, TFakePhotoService::SmallJpeg());
  EXPECT_EQ(fake.LastTagList(),
            "[{\"tag_uid\":\"7\",\"x\":\"12.5\",\"y\":\"40\"},"
            "{\"tag_text\":\"dog\",\"x\":\"3\",\"y\":\"4\"}]");
  const auto tagCalls = fake.CallsTo("rest", "method/photos.addTag");
  ASSERT_EQ(tagCalls.size(), 1u);
  EXPECT_EQ(tagCalls[0].Params.at("pid"),
            std::string(TFakePhotoService::kUserId) + "_" + uploaded.PidKey);
}

TEST_F(FbPhotosResume, RefusedAlbumAndMissingStream) {
  const std::string album = fake.AddAlbum("Summer");
  const std::string albumJson = ListedJson("", album);
  fake.DeleteObject(album);
  fake.SetRefuseAlbums(true);
  TFacebookPhotosResume::TReply reply;
  // The album is gone and the fake refuses new albums, so the restore reports kFbRefused.
  EXPECT_EQ(photos.RestoreAlbum(Utf8ToWide(albumJson), reply), kFbRefused);
  TJsonParseResult source = ParseJson("{\"name\":\"x\"}");
  photos.StreamSource = nullptr;
  // With no StreamSource there are no photo bytes to send, so the upload returns kFbBadData.
  EXPECT_EQ(photos.UploadPhoto(album + "/photos", *source.List, reply), kFbBadData);
}

}  // namespace
