// The backup service over real sockets: the bwservice program runs as a child on 127.0.0.1 and
// every call goes through HTTP as the client sends it.

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/crypt_url.h"
#include "support/md5.h"
#include "support/xml.h"
#include "tests/fakes/hermetic_env.h"
#include "tests/fakes/service_fixture.h"
#include "tests/fakes/test_files.h"

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// Result of one HTTP exchange. Connected is true only when curl_easy_perform returned CURLE_OK,
// and Status is read from libcurl even when it did not. Headers holds every received header line
// with its CRLF, so tests can search for "Name: value\r\n".
struct THttpAnswer {
  bool Connected = false;
  long Status = 0;
  std::string Headers;
  std::string Body;
};

// libcurl write and header callback. It appends size*count bytes to the std::string passed as user
// data and returns that same count. Returning any other count would make libcurl end the transfer
// with a write error.
size_t Append(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// Sends one blocking request on a new easy handle: a GET when postBody is null, otherwise a POST
// of the body's exact byte count. The explicit size lets binary chunk bodies with zero bytes go
// out whole. NOPROXY "*" keeps proxy settings in the environment away from the loopback service,
// and each request gives up after 60 seconds.
THttpAnswer Http(const std::string& url, const std::string* postBody = nullptr,
                 const std::vector<std::string>& headers = {}) {
  THttpAnswer answer;
  // The deleter runs curl_easy_cleanup on every return path, including after a failed perform.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Append);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer.Body);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, Append);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &answer.Headers);
  if (postBody) {
    curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
    // POSTFIELDS points at the caller's string and does not copy it. The string must outlive
    // curl_easy_perform, which holds because postBody belongs to the caller for the whole call.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, postBody->data());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(postBody->size()));
  }
  // Status is queried even after a failure, so a dropped connection leaves it at whatever libcurl
  // reports. Chunk forces it to 0 in that case.
  answer.Connected = curl_easy_perform(curl.get()) == CURLE_OK;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &answer.Status);
  // The header list is freed only after the transfer, because libcurl reads it during
  // curl_easy_perform.
  curl_slist_free_all(list);
  return answer;
}

// Feeds the pairs to TCryptURL in the given order and returns its encoded form, which the tests
// put into cu, cr or tbcu query parameters.
std::string Pack(const Params& params) {
  TCryptURL codec;
  for (const auto& [name, value] : params) codec.SetParam(name, value);
  return codec.Encode();
}

// The answer element's attributes (and its raw text for children), as the client reads them.
struct TAnswer {
  // HTTP status; it is kept even when the named element is missing.
  long Status = 0;
  // The element's Status attribute, or empty when the element is absent.
  std::string Word;
  // Every attribute of the element by name; when a name repeats, the later value wins.
  std::map<std::string, std::string> Attrs;
  // Raw body, kept for tests that look at child elements or plain-text answers.
  std::string Body;
};

// Parses the body and reads only the first element with the given name. If that element is
// missing, for example in a plain-text "Expired" body or an error page, it returns Status and Body
// with Word and Attrs left empty.
TAnswer ReadAnswer(const THttpAnswer& http, const std::string& element) {
  TAnswer a;
  a.Status = http.Status;
  a.Body = http.Body;
  TXML xml;
  xml.LoadFromString(http.Body);
  TXMLTag* tag = xml.Root()->FindFirst(element);
  if (!tag) return a;
  for (const auto& attr : tag->Attributes) a.Attrs[attr.Name] = attr.Value;
  a.Word = tag->GetAttribute("Status");
  return a;
}

// Fields read from the upload endpoint's SOAP answer by text search rather than an XML parse;
// Status is 0 when the connection failed.
struct TChunkAnswer {
  long Status = 0;
  std::string Word, UploadId, Token;
  bool HasApiMsg = false;
};

// Builds the multipart/related upload message. The first part is a SOAP envelope whose header
// carries the packed parameters and the token, and whose body points at the data through
// xop:Include. The second part holds the raw bytes with binary transfer encoding. Each part starts
// with CRLF--boundary and the message ends with --boundary--. The data is joined as std::string,
// so zero bytes survive.
std::string ChunkMessage(const std::string& boundary, const std::string& packed,
                         const std::string& token, const std::string& data) {
  return "\r\n--" + boundary +
         "\r\nContent-ID: <http://brimstow.invalid/upload/0>\r\n"
         "Content-Transfer-Encoding: 8bit\r\n"
         "Content-Type: application/xop+xml;charset=utf-8;type=\"application/soap+xml\"\r\n\r\n"
         "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:a=\"http://www.w3.org/2005/08/addressing\">\r\n<s:Header>\r\n"
         "<h:CU xmlns:h=\"http://brimstow.invalid/backup/\">" +
         packed +
         "</h:CU>\r\n"
         "<h:Token xmlns:h=\"http://brimstow.invalid/backup/\">" +
         token +
         "</h:Token>\r\n"
         "</s:Header>\r\n<s:Body>\r\n<UplPars xmlns=\"http://brimstow.invalid/backup/\">\r\n"
         "<Data>\r\n<xop:Include xmlns:xop=\"http://www.w3.org/2004/08/xop/include\" "
         "href=\"cid:x\"/>\r\n</Data>\r\n</UplPars>\r\n</s:Body>\r\n</s:Envelope>\r\n\r\n--" +
         boundary +
         "\r\nContent-ID: <http://brimstow.invalid/upload/1/634221475308161570>\r\n"
         "Content-Transfer-Encoding: binary\r\nContent-Type: application/octet-stream\r\n\r\n" +
         data + "\r\n--" + boundary + "--\r\n\r\n";
}

// Returns the text between the first <name> and the first </name>, or empty if either is missing.
// It matches only a tag with no attributes. Example: "<Status>OK</Status>" with "Status" gives a=0
// and open.size()=8, so substr(8, 2) is "OK".
std::string ChildText(const std::string& body, const std::string& name) {
  const std::string open = "<" + name + ">", close = "</" + name + ">";
  const size_t a = body.find(open), b = body.find(close);
  if (a == std::string::npos || b == std::string::npos) return {};
  return body.substr(a + open.size(), b - a - open.size());
}

// One client session against the service.
class TClient {
 public:
  // Keeps a reference to the fixture, which must outlive the client. Copies of a client share that
  // fixture and copy Token, Base, Set and Job, which the concurrent-upload test relies on.
  explicit TClient(const bwtest::TServiceFixture& service) : fService(service) {}

  // Calls FreeReg or Auth on the fixture's own URL. On OK it stores Token and UrlBase, and every
  // later call goes to that UrlBase. at() throws if an OK answer lacks either attribute. Any other
  // word leaves the earlier Token and Base unchanged.
  TAnswer Login(const std::string& login, const std::string& password, bool signUp = false) {
    const auto a = ReadAnswer(
        Http(fService.BaseUrl() + "api/client.asmx/" + (signUp ? "FreeReg" : "Auth") +
             "?cu=" + Pack({{"L", login}, {"P", password}, {"CfgId", "1"}, {"CL_T", "WIN"}})),
        signUp ? "FreeRegResult" : "AuthResult");
    if (a.Word == "OK") {
      Token = a.Attrs.at("Token");
      Base = a.Attrs.at("UrlBase");
    }
    return a;
  }

