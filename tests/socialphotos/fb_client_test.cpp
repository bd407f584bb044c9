/*
 * Exercises the photo service client end to end against an in-process fake service that serves
 * graph, rest and web bases and records every call it receives. The fixture points one client at
 * the fake, gives it a headless login callback, and keeps both alive for the whole test, so a
 * token obtained by an early request is reused by later ones. Each test drives Request,
 * RequestPages or GetAccessToken, then checks the returned request's state, result and error
 * alongside the calls the fake logged. The final test checks that the fake itself reports
 * malformed traffic, which is what gives the other tests their weight.
 */
#include "socialphotos/fb_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "core/log.h"
#include "socialphotos/fb_login.h"
#include "support/stream_writer.h"
#include "tests/fakes/fake_photo_service.h"
#include "tests/fakes/http_test_server.h"

namespace {

using bwtest::TFakePhotoService;
using platform::Utf8ToWide;
using platform::WideToUtf8;

// The fake reports an unknown requested field as a deviation, so any field added to these lists
// must also be one the fake knows.
constexpr const char* kAlbumFields = "id,name,description,updated_time";
constexpr const char* kPhotoFields = "id,name,source,updated_time,tags";

class FbClient : public ::testing::Test {
 protected:
  // Every endpoint is taken from the fake, so no request leaves the process; the first argument is
  // left null.
  FbClient() : client(nullptr, TFBEndpoints{fake.GraphBase(), fake.RestBase(), fake.WebBase()}) {
    client.ClientId = TFakePhotoService::kClientId;
    // One retry is what TokenErrorsRetryOnceOnlyWhenTheTokenWasHeld counts on: with it, an expired
    // held token costs exactly one extra login and one extra listing.
    client.TokenRetries = 1;
    // Display and scope are sent unchanged as dialog parameters; the first test compares them
    // character for character, including the blanks after the commas.
    client.SetDisplay("popup");
    client.SetScope("offline_access, user_photo_video_tags, user_photos, publish_stream");
    // The login runs without a browser: it loads the dialog URL it is given and returns the
    // redirect that reaches this redirect URI.
    client.OnLogin = THeadlessLogin(client.RedirectUri());
  }

  // The tests read State right after Request returns, so a request made without a completion
  // callback is expected to be finished by then.
  std::unique_ptr<TFBAPIRequest> Get(const std::string& path, const TFBParams& params,
                                     uint8_t jsonMode = TFBAPIRequest::kJsonParse) {
    return client.Request(path, &params, nullptr, nullptr, jsonMode, TFBAPIRequest::kGet);
  }
  std::unique_ptr<TFBAPIRequest> Albums() {
    // "<id>" is replaced by the logged-in user's id, so the fake records the call as kUserId +
    // "/albums". The huge limit asks for every album in a single reply.
    return Get("<id>/albums", {{"limit", "1000000000"}, {"fields", kAlbumFields}});
  }

  // Album listings that reached the Graph API (a request whose token was refused at the check
  // has no user id to put into its path).
  static size_t Listings(const TFakePhotoService& service) {
    size_t n = 0;
    for (const auto& call : service.Calls()) {
      // A bare "albums" path is counted as well, so a listing sent without a substituted id still
      // counts as having reached the service.
      n += call.Base == "graph" && (call.Path == "albums" ||
                                    call.Path == std::string(TFakePhotoService::kUserId) + "/albums");
    }
    return n;
  }

  static std::string Line(TFBStringList* list, const char16_t* name) {
    // A null list yields "<no list>" instead of being dereferenced, so a missing child fails the
    // comparison with a readable value rather than crashing the test.
    return list ? WideToUtf8(JsonValue(name, *list)) : "<no list>";
  }

  TFakePhotoService fake;
  TFacebookClient client;
};

TEST_F(FbClient, LogsInWithoutABrowserAndListsAlbumsAndPhotos) {
  const std::string summer = fake.AddAlbum("Léto, \"2011\" / beach", "sand & sea");
  fake.AddAlbum("Empty");
  const std::string photo =
      fake.AddPhoto(summer, "Us", {{"7", "Ann", "12.5", "40"}, {"", "dog", "3", "4"}});

  auto albums = Get("<id>/albums", {{"limit", "1000000000"}, {"fields", kAlbumFields}},
                    TFBAPIRequest::kJsonParseAndRaw);
  ASSERT_EQ(albums->State(), TFBAPIRequest::kDone);
  EXPECT_EQ(albums->HttpStatus(), 200);
  EXPECT_EQ(client.UserId(), TFakePhotoService::kUserId);
  // Album data comes back in insertion order, so object 0 is the summer album. Its quotes, slash,
  // ampersand and accented letter must survive the round trip unchanged.
  TFBStringList* data = albums->Result().Child(u"data");
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(data->Count(), 2);
  EXPECT_EQ(Line(data->Objects(0), u"id"), summer);
  EXPECT_EQ(Line(data->Objects(0), u"name"), "Léto, \"2011\" / beach");
  EXPECT_EQ(Line(data->Objects(0), u"description"), "sand & sea");
  EXPECT_EQ(WideToUtf8(JsonValue(u"json", albums->Result())), albums->ReplyText());

  // One login through the dialog, as the client asked for it; the token was checked once.
  const auto logins = fake.CallsTo("web", "dialog/oauth");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].Params.at("scope"), "offline_access, user_photo_video_tags, user_photos, publish_stream");
  EXPECT_EQ(logins[0].Params.at("display"), "popup");
  // The token is checked once against "me" before the listing, and that check is what supplies the
  // user id used in the path.
  EXPECT_EQ(fake.CallsTo("graph", "me").size(), 1u);
  const auto listed = fake.CallsTo("graph", std::string(TFakePhotoService::kUserId) + "/albums");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].Params.at("access_token"), fake.CurrentToken());
  EXPECT_EQ(listed[0].Params.at("fields"), kAlbumFields);

  auto photos = Get(summer + "/photos", {{"limit", "1000000000"}, {"fields", kPhotoFields}});
  ASSERT_EQ(photos->State(), TFBAPIRequest::kDone);
  TFBStringList* item = photos->Result().Child(u"data")->Objects(0);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(Line(item, u"id"), photo);
  TFBStringList* tags = item->Child(u"tags")->Child(u"data");
  ASSERT_NE(tags, nullptr);
  EXPECT_EQ(Line(tags->Objects(0), u"x"), "12.5");
  EXPECT_EQ(Line(tags->Objects(1), u"name"), "dog");
  // The photo's source is a real JPEG.
  const THTTPTextResult file = HttpGetText(Line(item, u"source"), &client.Settings());
  EXPECT_EQ(file.StatusCode, 200);
  EXPECT_EQ(file.Body, TFakePhotoService::SmallJpeg());
  EXPECT_EQ(file.Body.compare(0, 2, "\xFF\xD8"), 0);
  EXPECT_EQ(fake.LoginCount(), 1);
  // The token never reaches the diagnostic log.
  EXPECT_EQ(RedactSecrets("GET me?x=" + fake.CurrentToken()).find(fake.CurrentToken()),
            std::string::npos);

  // A single object with fields; a deleted one is a GraphMethodException.
  auto one = Get(photo, {{"fields", kPhotoFields}});
  EXPECT_EQ(Line(&one->Result(), u"name"), "Us");
  fake.DeleteObject(photo);
  auto gone = Get(photo, {{"fields", kPhotoFields}});
  // A deleted object comes back as HTTP 400 with a typed error body, and the request ends in
  // kServiceError with that type copied into Error().
  EXPECT_EQ(gone->State(), TFBAPIRequest::kServiceError);
  ASSERT_NE(gone->Error(), nullptr);
  EXPECT_EQ(gone->Error()->Type, u"GraphMethodException");
  EXPECT_EQ(gone->HttpStatus(), 400);
}