  // Sends a GET to Base + api/client.asmx/name with the token in plain text and the parameters
  // packed into cu. It needs a successful Login first; with an empty Base the URL cannot connect
  // and the answer has Status 0.
  TAnswer Call(const std::string& name, const std::string& element, const Params& params) {
    return ReadAnswer(
        Http(Base + "api/client.asmx/" + name + "?token=" + Token + "&cu=" + Pack(params)),
        element);
  }

  // Sends the set choice with the machine id and the BSI, FN and FU fields. ReadAnswer keeps only
  // the result element's own attributes, so on OK the body is parsed again to take the Id of the
  // nested BackupSet. On any other word, such as Multiple, Set stays as it was.
  TAnswer ChooseSet(const std::string& hwid = "HW1", const std::string& fn = "0",
                    const std::string& fu = "0", const std::string& bsi = "") {
    const auto a = Call(
        "GetBackupSet", "BackupSetResult",
        {{"BSI", bsi}, {"HWID", hwid}, {"Host", "host"}, {"User", "user"}, {"FN", fn}, {"FU", fu}});
    if (a.Word == "OK") {
      TXML xml;
      xml.LoadFromString(a.Body);
      Set = GetAttribute(xml.Root()->FindFirst("BackupSetResult")->FindFirst("BackupSet"), "Id");
    }
    return a;
  }

  // Needs Set from ChooseSet, and stores the job id only on OK.
  TAnswer BeginJob() {
    const auto a = Call("BeginBackupJob", "BeginJobResult", {{"BSI", Set}});
    if (a.Word == "OK") Job = a.Attrs.at("JobId");
    return a;
  }

  // Uses UploadDir when create is true and UpdateDir otherwise, with a fixed date and attribute D;
  // only the status word comes back.
  std::string Dir(const std::string& path, bool create = true) {
    return Call(create ? "UploadDir" : "UpdateDir", create ? "UploadDirResult" : "UpdateDirResult",
                {{"BSI", Set},
                 {"BJI", Job},
                 {"Path", path},
                 {"CDate", "20240101 8:00:00"},
                 {"Attrs", "D"}})
        .Word;
  }

  // The announcement of one whole file: the size and MD5 of the entire content, fixed dates and
  // attribute A. The same list goes with every chunk of an upload, and tests pair it with wrong
  // bytes to cause a digest mismatch.
  Params FileParams(const std::string& path, const std::string& content) {
    return {{"BSI", Set},
            {"BJI", Job},
            {"Path", path},
            {"Size", std::to_string(content.size())},
            {"MD5", MD5Text(content)},
            {"CDate", "20240101 8:00:00"},
            {"MDate", "20240102 9:30:00"},
            {"Attrs", "A"}};
  }

  // Takes params by value and appends the upload fields, so callers can reuse one list for many
  // chunks. An empty uploadId starts a new upload. Final is "1" only when this chunk reaches
  // total: with total 300000, offset 262144 and 37856 bytes the sum is 300000, so "1"; offset 0
  // with 131072 bytes gives "".
  TChunkAnswer Chunk(Params params, const std::string& uploadId, size_t offset,
                     const std::string& data, size_t total) {
    params.emplace_back("UploadId", uploadId);
    params.emplace_back("Offset", std::to_string(offset));
    params.emplace_back("ChunkSize", std::to_string(data.size()));
    params.emplace_back("Final", offset + data.size() == total ? "1" : "");
    // The same boundary must appear in the Content-Type header and in the body built by
    // ChunkMessage.
    const std::string boundary = "uuid:0F1E2D3C-4B5A-4697-8877-665544332211";
    const std::string body = ChunkMessage(boundary, Pack(params), Token, data);
    const auto http = Http(Base + "api/upl.svc", &body,
                           {"Content-Type: multipart/related; type=\"application/xop+xml\";"
                            "start=\"<http://brimstow.invalid/upload/0>\";boundary=\"" +
                            boundary + "\";start-info=\"application/soap+xml\""});
    TChunkAnswer a;
    // A failed connection is reported as Status 0, which the drop-chunk fault test checks.
    a.Status = http.Connected ? http.Status : 0;
    a.Word = ChildText(http.Body, "Status");
    a.UploadId = ChildText(http.Body, "UploadId");
    a.Token = ChildText(http.Body, "Token");
    // Substring search for the opening tag, so an ApiMsg with any attributes counts.
    a.HasApiMsg = http.Body.find("<ApiMsg") != std::string::npos;
    return a;
  }

  // Uploads the whole content in chunks of `chunk` bytes; the last answer's status word.
  std::string Upload(const std::string& path, const std::string& content, size_t chunk = 1 << 20) {
    // The id starts empty so the first chunk opens an upload, and each CONTINUE supplies the id
    // for the next chunk. The loop returns on any word other than CONTINUE. Example: 300000 bytes
    // in 100000-byte chunks go at offsets 0, 100000 and 200000, and only the third is Final. Empty
    // content sends one empty chunk, and 0+0==0 makes it Final.
    std::string id;
    size_t offset = 0;
    while (true) {
      const std::string part = content.substr(offset, chunk);
      const auto a = Chunk(FileParams(path, content), id, offset, part, content.size());
      if (a.Word != "CONTINUE") return a.Word;
      id = a.UploadId;
      offset += part.size();
    }
  }

  // Asks bcont.aspx for the whole set from the root in TXT format. The raw answer is returned
  // because the body is plain text, not XML.
  THttpAnswer Listing() {
    return Http(Base + "api/bcont.aspx?token=" + Token +
                "&cu=" + Pack({{"BSI", Set}, {"Fmt", "TXT"}, {"Root", ""}, {"NR", "0"}}));
  }

  // Names the file through tbcu; extra headers such as Range are passed through unchanged.
  THttpAnswer Download(const std::string& path, const std::vector<std::string>& headers = {}) {
    return Http(Base + "dnl.aspx?token=" + Token + "&tbcu=" + Pack({{"BSI", Set}, {"Path", path}}),
                nullptr, headers);
  }

  // Public so tests can tamper with them: a stale token, another account's set or job, or a new
  // Base after a restart.
  std::string Token, Base, Set, Job;

 private:
  const bwtest::TServiceFixture& fService;
};