TEST_F(FbClient, RefusedLoginEndsTheRequestAsDenied) {
  fake.SetDenyLogin(true);
  auto request = Albums();
  EXPECT_EQ(request->State(), TFBAPIRequest::kUserDenied);
  // The refused redirect is still kept in LastRedirect for diagnosis. ConfirmedRedirect, which
  // holds only a successful login, stays empty.
  EXPECT_EQ(UrlQueryValue("error_reason", client.LastRedirect()), "user_denied");
  EXPECT_TRUE(client.ConfirmedRedirect().empty());
  EXPECT_FALSE(client.HasToken());
  // Nothing went to the Graph API with an empty token.
  for (const auto& call : fake.Calls()) EXPECT_NE(call.Base, "graph") << call.Path;
}

TEST_F(FbClient, TokenErrorsRetryOnceOnlyWhenTheTokenWasHeld) {
  const struct {
    const char* name;
    bool expire, rejectAll;
    uint8_t state;
    int logins;
    size_t listings;
  } cases[] = {
      // The token expired on the service: one new login, the second run succeeds.
      {"expired", true, false, TFBAPIRequest::kDone, 2, 3},
      // Every token is refused: one retry, then the second error stands.
      {"rejected", false, true, TFBAPIRequest::kServiceError, 2, 3},
  };
  // Each case builds its own service and client, so login counts, call logs and the held token
  // start from zero.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFakePhotoService service;
    TFacebookClient fresh(nullptr,
                          TFBEndpoints{service.GraphBase(), service.RestBase(), service.WebBase()});
    fresh.ClientId = TFakePhotoService::kClientId;
    fresh.TokenRetries = 1;
    fresh.OnLogin = THeadlessLogin(fresh.RedirectUri());
    const TFBParams params = {{"fields", kAlbumFields}};
    // The first request logs in once and lists once, so every case begins with logins = 1 and
    // listings = 1.
    auto first = fresh.Request("<id>/albums", &params, nullptr, nullptr, 0, TFBAPIRequest::kGet);
    ASSERT_EQ(first->State(), TFBAPIRequest::kDone);
    // The confirmed redirect carries the token in its fragment exactly as the service issued it.
    EXPECT_NE(fresh.ConfirmedRedirect().find("#access_token=" + service.CurrentToken()),
              std::string::npos);
    // Expected counts, worked through: expired gives listing 2 refused, a new login, listing 3
    // succeeds, so 2 logins and 3 listings. Rejected also retries once, with the same counts, but
    // the second refusal stands.
    if (c.expire) service.ExpireToken();
    if (c.rejectAll) service.SetRejectAllTokens(true);
    auto second = fresh.Request("<id>/albums", &params, nullptr, nullptr, 0, TFBAPIRequest::kGet);
    EXPECT_EQ(second->State(), c.state);
    EXPECT_EQ(service.LoginCount(), c.logins);
    EXPECT_EQ(Listings(service), c.listings);
    if (c.state == TFBAPIRequest::kDone) {
      EXPECT_EQ(second->Error(), nullptr);
    } else {
      ASSERT_NE(second->Error(), nullptr);
      EXPECT_EQ(second->Error()->Type, u"OAuthException");
    }
  }
}

TEST_F(FbClient, ATokenFromANewLoginIsNotRetried) {
  // The token the request itself logged in for is refused: no second login, no second run.
  fake.AddAlbum("A");
  fake.SetRejectAllTokens(true);
  int logins = 0;
  // The wrapper counts logins so the test can show that a token obtained within this request is
  // not retried. One login and one refused listing is the whole exchange.
  client.OnLogin = [&](const std::string& url) {
    ++logins;
    return THeadlessLogin(client.RedirectUri())(url);
  };
  auto request = Albums();
  EXPECT_EQ(request->State(), TFBAPIRequest::kServiceError);
  ASSERT_NE(request->Error(), nullptr);
  EXPECT_EQ(request->Error()->Type, u"OAuthException");
  EXPECT_EQ(logins, 1);
  EXPECT_EQ(Listings(fake), 1u);
}