// Each test gets a new bwservice child process holding one account.
class ServiceHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    // libcurl's global init runs before any easy handle in this test is created.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    service = std::make_unique<bwtest::TServiceFixture>(std::vector<std::string>{"--quiet"});
    // An ASSERT failure in SetUp skips the test body.
    ASSERT_TRUE(service->CreateAccount("ann@example.com", "secret1"));
  }
  // Logs in as ann and prepares set, job and the folder DOCS[%MYDOCUMENTS%]:\Work.
  TClient Ready() {
    // Uses EXPECT rather than ASSERT because a function that returns a value cannot use ASSERT.
    // After a failed step the test still gets a partly prepared client. The parent folder is made
    // before Work, since a folder under a missing parent answers FolderNotFound.
    TClient c(*service);
    EXPECT_EQ(c.Login("ann@example.com", "secret1").Word, "OK");
    EXPECT_EQ(c.ChooseSet().Word, "OK");
    EXPECT_EQ(c.BeginJob().Word, "OK");
    EXPECT_EQ(c.Dir("DOCS[%MYDOCUMENTS%]:"), "OK");
    EXPECT_EQ(c.Dir("DOCS[%MYDOCUMENTS%]:\\Work"), "OK");
    return c;
  }
  // Held by pointer so a test can replace it with a service started with other flags.
  std::unique_ptr<bwtest::TServiceFixture> service;
};

TEST_F(ServiceHttp, SignUpAndLoginAnswerWithTheirStatusWords) {
  TClient c(*service);
  struct Case {
    const char* login;
    const char* password;
    bool signUp;
    const char* word;
  };
  // The cases run in order on one service, and later cases depend on the first sign-up. The
  // expected words show that an email differing only in case counts as a duplicate, and that a
  // password sent entity-encoded logs in the same as the raw one.
  const Case cases[] = {
      {"bob@example.com", "pa&ss\"word", true, "OK"},
      {"BOB@example.com", "another1", true, "DuplicateEmail"},
      {"not-an-email", "another1", true, "BadParam"},
      {"carl@example.com", "short", true, "BadParam"},
      {"bob@example.com", "pa&amp;ss&quot;word", false, "OK"},  // as HtmlEntityEncode sends it
      {"Bob@Example.com", "pa&ss\"word", false, "OK"},
      {"bob@example.com", "wrong", false, "LoginFailed"},
      {"nobody@example.com", "whatever", false, "LoginFailed"},
  };
  for (const Case& k : cases) {
    TAnswer a = c.Login(k.login, k.password, k.signUp);
    EXPECT_EQ(a.Status, 200);
    EXPECT_EQ(a.Word, k.word) << k.login << " " << k.password;
    if (a.Word == "OK") {
      EXPECT_EQ(a.Attrs["UrlBase"], service->BaseUrl());
      // The token is expected to be 40 characters.
      EXPECT_EQ(a.Attrs["Token"].size(), 40u);
      // 5LL << 30 is 5368709120 bytes, the Limit expected for a new account.
      EXPECT_EQ(a.Attrs["Limit"], std::to_string(5LL << 30));
      EXPECT_EQ(a.Attrs["SpeedLimit"], "0");
    }
  }
  // An undecodable parameter string is refused cleanly.
  EXPECT_EQ(
      ReadAnswer(Http(service->BaseUrl() + "api/client.asmx/Auth?cu=garbage"), "AuthResult").Word,
      "LoginFailed");
}

// Five wrong passwords use up the budget, so the sixth attempt answers AccountLocked even though
// the password is right.
TEST_F(ServiceHttp, RepeatedFailuresLockTheAccount) {
  TClient c(*service);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(c.Login("ann@example.com", "bad").Word, "LoginFailed");
  EXPECT_EQ(c.Login("ann@example.com", "secret1").Word, "AccountLocked");
}

TEST_F(ServiceHttp, BackupUploadListAndRestore) {
  TClient c = Ready();
  EXPECT_EQ(c.Dir("DOCS[%MYDOCUMENTS%]:\\Missing\\Deeper"), "FolderNotFound");
  EXPECT_EQ(c.Dir("DOCS[%MYDOCUMENTS%]:\\Work", false), "OK");  // UpdateDir
  EXPECT_EQ(c.Dir("DOCS[%MYDOCUMENTS%]:\\Nope", false), "FolderNotFound");

  std::string content;
  // A varying byte pattern, so a chunk stored at the wrong offset changes the digest.
  for (int i = 0; i < 300000; ++i) content += static_cast<char>((i * 7919) & 0xFF);
  const std::string path = "DOCS[%MYDOCUMENTS%]:\\Work\\caf&eacute;.bin";  // café.bin
  // The first 131072 of 300000 bytes are not Final; the answer must echo the token and give an
  // upload id.
  const auto first =
      c.Chunk(c.FileParams(path, content), "", 0, content.substr(0, 131072), content.size());
  ASSERT_EQ(first.Word, "CONTINUE");
  EXPECT_EQ(first.Token, c.Token);
  ASSERT_FALSE(first.UploadId.empty());
  // A chunk past what was received restarts the upload; a repeated chunk is taken again.
  EXPECT_EQ(c.Chunk(c.FileParams(path, content), first.UploadId, 262144, content.substr(262144),
                    content.size())
                .Word,
            "RestartUpload");
  // The first chunk sent again at offset 0 is accepted after the refused jump ahead.
  ASSERT_EQ(c.Chunk(c.FileParams(path, content), first.UploadId, 0, content.substr(0, 131072),
                    content.size())
                .Word,
            "CONTINUE");
  // Bytes 131072 to 262143.
  ASSERT_EQ(c.Chunk(c.FileParams(path, content), first.UploadId, 131072,
                    content.substr(131072, 131072), content.size())
                .Word,
            "CONTINUE");
  // The last 37856 bytes reach 300000, so Final is "1" and the answer is OK.
  const auto last = c.Chunk(c.FileParams(path, content), first.UploadId, 262144,
                            content.substr(262144), content.size());
  ASSERT_EQ(last.Word, "OK");
  // An empty file is one empty Final chunk.
  EXPECT_EQ(c.Upload("DOCS[%MYDOCUMENTS%]:\\Work\\empty.txt", ""), "OK");

  const THttpAnswer listing = c.Listing();
  ASSERT_EQ(listing.Status, 200);
  // The listing answer repeats the session token in a response header.
  EXPECT_NE(listing.Headers.find("X-BWB-Token: " + c.Token + "\r\n"), std::string::npos);
  const std::string body = listing.Body;
  const std::string md5 = MD5Text(content);
  // The folder rows, as expected here, hold an id, attributes, date, a number and the name. Work's
  // number is 1, which is the id of the DOCS row.
  EXPECT_EQ(body.substr(0, body.find("[FILES]")),
            "[FOLDERS]\r\n"
            "1\tD\t20240101 8:00:00\t0\tDOCS[%MYDOCUMENTS%]:\r\n"
            "2\tD\t20240101 8:00:00\t1\tWork\r\n\r\n");
  EXPECT_NE(body.find("300000\t" + md5 + "\tA\t20240101 8:00:00\t20240102 9:30:00\t"),
            std::string::npos);
  // The name was sent as caf&eacute; and is expected back as UTF-8 bytes in folder 2.
  EXPECT_NE(body.find("\t2\tcaf\xC3\xA9.bin\r\n"), std::string::npos);
  // The zero-size row of empty.txt with its digest and attribute A.
  EXPECT_NE(body.find("0\tD41D8CD98F00B204E9800998ECF8427E\tA\t"), std::string::npos);
  // The listing ends with "\r\n[END]\r\n", which is 9 characters.
  EXPECT_EQ(body.substr(body.size() - 9), "\r\n[END]\r\n");

  const THttpAnswer whole = c.Download(path);
  EXPECT_EQ(whole.Status, 200);
  EXPECT_EQ(whole.Body, content);
  // An open range from byte 299990 gives the last 10 bytes with status 206.
  const THttpAnswer tail = c.Download(path, {"Range: bytes=299990-"});
  EXPECT_EQ(tail.Status, 206);
  EXPECT_EQ(tail.Body, content.substr(299990));
  EXPECT_NE(tail.Headers.find("Content-Range: bytes 299990-299999/300000"), std::string::npos);
  // A range that starts past the end of the file answers 416.
  EXPECT_EQ(c.Download(path, {"Range: bytes=400000-"}).Status, 416);
  EXPECT_EQ(c.Download("DOCS[%MYDOCUMENTS%]:\\Work\\none").Status, 404);

  // Same content again: recorded without an upload, answered Skip.
  EXPECT_EQ(c.Chunk(c.FileParams("DOCS[%MYDOCUMENTS%]:\\copy.bin", content), "", 0,
                    content.substr(0, 1000), content.size())
                .Word,
            "Skip");
  // UpdateFile: the held file, content the account stores, and content it does not.
  auto update = [&](const std::string& p, const std::string& data) {
    return c.Call("UpdateFile", "UpdateFileResult", c.FileParams(p, data)).Word;
  };
  // The same path with the same content, a new path whose content the account already holds, and
  // new content that the server has never received.
  EXPECT_EQ(update(path, content), "OK");
  EXPECT_EQ(update("DOCS[%MYDOCUMENTS%]:\\Work\\again.bin", content), "OK");
  EXPECT_EQ(update("DOCS[%MYDOCUMENTS%]:\\Work\\other.bin", "new content"), "FileNotFound");

  // EReas "1" ends the job; the set's totals are then read again through ChooseSet.
  EXPECT_EQ(
      c.Call("EndBackupJob", "EndJobResult", {{"BSI", c.Set}, {"BJI", c.Job}, {"EReas", "1"}}).Word,
      "OK");
  const TAnswer sets = c.ChooseSet();
  TXML xml;
  xml.LoadFromString(sets.Body);
  TXMLTag* set = xml.Root()->FindFirst("BackupSetResult")->FindFirst("BackupSet");
  // Four files: café.bin, empty.txt, copy.bin and again.bin. Three of them hold the 300000 bytes
  // and one is empty, which gives Size 900000.
  EXPECT_EQ(GetAttribute(set, "Nfiles"), "4");
  EXPECT_EQ(GetAttribute(set, "Size"), std::to_string(3 * content.size()));
  EXPECT_GE(GetAttribute(set, "DLastBackup").size(), 16u);           // "yyyymmdd h:nn:ss"
  // Used counts the shared content once, which shows that identical contents are stored only once.
  EXPECT_EQ(sets.Attrs.at("Used"), std::to_string(content.size()));  // one stored content
}