TEST_F(FbClient, RedirectsGiveTokenAndLifetime) {
  bwtest::THttpTestServer me;
  bwtest::THttpTestResponse answer;
  answer.Body = R"({"id":"42"})";
  me.SetResponse(answer);
  const struct {
    std::string redirect;
    std::string token;
    // The client treats a token as expired 20 s before its stated lifetime ends. Example:
    // expires_in=5184000 gives a current time of 5183980 s.
    int64_t currentFor;  // seconds after receipt the token stays current; -1: never expires
  } cases[] = {
      {"https://x/connect/login_success.html#access_token=AbC&expires_in=0", "AbC", -1},
      {"https://x/connect/login_success.html#access_token=AbC", "AbC", -1},
      {"https://x/connect/login_success.html#access_token=t%7C1&expires_in=5184000", "t|1",
       5184000 - 20},
      {"https://x/connect/login_success.html#access_token=q&expires_in=x1", "q", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.redirect);
    TFacebookClient fresh(nullptr, TFBEndpoints{me.Url("/"), me.Url("/"), me.Url("/")});
    int64_t now = 1000000;
    // An injected clock lets the test move time forward without sleeping. GetAccessToken reads it
    // both when it stores a lifetime and when it checks one.
    fresh.SetClock([&now] { return now; });
    int logins = 0;
    fresh.OnLogin = [&](const std::string&) {
      ++logins;
      return c.redirect;
    };
    // Starting from true proves that GetAccessToken clears the flag when it had to log in. The
    // second call sets it, because the stored token was reused.
    bool had = true;
    EXPECT_EQ(fresh.GetAccessToken(had), c.token);
    EXPECT_EQ(fresh.UserId(), "42");
    EXPECT_FALSE(had);
    // Tokens that never expire are pushed 400 days (34,560,000 s) ahead. Others go to one second
    // before the trimmed lifetime, for example 1000000 + 5183979.
    now += c.currentFor < 0 ? 400 * 86400 : c.currentFor - 1;
    EXPECT_EQ(fresh.GetAccessToken(had), c.token);
    EXPECT_TRUE(had);
    EXPECT_EQ(logins, 1);
    if (c.currentFor >= 0) {
      // Example for the third case: the clock moves from 1000000 + 5183979 to 1000000 + 5183980,
      // which reaches the trimmed lifetime, so a second login follows.
      now += 1;  // now + 20 s reaches the end of the lifetime: expired, log in again
      fresh.GetAccessToken(had);
      EXPECT_EQ(logins, 2);
    }
  }
}

TEST_F(FbClient, NoLoginCallbackAndAnInvalidNewToken) {
  TFacebookClient none(nullptr, TFBEndpoints{fake.GraphBase(), fake.RestBase(), fake.WebBase()});
  bool had = true;
  // With no OnLogin set, the call returns the kFcbTokenError marker and reports that no token was
  // held.
  EXPECT_EQ(none.GetAccessToken(had), kFcbTokenError);
  EXPECT_FALSE(had);

  fake.SetRejectAllTokens(true);
  // The login succeeds, but the new token is refused when checked. The client then returns
  // kFcbTokenInvalid, drops the token, and clears the user id.
  EXPECT_EQ(client.GetAccessToken(had), kFcbTokenInvalid);
  EXPECT_FALSE(client.HasToken());
  EXPECT_EQ(client.UserId(), "");
}