TEST_F(ServiceHttp, ContentThatDoesNotMatchItsDigestRestartsTheUpload) {
  TClient c = Ready();
  const std::string content = "announced content";
  Params params = c.FileParams("DOCS[%MYDOCUMENTS%]:\\Work\\f.txt", content);
  // 18 bytes against an announced 17, and 0+18 equals the total passed in, so this chunk is Final.
  const auto a = c.Chunk(params, "", 0, "announced content!", content.size() + 1);
  EXPECT_EQ(a.Word, "InvalidCall");  // more bytes than the announced size
  // Right length with one wrong byte: the digest check fails, yet the answer still carries an
  // UploadId that the next call reuses.
  const auto b = c.Chunk(params, "", 0, "announced c0ntent", content.size());
  EXPECT_EQ(b.Word, "RestartUpload");
  // The whole correct content sent again at offset 0 on that id completes the upload.
  EXPECT_EQ(c.Chunk(params, b.UploadId, 0, content, content.size()).Word, "OK");

  // A part grown over two calls is read back for its digest: one wrong byte still shows.
  const std::string other = "another announced content";
  Params twice = c.FileParams("DOCS[%MYDOCUMENTS%]:\\Work\\g.txt", other);
  // The first 7 of 25 bytes, so not Final.
  const auto first = c.Chunk(twice, "", 0, other.substr(0, 7), other.size());
  ASSERT_EQ(first.Word, "CONTINUE");
  // Byte 7 is replaced with 'X', and 7+18 reaches 25, making it Final. The digest covers the
  // stored part as well, so the mismatch shows.
  EXPECT_EQ(c.Chunk(twice, first.UploadId, 7, "X" + other.substr(8), other.size()).Word,
            "RestartUpload");
  // Starting again from offset 0 on the same id is accepted.
  EXPECT_EQ(c.Chunk(twice, first.UploadId, 0, other.substr(0, 7), other.size()).Word, "CONTINUE");
  EXPECT_EQ(c.Chunk(twice, first.UploadId, 7, other.substr(7), other.size()).Word, "OK");
}

TEST_F(ServiceHttp, MalformedRequestsGetCleanAnswers) {
  TClient c = Ready();
  const std::string garbage = "--not a message--";
  const auto http =
      Http(c.Base + "api/upl.svc", &garbage, {"Content-Type: multipart/related; boundary=\"b\""});
  EXPECT_EQ(http.Status, 200);
  EXPECT_NE(http.Body.find("<Status>InvalidCall</Status>"), std::string::npos);
  // A chunk larger than MaxUplSize.
  const std::string big(2 * 1024 * 1024 + 1, 'x');
  EXPECT_EQ(
      c.Chunk(c.FileParams("DOCS[%MYDOCUMENTS%]:\\Work\\big", big), "", 0, big, big.size()).Word,
      "InvalidCall");
  // A body beyond every limit is refused before it is read.
  const std::string huge(3 * 1024 * 1024, 'y');
  // No Content-Type and 3 MiB of data: the service refuses with 413.
  EXPECT_EQ(Http(c.Base + "api/upl.svc", &huge).Status, 413);
  // In C++ the path reads a\\b, a path with an empty segment.
  EXPECT_EQ(c.Call("UploadDir", "UploadDirResult",
                   {{"BSI", c.Set}, {"BJI", c.Job}, {"Path", "DOCS[x]:\\a\\\\b"}})
                .Word,
            "InvalidCall");
  EXPECT_EQ(c.Call("BeginBackupJob", "BeginJobResult", {{"BSI", "nope"}}).Word, "InvalidCall");
  // A cu value that does not unpack answers InvalidCall.
  EXPECT_EQ(
      ReadAnswer(Http(c.Base + "api/client.asmx/BeginBackupJob?token=" + c.Token + "&cu=AAAA"),
                 "BeginJobResult")
          .Word,
      "InvalidCall");
  // An unknown method name answers 404.
  EXPECT_EQ(Http(c.Base + "api/client.asmx/Nothing").Status, 404);
  // A stale or unknown token.
  c.Token = "0123456789";
  EXPECT_EQ(c.ChooseSet().Word, "Expired");
  // The listing answers with a plain-text "Expired" body rather than XML.
  EXPECT_EQ(c.Listing().Body, "Expired");
  // A download with an unknown token answers 403.
  EXPECT_EQ(c.Download("DOCS[%MYDOCUMENTS%]:\\x").Status, 403);
}

TEST_F(ServiceHttp, AnotherAccountsIdsAreRefused) {
  TClient ann = Ready();
  const std::string content(200000, 'a');
  const auto part = ann.Chunk(ann.FileParams("DOCS[%MYDOCUMENTS%]:\\Work\\a", content), "", 0,
                              content.substr(0, 100000), content.size());
  ASSERT_EQ(part.Word, "CONTINUE");

  ASSERT_TRUE(service->CreateAccount("eve@example.com", "secret2"));
  TClient eve(*service);
  ASSERT_EQ(eve.Login("eve@example.com", "secret2").Word, "OK");
  ASSERT_EQ(eve.ChooseSet().Word, "OK");
  ASSERT_EQ(eve.BeginJob().Word, "OK");
  const std::string eveSet = eve.Set;
  // The second account borrows the first account's set id while keeping its own token.
  eve.Set = ann.Set;
  EXPECT_EQ(eve.ChooseSet("HW1", "0", "1", ann.Set).Word, "InvalidCall");
  EXPECT_EQ(eve.BeginJob().Word, "InvalidCall");
  EXPECT_EQ(eve.Listing().Body, "InvalidCall");
  // Another account's file answers 404, the same as a missing file.
  EXPECT_EQ(eve.Download("DOCS[%MYDOCUMENTS%]:\\Work\\a").Status, 404);
  eve.Set = eveSet;
  // Now the set is its own but the job id belongs to the first account.
  eve.Job = ann.Job;
  EXPECT_EQ(eve.Dir("DOCS[%MYDOCUMENTS%]:"), "InvalidCall");
  // With a job of its own, the second account can create folders in its own set.
  ASSERT_EQ(eve.BeginJob().Word, "OK");
  ASSERT_EQ(eve.Dir("DOCS[%MYDOCUMENTS%]:"), "OK");
  ASSERT_EQ(eve.Dir("DOCS[%MYDOCUMENTS%]:\\Work"), "OK");
  // Eve cannot continue Ann's upload; Ann still can.
  EXPECT_EQ(eve.Chunk(eve.FileParams("DOCS[%MYDOCUMENTS%]:\\Work\\a", content), part.UploadId,
                      100000, content.substr(100000), content.size())
                .Word,
            "RestartUpload");
  // The first account can still finish its upload, so the second account's attempt on that id did
  // not disturb the stored part.
  EXPECT_EQ(ann.Chunk(ann.FileParams("DOCS[%MYDOCUMENTS%]:\\Work\\a", content), part.UploadId,
                      100000, content.substr(100000), content.size())
                .Word,
            "OK");
  // Eve's own copy of the same bytes is a new upload, not a Skip on Ann's content.
  EXPECT_EQ(eve.Upload("DOCS[%MYDOCUMENTS%]:\\Work\\a", content), "OK");
}

TEST_F(ServiceHttp, SetChoiceNewExistingAndMultiple) {
  TClient c(*service);
  ASSERT_EQ(c.Login("ann@example.com", "secret1").Word, "OK");
  ASSERT_EQ(c.ChooseSet("HW1").Word, "OK");  // no set yet: one is made for this machine
  const std::string first = c.Set;
  ASSERT_EQ(c.ChooseSet("HW1").Word, "OK");
  EXPECT_EQ(c.Set, first);
  const TAnswer other = c.ChooseSet("HW2");  // another machine sees the list
  EXPECT_EQ(other.Word, "Multiple");
  EXPECT_NE(other.Body.find("<SetList><CBackupSet Id=\"" + first + "\" HWID=\"HW1\""),
            std::string::npos);
  ASSERT_EQ(c.ChooseSet("HW2", "1").Word, "OK");  // FN: a new set
  EXPECT_NE(c.Set, first);
  ASSERT_EQ(c.ChooseSet("HW3", "0", "1", first).Word, "OK");  // FU: continue the first set
  EXPECT_EQ(c.Set, first);
  EXPECT_EQ(c.ChooseSet("HW3").Word, "OK");  // which now belongs to HW3
  EXPECT_EQ(c.Set, first);
  // The first set now belongs to HW3 and two sets exist, so HW1 gets the list.
  EXPECT_EQ(c.ChooseSet("HW1").Word, "Multiple");
}

TEST_F(ServiceHttp, AnUnknownMachineSeesTheWholeListEvenWhenItNamesASet) {
  TClient c(*service);
  ASSERT_EQ(c.Login("ann@example.com", "secret1").Word, "OK");
  ASSERT_EQ(c.ChooseSet("HW1").Word, "OK");
  const std::string first = c.Set;
  // One set: nothing to choose, the set itself comes back.
  ASSERT_EQ(c.ChooseSet("UNKNOWN", "0", "0", first).Word, "OK");
  EXPECT_EQ(c.Set, first);
  ASSERT_EQ(c.ChooseSet("HW2", "1").Word, "OK");
  const std::string second = c.Set;
  // An existing id, an empty id and an unknown id all give the full list to an unknown machine.
  for (const std::string& named : {first, std::string(), std::string("nosuchset")}) {
    const TAnswer list = c.ChooseSet("UNKNOWN", "0", "0", named);
    EXPECT_EQ(list.Word, "Multiple") << named;
    EXPECT_NE(list.Body.find("<CBackupSet Id=\"" + first + "\""), std::string::npos);
    EXPECT_NE(list.Body.find("<CBackupSet Id=\"" + second + "\""), std::string::npos);
  }
}

TEST_F(ServiceHttp, QuotaReachedAnswersLimitReachedWithAServerMessage) {
  ASSERT_TRUE(service->SetQuota("ann@example.com", 1000));
  TClient c = Ready();
  const std::string big(1500, 'q');
  // 1500 bytes is more than the 1000-byte quota, so the answer is LimitReached with an ApiMsg.
  const auto a =
      c.Chunk(c.FileParams("DOCS[%MYDOCUMENTS%]:\\Work\\big", big), "", 0, big, big.size());
  EXPECT_EQ(a.Word, "LimitReached");
  EXPECT_TRUE(a.HasApiMsg);
  // Exactly 1000 bytes fits.
  EXPECT_EQ(c.Upload("DOCS[%MYDOCUMENTS%]:\\Work\\fits", std::string(1000, 'f')), "OK");
  // With the quota full, starting a job is refused with an ApiMsg of Type 2.
  const TAnswer begin = c.BeginJob();
  EXPECT_EQ(begin.Word, "LimitReached");
  EXPECT_NE(begin.Body.find("<ApiMsg Type=\"2\""), std::string::npos);
  // The new speed limit shows up at the next login.
  ASSERT_TRUE(service->SetSpeedLimit("ann@example.com", 640));
  EXPECT_EQ(c.Login("ann@example.com", "secret1").Attrs["SpeedLimit"], "640");
}