TEST_F(FbClient, RestMethodsArePostsWithFormatJson) {
  const std::string album = fake.AddAlbum("A");
  const std::string photo = fake.AddPhoto(album, "p");
  const std::string key = fake.Photo(photo).PidKey;
  // The tag list is passed as one JSON string parameter, and the fake stores it verbatim; the
  // blank and ampersand test its encoding.
  const std::string tags = R"([{"tag_uid":"7","x":"10","y":"20"},{"tag_text":"a b&c","x":"1","y":"2"}])";
  const TFBParams params = {{"tags", tags}, {"pid", "<id>_" + key}};

  // A path starting with "METHOD/" selects the REST base. It is sent as a POST with format=json
  // even though kGet was asked for.
  auto request = client.Request("METHOD/photos.addTag", &params, nullptr, nullptr, 0,
                                TFBAPIRequest::kGet);
  EXPECT_TRUE(request->IsRest());
  EXPECT_EQ(request->State(), TFBAPIRequest::kDone);  // the bare "true" of success
  EXPECT_EQ(fake.LastTagList(), tags);
  const auto calls = fake.CallsTo("rest", "METHOD/photos.addTag");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Method, "POST");
  // "<id>" inside a parameter value is replaced as well as in the path.
  EXPECT_EQ(calls[0].Params.at("pid"), std::string(TFakePhotoService::kUserId) + "_" + key);
  EXPECT_EQ(calls[0].Params.at("format"), "json");

  fake.SetRestReply("false");
  // Lowercase "method/" is accepted too. A bare false reply becomes a service error whose type is
  // the literal text "false".
  auto refused = client.Request("method/photos.addTag", &params, nullptr, nullptr, 0, 0);
  EXPECT_EQ(refused->State(), TFBAPIRequest::kServiceError);
  ASSERT_NE(refused->Error(), nullptr);
  EXPECT_EQ(refused->Error()->Type, u"false");

  const TFBParams wrong = {{"tags", "[]"}, {"pid", "<id>_1"}};
  auto error = client.Request("method/photos.addTag", &wrong, nullptr, nullptr, 0, 0);
  ASSERT_NE(error->Error(), nullptr);
  // For a REST error object, the numeric error code becomes Type and the error text becomes
  // Message.
  EXPECT_EQ(error->Error()->Type, u"100");
  EXPECT_EQ(error->Error()->Message, u"Invalid parameter");
}

TEST_F(FbClient, UploadsAPhotoAsMultipartAndCreatesAlbums) {
  // The album name carries a non-ASCII letter and the message carries % and &. Both must reach the
  // fake intact through form encoding.
  const TFBParams albumParams = {{"name", "Nové album"}, {"message", "50% off & more"}};
  auto created = client.Request("<id>/albums", &albumParams, nullptr, nullptr, 0,
                                TFBAPIRequest::kPost);
  ASSERT_EQ(created->State(), TFBAPIRequest::kDone);
  const std::string album = WideToUtf8(JsonValue(u"id", created->Result()));
  ASSERT_EQ(fake.Albums().size(), 1u);
  EXPECT_EQ(fake.Albums()[0].Name, "Nové album");
  EXPECT_EQ(fake.Albums()[0].Description, "50% off & more");

  auto file = std::make_unique<TMemoryStream>();
  const std::string& jpeg = TFakePhotoService::SmallJpeg();
  file->Write(jpeg.data(), jpeg.size());
  const TFBParams photoParams = {{"message", "Caption \"one\"\r\nline two"}};
  // The stream is moved into the request, which owns it from then on; kUpload sends it as a
  // multipart file part.
  auto uploaded = client.Request(album + "/photos", &photoParams, std::move(file), nullptr, 0,
                                 TFBAPIRequest::kUpload);
  ASSERT_EQ(uploaded->State(), TFBAPIRequest::kDone);
  const std::string id = WideToUtf8(JsonValue(u"id", uploaded->Result()));
  EXPECT_EQ(fake.Photo(id).Jpeg, jpeg);
  EXPECT_EQ(fake.Photo(id).Name, "Caption \"one\"\r\nline two");
  const auto calls = fake.CallsTo("graph", album + "/photos");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Params.at("access_token"), fake.CurrentToken());
  // The body on the wire, byte for byte: the caller's parameters, the token, then the file.
  bool seen = false;
  for (const auto& sent : fake.Server().Requests()) {
    if (sent.Method != "POST" || sent.Target != "/graph/" + album + "/photos") continue;
    seen = true;
    const std::string type = sent.Header("Content-Type");
    // The boundary is whatever follows "boundary=" in the header, which is nine characters long,
    // so the expected body can be rebuilt with the client's own boundary.
    const std::string boundary = type.substr(type.find("boundary=") + 9);
    TMemoryStream expected;
    expected.Write(jpeg.data(), jpeg.size());
    // Part order matters for the byte-for-byte comparison: the caller's parameters, then
    // access_token, then the file.
    EXPECT_EQ(sent.Body, MultipartBody(boundary, {{"message", "Caption \"one\"\r\nline two"},
                                                  {"access_token", fake.CurrentToken()}},
                                       expected));
  }
  EXPECT_TRUE(seen);

  // An upload without a stream fails as kServiceError but carries no parsed error, because the
  // service never answered.
  auto noStream = client.Request(album + "/photos", &photoParams, nullptr, nullptr, 0,
                                 TFBAPIRequest::kUpload);
  EXPECT_EQ(noStream->State(), TFBAPIRequest::kServiceError);
  EXPECT_EQ(noStream->Error(), nullptr);

  fake.SetRefuseAlbums(true);
  auto refused = client.Request("<id>/albums", &albumParams, nullptr, nullptr, 0,
                                TFBAPIRequest::kPost);
  EXPECT_EQ(refused->State(), TFBAPIRequest::kServiceError);
  ASSERT_NE(refused->Error(), nullptr);
  EXPECT_EQ(refused->Error()->Type, u"FacebookApiException");

  // kJsonRawOnly skips parsing. The raw reply "true" is found only under the "json" key.
  auto removed = client.Request(id, nullptr, nullptr, nullptr, TFBAPIRequest::kJsonRawOnly,
                                TFBAPIRequest::kDelete);
  EXPECT_EQ(removed->State(), TFBAPIRequest::kDone);
  EXPECT_EQ(JsonValue(u"json", removed->Result()), u"true");
  EXPECT_TRUE(fake.Photos(album).empty());
}