TEST_F(ServiceHttp, FaultSwitchesHitTheNamedRequest) {
  TClient c = Ready();
  // Without the admin token the admin interface does not exist.
  EXPECT_EQ(Http(c.Base + "admin/fault?name=clear", &c.Token).Status, 404);

  // The switch's value comes back in MaxUplSize on the NoSlot answer, and the next BeginJob
  // succeeds.
  ASSERT_TRUE(service->SetFault("noslot-once", 15));
  TAnswer noSlot = c.BeginJob();
  EXPECT_EQ(noSlot.Word, "NoSlot");
  EXPECT_EQ(noSlot.Attrs["MaxUplSize"], "15");
  EXPECT_EQ(c.BeginJob().Word, "OK");

  const std::string content(5000, 'c');
  const Params params = c.FileParams("DOCS[%MYDOCUMENTS%]:\\Work\\c", content);
  // With value 2, the second chunk of the upload is answered RestartUpload.
  ASSERT_TRUE(service->SetFault("restart-chunk", 2));
  const auto one = c.Chunk(params, "", 0, content.substr(0, 2000), content.size());
  ASSERT_EQ(one.Word, "CONTINUE");
  EXPECT_EQ(c.Chunk(params, one.UploadId, 2000, content.substr(2000, 2000), content.size()).Word,
            "RestartUpload");
  // The next chunk's connection is dropped, which gives Status 0; sending it again at offset 0
  // works.
  ASSERT_TRUE(service->SetFault("drop-chunk", 1));
  EXPECT_EQ(c.Chunk(params, one.UploadId, 0, content.substr(0, 2000), content.size()).Status, 0);
  ASSERT_EQ(c.Chunk(params, one.UploadId, 0, content.substr(0, 2000), content.size()).Word,
            "CONTINUE");
  ASSERT_EQ(c.Chunk(params, one.UploadId, 2000, content.substr(2000), content.size()).Word, "OK");

  // One download comes back the same size with different bytes; the next one is correct.
  ASSERT_TRUE(service->SetFault("corrupt-download", 1));
  const std::string corrupt = c.Download("DOCS[%MYDOCUMENTS%]:\\Work\\c").Body;
  EXPECT_EQ(corrupt.size(), content.size());
  EXPECT_NE(corrupt, content);
  EXPECT_EQ(c.Download("DOCS[%MYDOCUMENTS%]:\\Work\\c").Body, content);

  // The extra count of 2 makes exactly two listings answer 407, and the third answers 200.
  ASSERT_TRUE(service->SetFault("fail-status", 407, 2));
  EXPECT_EQ(c.Listing().Status, 407);
  EXPECT_EQ(c.Listing().Status, 407);
  EXPECT_EQ(c.Listing().Status, 200);
  ASSERT_TRUE(service->SetFault("fail-status", 500));
  EXPECT_EQ(c.ChooseSet().Status, 500);

  // The token is expected to expire on the second call after this switch and stay expired until a
  // new login.
  ASSERT_TRUE(service->SetFault("expire-token-after", 2));
  EXPECT_EQ(c.ChooseSet().Word, "OK");
  EXPECT_EQ(c.ChooseSet().Word, "Expired");
  EXPECT_EQ(c.ChooseSet().Word, "Expired");  // the token stays expired
  EXPECT_EQ(c.Login("ann@example.com", "secret1").Word, "OK");
  EXPECT_EQ(c.ChooseSet().Word, "OK");
  // Setting an unknown switch name fails.
  EXPECT_FALSE(service->SetFault("no-such-switch", 1));
}

TEST_F(ServiceHttp, KillDuringAnUploadThenRestartResumes) {
  TClient c = Ready();
  std::string content;
  // 400000 bytes; the first 200000 are sent before the service is killed.
  for (int i = 0; i < 400000; ++i) content += static_cast<char>(i % 251);
  ASSERT_EQ(c.Upload("DOCS[%MYDOCUMENTS%]:\\Work\\kept", "kept content"), "OK");
  const Params params = c.FileParams("DOCS[%MYDOCUMENTS%]:\\Work\\big", content);
  const auto first = c.Chunk(params, "", 0, content.substr(0, 200000), content.size());
  ASSERT_EQ(first.Word, "CONTINUE");

  service->Kill();
  service->Restart();
  // Base is read again after the restart and used for every call that follows.
  c.Base = service->BaseUrl();
  const std::string listing = c.Listing().Body;
  EXPECT_NE(listing.find("\tkept\r\n"), std::string::npos);
  // The unfinished upload must not be listed after the restart.
  EXPECT_EQ(listing.find("\tbig\r\n"), std::string::npos);  // nothing half-visible
  // The upload id survives the kill, and the remaining 200000 bytes complete the file.
  EXPECT_EQ(c.Chunk(params, first.UploadId, 200000, content.substr(200000), content.size()).Word,
            "OK");
  EXPECT_EQ(c.Download("DOCS[%MYDOCUMENTS%]:\\Work\\big").Body, content);
  EXPECT_EQ(c.Download("DOCS[%MYDOCUMENTS%]:\\Work\\kept").Body, "kept content");
}

// A file sent whole in one message is stored without an upload record; either way of flushing
// keeps every answered file across a crash of the service, and a part left by a crash before
// its commit is swept at the next start.
TEST_F(ServiceHttp, AnsweredFilesSurviveAKillInEitherFlushMode) {
  // Each flush mode gets its own service and data folder, which replace the fixture's.
  for (const char* mode : {"each", "system"}) {
    SCOPED_TRACE(mode);
    service = std::make_unique<bwtest::TServiceFixture>(
        std::vector<std::string>{"--quiet", "--flush", mode});
    ASSERT_TRUE(service->CreateAccount("ann@example.com", "secret1"));
    TClient c = Ready();
    const std::string big(300000, 'b');
    ASSERT_EQ(c.Upload("DOCS[%MYDOCUMENTS%]:\\Work\\one", "one message"), "OK");
    ASSERT_EQ(c.Upload("DOCS[%MYDOCUMENTS%]:\\Work\\empty", ""), "OK");
    // 300000 bytes in 100000-byte chunks is three chunks.
    ASSERT_EQ(c.Upload("DOCS[%MYDOCUMENTS%]:\\Work\\big", big, 100000), "OK");
    const std::string parts = service->DataDir() + "/parts";
    // Completed uploads leave no part files behind.
    EXPECT_TRUE(std::filesystem::is_empty(parts));
    // A file planted in the parts folder to stand for what a crash left behind.
    bwtest::WriteFile(parts + "/0123456789abcdef0123456789abcdef", "a crash's leftover");

    service->Kill();
    service->Restart();
    c.Base = service->BaseUrl();
    const std::string listing = c.Listing().Body;
    for (const char* name : {"one", "empty", "big"}) {
      EXPECT_NE(listing.find(std::string("\t") + name + "\r\n"), std::string::npos) << name;
    }
    EXPECT_EQ(c.Download("DOCS[%MYDOCUMENTS%]:\\Work\\one").Body, "one message");
    EXPECT_EQ(c.Download("DOCS[%MYDOCUMENTS%]:\\Work\\big").Body, big);
    // The next start has removed the planted part.
    EXPECT_TRUE(std::filesystem::is_empty(parts));
  }
}