TEST_F(FbClient, ProxyAuthenticationIsAskedABoundedNumberOfTimes) {
  fake.AddAlbum("A");
  bool had = false;
  // A token is obtained before any proxy refusals are set, so the 407 answers fall on the listing
  // rather than on the login.
  ASSERT_FALSE(client.GetAccessToken(had).empty());
  const struct {
    const char* name;
    int refusals;
    bool callback;
    uint8_t state;
    int prompts;
  } cases[] = {
      {"accepted after one prompt", 1, true, TFBAPIRequest::kDone, 1},
      {"no callback", 1, false, TFBAPIRequest::kProxyFailed, 0},
      {"refused every time", 1000, true, TFBAPIRequest::kProxyFailed,
       TFacebookClient::kMaxProxyPrompts},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake answers 407 this many times before serving normally. It is reset to 0 after each
    // case so that leftover refusals never carry into the next case.
    fake.SetProxy407(c.refusals);
    int prompts = 0;
    // Clearing the callback first also drops the previous case's lambda, which refers to that
    // case's prompts counter.
    client.OnProxyCredentials = nullptr;
    if (c.callback) {
      client.OnProxyCredentials = [&](TFBAPIRequest&, std::string& user, std::string& password) {
        ++prompts;
        user = "proxyuser";
        password = "proxy pass";
        return true;
      };
    }
    auto request = Albums();
    EXPECT_EQ(request->State(), c.state);
    EXPECT_EQ(prompts, c.prompts);
    if (c.state == TFBAPIRequest::kProxyFailed) {
      EXPECT_EQ(request->HttpStatus(), 407);
    }
    fake.SetProxy407(0);
  }
  // Credentials accepted in the first case stay in the client's settings after the loop.
  EXPECT_EQ(client.Settings().ProxyUserName, "proxyuser");
}

TEST_F(FbClient, AnHttp500IsParsedAsAnyReply) {
  fake.AddAlbum("A");
  bool had = false;
  client.GetAccessToken(had);
  // One HTTP 500 whose body is still parsed as an error reply: the request records status 500 and
  // takes its error type from the body.
  fake.SetFail500(1);
  auto request = Albums();
  EXPECT_EQ(request->HttpStatus(), 500);
  EXPECT_EQ(request->State(), TFBAPIRequest::kServiceError);
  ASSERT_NE(request->Error(), nullptr);
  EXPECT_EQ(request->Error()->Type, u"Exception");
}