// The data folder holds password hashes, token digests and the stored files. Under the usual
// umask, what the service makes there is its own alone; what an operator made beforehand or an
// older version left open to others is tightened at the next start.
TEST_F(ServiceHttp, TheDataFolderIsTheServicesAloneWhateverTheUmask) {
  // Under umask 022, new files would be readable by others unless the service sets their modes
  // itself.
  const bwtest::ScopedUmask umask(022);
  service = std::make_unique<bwtest::TServiceFixture>(std::vector<std::string>{"--quiet"});
  ASSERT_TRUE(service->CreateAccount("ann@example.com", "secret1"));
  TClient c = Ready();
  ASSERT_EQ(c.Upload("DOCS[%MYDOCUMENTS%]:\\Work\\kept", "kept content"), "OK");
  const std::string data = service->DataDir();
  // OpenToOthers returns an empty string when nothing in the folder is open to others.
  EXPECT_EQ(bwtest::OpenToOthers(data), "");

  service->Stop();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data)) {
    // Opens every entry to others while the service is stopped, so the restart has to tighten
    // them.
    ASSERT_EQ(chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644), 0);
  }
  ASSERT_EQ(chmod(data.c_str(), 0755), 0);
  service->Restart();
  EXPECT_EQ(bwtest::OpenToOthers(data), "");
  c.Base = service->BaseUrl();
  EXPECT_EQ(c.Download("DOCS[%MYDOCUMENTS%]:\\Work\\kept").Body, "kept content");
}

// Eight threads upload at the same time through one session, set and job.
TEST_F(ServiceHttp, EightClientsUploadingAtOnceLoseNothing) {
  TClient setup = Ready();
  std::vector<std::thread> threads;
  std::vector<std::string> words(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // A copy of the setup client: same token, Base, Set and Job, so every thread uploads into
      // one job.
      TClient c = setup;
      // Each thread writes only its own words[t] and stops after its first failed upload.
      for (int f = 0; f < 4 && words[t].empty(); ++f) {
        // Each file gets its own size and letter. Thread 3, file 2 is 73002 bytes of 'd', which is
        // five chunks of at most 16384 bytes.
        const std::string content(70000 + t * 1000 + f, static_cast<char>('a' + t));
        const std::string word =
            c.Upload("DOCS[%MYDOCUMENTS%]:\\Work\\t" + std::to_string(t) + "_" + std::to_string(f),
                     content, 16384);
        if (word != "OK") words[t] = word;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& word : words) EXPECT_EQ(word, "");
  const std::string listing = setup.Listing().Body;
  for (int t = 0; t < 8; ++t) {
    for (int f = 0; f < 4; ++f) {
      const std::string name = "t" + std::to_string(t) + "_" + std::to_string(f);
      EXPECT_NE(listing.find("\t" + name + "\r\n"), std::string::npos) << name;
      EXPECT_EQ(setup.Download("DOCS[%MYDOCUMENTS%]:\\Work\\" + name).Body,
                std::string(70000 + t * 1000 + f, static_cast<char>('a' + t)));
    }
  }
}

TEST_F(ServiceHttp, ReportsAnswerOffersAndConfiguration) {
  ASSERT_TRUE(
      service->Admin("publish-offer", {{"ent", "APP"}, {"url", "http://127.0.0.1/BW.cab"}}));
  ASSERT_TRUE(service->Admin("set-silent", {{"value", "1"}}));
  ASSERT_TRUE(service->Admin("publish-config", {{"text", "x:UPLOAD_LIMIT=200;HOME_URL=h"}}));
  const std::string packed = Pack({{"UID", "machine-1"}, {"CLS", "counts"}, {"APP", "1.0.0.27"}});
  // SendLog needs no login: the packed parameters go in cr and no token is sent.
  const TAnswer log = ReadAnswer(Http(service->BaseUrl() + "api/client.asmx/SendLog?cr=" + packed),
                                 "SendLogResult");
  EXPECT_EQ(log.Word, "OK");
  TXML xml;
  xml.LoadFromString(log.Body);
  TXMLTag* result = xml.Root()->FindFirst("SendLogResult");
  TXMLTag* ver = result->FindFirst("Vers")->FindFirst("Ver");
  EXPECT_EQ(GetAttribute(ver, "ENT"), "APP");
  EXPECT_EQ(GetAttribute(ver, "URL"), "http://127.0.0.1/BW.cab");
  EXPECT_EQ(TagValue(result->FindFirst("Silent")), "1");
  // The client percent-decodes the push and reads it through RotateText.
  std::string encoded = TagValue(result->FindFirst("Config")), decoded;
  // Turns each %XX into the byte whose value is the two hex digits, and skips past them; every
  // other character is copied as it is.
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '%') {
      decoded += static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      decoded += encoded[i];
    }
  }
  // The expected text shows the published ';' separators coming back as CRLF-ended lines.
  EXPECT_EQ(RotateText(decoded), "x:UPLOAD_LIMIT=200\r\nHOME_URL=h\r\n");

  // GetXML with action INBWB; the reports check below expects it to be recorded next to the
  // SendLog call.
  EXPECT_EQ(ReadAnswer(Http(service->BaseUrl() + "api/client.asmx/GetXML?action=INBWB&cr=" +
                            Pack({{"UID", "machine-1"}})),
                       "GetXMLResult")
                .Word,
            "OK");
  std::string reports;
  ASSERT_TRUE(service->Admin("reports", {{"uid", "machine-1"}}, &reports));
  EXPECT_NE(reports.find("LOG "), std::string::npos);
  EXPECT_NE(reports.find("CLS=counts\n"), std::string::npos);
  EXPECT_NE(reports.find("INBWB "), std::string::npos);
}

}  // namespace