TEST_F(FbClient, ListingsFollowPagesAndRetryA500Once) {
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(fake.AddAlbum("Album " + std::to_string(i)));
  // Five albums at two per page give pages of 2, 2 and 1, which is where the expected three pages
  // come from.
  fake.SetPageSize(2);
  const struct {
    const char* name;
    int fail500;
    bool ok;
    size_t pages;
  } cases[] = {
      {"two 500s fail the listing", 2, false, 1},
      {"three pages", 0, true, 3},
      {"one 500 is asked again", 1, true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool had = false;
    // The token is obtained before the 500s are set, so the failures land on the listing pages
    // rather than on the token check.
    client.GetAccessToken(had);
    fake.SetFail500(c.fail500);
    const TFBParams params = {{"limit", "1000000000"}, {"fields", kAlbumFields}};
    // RequestPages follows the paging cursor of each reply, keeping the caller's parameters and
    // putting one access token on each call.
    auto listing = client.RequestPages("<id>/albums", params, true);
    EXPECT_EQ(listing.Ok, c.ok);
    ASSERT_EQ(listing.Pages.size(), c.pages);
    if (!c.ok) {
      EXPECT_EQ(listing.Pages.back()->HttpStatus(), 500);
      continue;
    }
    std::vector<std::string> seen;
    for (const auto& page : listing.Pages) {
      EXPECT_EQ(page->State(), TFBAPIRequest::kDone);
      EXPECT_FALSE(JsonValue(u"json", page->Result()).empty());
      TFBStringList* data = page->Result().Child(u"data");
      ASSERT_NE(data, nullptr);
      for (int i = 0; i < data->Count(); ++i) seen.push_back(Line(data->Objects(i), u"id"));
    }
    // Ids gathered across the pages must match insertion order exactly, so no page may be skipped
    // or repeated.
    EXPECT_EQ(seen, ids);
  }
  // The pages after the first asked for the same fields, with one token each.
  const auto calls = fake.CallsTo("graph", std::string(TFakePhotoService::kUserId) + "/albums");
  ASSERT_FALSE(calls.empty());
  // The last recorded call is a later page, and it still carries the original fields together with
  // the paging cursor taken from the reply before it.
  EXPECT_EQ(calls.back().Params.at("fields"), kAlbumFields);
  EXPECT_EQ(calls.back().Params.at("after"), "4");
}

TEST(FbLogin, LoadedAddressesGiveTheLoginOutcome) {
  const std::string page = "https://www.example.com/connect/login_success.html";
  const struct {
    std::string url, outcome;
  } cases[] = {
      {page + "#access_token=abc&expires_in=0", page + "#access_token=abc&expires_in=0"},
      {page + "?error_reason=user_denied&error=access_denied", "ERROR"},
      {page, ""},
      {"https://www.example.com/dialog/oauth?client_id=1", ""},
      {"https://evil.example/?next=" + page + "#access_token=abc", ""},
  };
  // The success fragment on the expected page returns the full URL, and an error query returns
  // "ERROR". The bare page, other pages, and a URL that only contains the page inside its query
  // string all give "".
  for (const auto& c : cases) EXPECT_EQ(LoginOutcomeOfUrl(c.url, page), c.outcome) << c.url;
}

TEST_F(FbClient, TheTokenNeverTravelsInTheClearToAnotherHost) {
  bwtest::THttpTestServer other;
  // Graph and rest use plain http on a host other than the web base, so the client refuses to send
  // the token there. The request ends as kEmptyReply with status 0.
  TFacebookClient insecure(nullptr, TFBEndpoints{"http://photos.example.invalid/",
                                                 "http://photos.example.invalid/",
                                                 fake.WebBase()});
  insecure.ClientId = TFakePhotoService::kClientId;
  insecure.OnLogin = THeadlessLogin(insecure.RedirectUri());
  auto request = insecure.Request("me", nullptr, nullptr, nullptr, 0, TFBAPIRequest::kGet);
  EXPECT_EQ(request->State(), TFBAPIRequest::kEmptyReply);
  EXPECT_EQ(request->HttpStatus(), 0);

  // The login without a browser does not follow a redirect to a plain-text host either.
  bwtest::THttpTestResponse hop;
  hop.Status = 302;
  hop.Headers = {{"Location", "http://login.example.invalid/dialog"}};
  other.SetResponse(hop);
  // The headless login stops at a redirect to a plain-http host and returns "", and the test
  // server saw exactly one request.
  EXPECT_EQ(THeadlessLogin("https://x/connect/login_success.html")(other.Url("/dialog/oauth")), "");
  EXPECT_EQ(other.RequestCount(), 1u);
}

TEST_F(FbClient, AnswersAfterASlowServiceAndPumpsWhileWaiting) {
  fake.AddAlbum("A");
  // A 300 ms delay makes the request wait, so the client calls OnWait while it waits.
  fake.SetDelay(std::chrono::milliseconds(300));
  int pumps = 0;
  client.OnWait = [&pumps] { ++pumps; };
  std::atomic<bool> completed{false};
  // With a completion callback, Request can return before the reply arrives; WaitFor blocks until
  // it does, and only then is the flag read.
  auto async = client.Request("<id>/albums", nullptr, nullptr,
                              [&completed](TFBAPIRequest& r) {
                                completed = r.State() == TFBAPIRequest::kDone;
                              },
                              0, TFBAPIRequest::kGet);
  async->WaitFor();
  EXPECT_TRUE(completed.load());
  auto waited = Albums();
  EXPECT_EQ(waited->State(), TFBAPIRequest::kDone);
  EXPECT_GT(pumps, 0);
}

TEST_F(FbClient, ProgressCanCancelARequest) {
  fake.AddAlbum("A");
  bool had = false;
  client.GetAccessToken(had);
  // The progress callback asks to cancel on its first call, so the request ends as kCancelled
  // instead of kDone.
  client.OnProgress = [](TFBAPIRequest&, int64_t, int64_t, bool& cancel) { cancel = true; };
  auto request = Albums();
  EXPECT_EQ(request->State(), TFBAPIRequest::kCancelled);
}

}  // namespace