namespace {

// Runs "bwservice admin ..." with `input` on its standard input; its output and exit code.
std::pair<int, std::string> AdminCommand(const std::string& arguments, const std::string& input) {
  // The input is written to a file and redirected to standard input, so the password never appears
  // in the command line. Standard error is merged into the captured output.
  const std::string inputFile = bwtest::MakeTempDir("admin") + "/input";
  FILE* in = std::fopen(inputFile.c_str(), "w");
  std::fputs(input.c_str(), in);
  std::fclose(in);
  const std::string command = "'" + bwtest::TServiceFixture::ProgramPath() + "' admin " +
                              arguments + " < '" + inputFile + "' 2>&1";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = pclose(pipe);
  // The exit code is reported only when the process exited normally, otherwise -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST_F(ServiceHttp, AdminCommandsWorkBesideTheRunningService) {
  // The admin commands work on the running service's data folder, with the path quoted for the
  // shell.
  const std::string data = "--data '" + service->DataDir() + "' ";
  // The password comes from standard input, not the command line.
  EXPECT_EQ(AdminCommand(data + "create-account login=Dan@Example.com", "dan-secret\n"),
            std::make_pair(0, std::string("OK\n")));
  // The same login differing only in case is refused with exit code 1.
  EXPECT_EQ(AdminCommand(data + "create-account login=dan@example.com", "x\n").first, 1);
  EXPECT_EQ(AdminCommand(data + "set-quota login=dan@example.com bytes=12345", "").first, 0);
  // The fault command is refused with exit code 1 because it works only through the running
  // service.
  EXPECT_EQ(AdminCommand(data + "fault name=clear", "").first, 1);  // live switches only
  EXPECT_EQ(AdminCommand(data + "no-such-command", "").first, 1);

  TClient c(*service);
  ASSERT_EQ(c.Login("dan@example.com", "dan-secret").Word, "OK");
  ASSERT_EQ(c.ChooseSet().Word, "OK");
  ASSERT_EQ(c.BeginJob().Word, "OK");
  ASSERT_EQ(c.Dir("CUSTOM[data]:"), "OK");
  ASSERT_EQ(c.Upload("CUSTOM[data]:\\notes.txt", "some notes"), "OK");
  const auto sets = AdminCommand(data + "list-sets login=dan@example.com", "");
  EXPECT_EQ(sets.first, 0);
  EXPECT_EQ(sets.second.substr(0, c.Set.size() + 1), c.Set + "\t");
  // "some notes" is 10 bytes in one file.
  EXPECT_NE(sets.second.find("\t1 files\t10 bytes\t"), std::string::npos);
  const auto listing = AdminCommand(data + "print-set login=dan@example.com set=" + c.Set, "");
  EXPECT_EQ(listing.first, 0);
  // print-set is expected to match the HTTP listing byte for byte.
  EXPECT_EQ(listing.second, c.Listing().Body);
  // The quota set from the command line shows up as Limit at the next login.
  EXPECT_EQ(c.Login("dan@example.com", "dan-secret").Attrs["Limit"], "12345");
}

}  // namespace

namespace {

// Writes a self-signed certificate for IP 127.0.0.1 and its key as PEM files.
bool MakeCertificate(const std::string& certPath, const std::string& keyPath) {
  // A 2048-bit RSA key; both objects are freed by their deleters on every return.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  if (!key || !cert) return false;
  // Version value 2 means an X.509 v3 certificate, which is needed for the extension below.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Valid from one minute ago to one hour ahead, which allows for small clock differences.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer and subject are the same name, so the certificate signs itself.
  X509_set_issuer_name(cert.get(), name);
  X509V3_CTX context;
  X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
  X509_EXTENSION* san =
      X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1");
  if (!san) return false;
  X509_add_ext(cert.get(), san, -1);
  X509_EXTENSION_free(san);
  if (!X509_sign(cert.get(), key.get(), EVP_sha256())) return false;
  FILE* c = std::fopen(certPath.c_str(), "w");
  FILE* k = std::fopen(keyPath.c_str(), "w");
  // The key is written without a cipher, so the service can read it with no passphrase.
  const bool ok = c && k && PEM_write_X509(c, cert.get()) &&
                  PEM_write_PrivateKey(k, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  if (c) std::fclose(c);
  if (k) std::fclose(k);
  return ok;
}

TEST(ServiceHttps, ServesTheSameCallsOverTls) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::string dir = bwtest::MakeTempDir("tls");
  ASSERT_TRUE(MakeCertificate(dir + "/cert.pem", dir + "/key.pem"));
  bwtest::TServiceFixture service(
      {"--quiet", "--tls-cert", dir + "/cert.pem", "--tls-key", dir + "/key.pem"});
  // A service started with a certificate and key must hand out an https base URL.
  ASSERT_EQ(service.BaseUrl().substr(0, 8), "https://");

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  std::string body;
  const std::string url = service.BaseUrl() + "api/client.asmx/FreeReg?cu=" +
                          Pack({{"L", "tls@example.com"}, {"P", "tls-secret"}});
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
  // Only the generated certificate is trusted, so a successful perform shows that verification
  // passed.
  curl_easy_setopt(curl.get(), CURLOPT_CAINFO, (dir + "/cert.pem").c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Append);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  ASSERT_EQ(curl_easy_perform(curl.get()), CURLE_OK);  // the certificate is verified
  // This request bypasses Http because it needs CAINFO, so the answer is built by hand for
  // ReadAnswer.
  const TAnswer answer = ReadAnswer(THttpAnswer{true, 200, "", body}, "FreeRegResult");
  EXPECT_EQ(answer.Word, "OK");
  EXPECT_EQ(answer.Attrs.at("UrlBase"), service.BaseUrl());
}

}  // namespace

namespace {

TEST(ServiceSlots, OpenJobsBeyondTheSlotsWaitWithNoSlot) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // One upload slot, 7 for the NoSlot wait and 65536 as the largest chunk.
  bwtest::TServiceFixture service(
      {"--quiet", "--upload-slots", "1", "--noslot-minutes", "7", "--max-chunk", "65536"});
  ASSERT_TRUE(service.CreateAccount("ann@example.com", "secret1"));
  // Two sessions of the same account compete for the single slot.
  TClient first(service), second(service);
  for (TClient* c : {&first, &second}) {
    ASSERT_EQ(c->Login("ann@example.com", "secret1").Word, "OK");
    ASSERT_EQ(c->ChooseSet().Word, "OK");
  }
  TAnswer begun = first.BeginJob();
  ASSERT_EQ(begun.Word, "OK");
  // MaxUplSize carries the chunk limit when the job starts, and the noslot-minutes value on a
  // NoSlot answer.
  EXPECT_EQ(begun.Attrs["MaxUplSize"], "65536");
  TAnswer refused = second.BeginJob();
  EXPECT_EQ(refused.Word, "NoSlot");
  EXPECT_EQ(refused.Attrs["MaxUplSize"], "7");
  // Ending the first job frees the slot, so the second client's next BeginJob succeeds.
  ASSERT_EQ(first
                .Call("EndBackupJob", "EndJobResult",
                      {{"BSI", first.Set}, {"BJI", first.Job}, {"EReas", "1"}})
                .Word,
            "OK");
  EXPECT_EQ(second.BeginJob().Word, "OK");
}

}  // namespace