namespace {

// The fake must notice what a faulty client would send, or the tests above prove little.
TEST(FakePhotoService, NoticesDeviationsOfTheClient) {
  // Each case sends one hand-built request straight to the fake, and expects the fake's first
  // recorded deviation to contain the given text.
  const struct {
    const char* name;
    std::string path;  // below the fake's root
    std::string body;  // POST body; empty for a GET
    std::string contentType;
    const char* deviation;
  } cases[] = {
      {"raw comma", "/graph/me?access_token=x&fields=id,name", "", "", "not percent-encoded"},
      {"raw blank in a form", "/graph/100001/albums", "access_token=x&name=a b", "",
       "not percent-encoded"},
      {"token twice", "/graph/me?access_token=x&access_token=y", "", "", "access_token sent 2"},
      {"REST without format", "/rest/method/photos.addTag", "access_token=x&pid=1", "",
       "format=json"},
      {"unknown field", "/graph/me?access_token=x&fields=id%2Cbirthday", "", "", "unknown field"},
      {"bad boundary", "/graph/1/photos", "--b\r\n", "Content-Type: multipart/form-data; boundary=b",
       "upload content type"},
      {"file part headers", "/graph/1/photos",
       "--0000ABCD_HTTPU_boundary\r\ncontent-disposition: form-data; name=\"file\"\r\n\r\nxx\r\n"
       "--0000ABCD_HTTPU_boundary--\r\n",
       "Content-Type: multipart/form-data; boundary=0000ABCD_HTTPU_boundary",
       "unexpected part headers"},
      {"login with another client id",
       "/web/dialog/oauth?scope=a&client_id=1&redirect_uri=x&response_type=token&display=popup", "",
       "", "client_id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFakePhotoService fake;
    // With failing turned off, the fake records a deviation instead of failing the request, so the
    // test can read Deviations afterwards.
    fake.SetFailOnDeviation(false);
    THTTPGet get;
    TMemoryStreamWriter out;
    get.SetURL(fake.Server().Url(c.path));
    get.RequestBody = c.body;
    get.ContentType = c.contentType;
    get.Output = &out;
    // Any status is accepted so that an error reply from the fake does not end Execute before the
    // deviation can be checked.
    get.Settings().AcceptAnyStatus = 1;
    get.Execute();
    const auto deviations = fake.Deviations();
    ASSERT_FALSE(deviations.empty());
    EXPECT_NE(deviations[0].find(c.deviation), std::string::npos) << deviations[0];
  }
}

}  // namespace
