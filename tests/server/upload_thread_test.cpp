// Chunked upload of whole files against a scripted upload service on loopback: chunk sizes and
// flags, the answers (go on, finish, skip, restart, renew the session, stop, unknown), resume
// from the stored record, cancel and broken connections; the resume decision; chunk size and
// speed with the re-upload window.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/attributes.h"
#include "core/format.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "core/settings.h"
#include "server/bw_server.h"
#include "server/upload_message.h"
#include "server/upload_progress.h"
#include "server/upload_thread.h"
#include "server/upload_throttle.h"
#include "support/crypt_url.h"
#include "tests/fakes/hermetic_env.h"
#include "tests/fakes/http_test_server.h"

namespace {

using namespace std::chrono_literals;

constexpr THive kCU = THive::CurrentUser;

std::string Pattern(size_t n, unsigned seed = 7) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 997 + seed) & 0xFF);
  return s;
}

std::string Between(const std::string& text, const std::string& open, const std::string& close) {
  const size_t a = text.find(open);
  if (a == std::string::npos) return std::string();
  const size_t b = text.find(close, a + open.size());
  if (b == std::string::npos) return std::string();
  return text.substr(a + open.size(), b - a - open.size());
}

// One chunk as the service saw it.
struct TChunk {
  std::map<std::string, std::string> Params;  // upper-case names
  std::vector<std::string> Names;              // the parameters in the order they came
  std::string Token;
  std::string Data;
  bool WellFormed = false;
  int Connection = 0;  // serial number of the connection it came on

  std::string P(const std::string& name) const {
    auto it = Params.find(name);
    return it == Params.end() ? std::string("<none>") : it->second;
  }
  int64_t Offset() const { return std::stoll(P("OFFSET")); }
  int64_t Size() const { return std::stoll(P("CHUNKSIZE")); }
};

// What the scripted service answers to a chunk: a status word, an upload id (empty: none), or
// a broken answer.
struct TReply {
  std::string Status;
  std::string UploadId;
  bool Drop = false;
  bool HangUp = false;  // the whole answer, then the connection closed without a word
};

// A stand-in for the upload service that takes the message apart like a real one and answers
// from a script. It also answers the login call, for the renewal of an expired session.
class TUploadService {
 public:
  using TScript = std::function<TReply(const TChunk& chunk, int index)>;

  explicit TUploadService(TScript script) : script_(std::move(script)) {
    server_.SetHandler([this](const bwtest::THttpTestRequest& req) { return Handle(req); });
  }

  std::string Base() const { return server_.Url("/"); }
  std::vector<TChunk> Chunks() const {
    std::lock_guard<std::mutex> g(lock_);
    return chunks_;
  }
  int Logins() const {
    std::lock_guard<std::mutex> g(lock_);
    return logins_;
  }

 private:
  bwtest::THttpTestResponse Handle(const bwtest::THttpTestRequest& req) {
    bwtest::THttpTestResponse r;
    if (req.Target.rfind("/api/client.asmx/Auth", 0) == 0) {
      std::lock_guard<std::mutex> g(lock_);
      ++logins_;
      r.Body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<AuthResult Status=\"OK\" Token=\"T" +
               std::to_string(logins_ + 1) + "\" UrlBase=\"" + Base() + "\" />";
      return r;
    }
    if (req.Target != "/api/upl.svc") {
      r.Status = 404;
      return r;
    }
    TChunk chunk;
    chunk.Connection = req.Connection;
    const std::string& body = req.Body;
    const std::string boundary = Between(req.Header("Content-Type"), "boundary=\"", "\"");
    const std::string dataStart = "Content-Type: application/octet-stream\r\n\r\n";
    const std::string tail = "\r\n--" + boundary + "--\r\n\r\n";
    const size_t at = body.find(dataStart);
    const std::string ns = upload_wire::kServiceNamespace;
    TCryptURL params;
    if (!boundary.empty() && at != std::string::npos && body.size() >= tail.size() &&
        body.compare(body.size() - tail.size(), tail.size(), tail) == 0 &&
        body.rfind("\r\n--" + boundary + "\r\n", 0) == 0 &&
        params.Decode(Between(body, "<h:CU xmlns:h=\"" + ns + "\">", "</h:CU>"))) {
      chunk.WellFormed = true;
      for (const TParam& p : params.Params()) {
        chunk.Params[p.Name] = p.Value;
        chunk.Names.push_back(p.Name);
      }
      chunk.Token = Between(body, "<h:Token xmlns:h=\"" + ns + "\">", "</h:Token>");
      const size_t from = at + dataStart.size();
      chunk.Data = body.substr(from, body.size() - tail.size() - from);
    }
    int index;
    {
      std::lock_guard<std::mutex> g(lock_);
      index = static_cast<int>(chunks_.size());
      chunks_.push_back(chunk);
    }
    const TReply reply = chunk.WellFormed ? script_(chunk, index) : TReply{"InvalidCall", "", false};
    std::string result = "<Status>" + reply.Status + "</Status>";
    if (!reply.UploadId.empty()) result += "<UploadId>" + reply.UploadId + "</UploadId>";
    // A multipart answer with the result element between other parts, as the service sends it.
    r.Headers.push_back({"Content-Type", "multipart/related; boundary=\"r\""});
    r.Body = "--r\r\nContent-Type: text/plain\r\n\r\npreamble part\r\n--r\r\n"
             "Content-Type: application/xop+xml\r\n\r\n"
             "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body>"
             "<UploadFileResult>" + result + "</UploadFileResult></s:Body></s:Envelope>\r\n--r--\r\n";
    if (reply.Drop) {
      r.Body += std::string(100000, ' ');
      r.CloseAfter = 20;
    }
    if (reply.HangUp) r.CloseAfter = static_cast<int64_t>(r.Body.size());
    return r;
  }

  TScript script_;
  mutable std::mutex lock_;
  std::vector<TChunk> chunks_;
  int logins_ = 0;
  bwtest::THttpTestServer server_;  // last: stops before the state it uses goes
};

// A file on disk with the times and attributes the upload sends.
struct TLocalFile {
  std::string path;
  std::string data;
  std::unique_ptr<TFileStream> stream;
  uint32_t attributes = 0x20;
  TDateTime modified = 45000.25;
  TDateTime created = 44000.5;
  std::string md5 = "0123456789abcdef0123456789abcdef";

  explicit TLocalFile(size_t size, unsigned seed = 7) : data(Pattern(size, seed)) {
    path = bwtest::MakeTempDir("upl") + "/file.bin";
    TFileStream out(path, TFileStream::TMode::Create);
    out.WriteBuffer(data.data(), data.size());
    stream = std::make_unique<TFileStream>(path, TFileStream::TMode::Read);
  }
  WideString WidePath() const { return platform::Utf8ToWide(path); }
};

std::unique_ptr<TBWServer> MakeSession(const TUploadService& service) {
  auto s = std::make_unique<TBWServer>();
  s->SetApiBase(service.Base());
  s->SetToken("T1");
  s->SetCredentials("user@example.test", u"secret");
  WriteText(kCU, kAppKey, regname::kApiGlobalUrl, service.Base());
  TBWBackupSet set;
  set.Id = "S1";
  set.NFiles = 5;
  set.Size = 1000;
  s->AddBackupSet(set);
  s->SetBackupSet("S1");
  s->SetJobId("J1");
  return s;
}

struct TResult {
  std::string Status;
  WideString ErrorText;
  int64_t Confirmed = 0;
  int Restarts = 0, Relogins = 0, Errors = 0;
};

// Where the upload runs: on a thread of its own, or on the caller's (as a backup job runs it).
enum class TRunOn { OwnThread, Caller };

TResult Upload(TBWServer& session, TLocalFile& file, TBWServerUploadThread::TGoOn goOn = nullptr,
               TRunOn runOn = TRunOn::OwnThread) {
  const auto start = runOn == TRunOn::Caller ? PrepareUpload : RequestUpload;
  auto thread = start(session, "", *file.stream, false, std::move(goOn), file.attributes,
                      file.modified, file.created, file.md5,
                      static_cast<int64_t>(file.data.size()), file.WidePath());
  EXPECT_TRUE(thread);
  if (!thread) return {};
  if (runOn == TRunOn::Caller) {
    EXPECT_FALSE(thread->IsFinished());
    thread->RunHere();
    EXPECT_TRUE(thread->IsFinished());
  }
  EXPECT_TRUE(bwtest::WaitUntil([&] { return thread->IsFinished(); }, 60s));
  TResult r;
  r.Status = platform::WideToUtf8(thread->Status());
  r.ErrorText = thread->ErrorText();
  r.Confirmed = thread->BytesConfirmed();
  r.Restarts = thread->Restarts();
  r.Relogins = thread->Relogins();
  r.Errors = thread->Errors();
  return r;
}

std::string Stored(const char* name) {
  std::string text;
  ReadText(kCU, kAppKey, name, text);
  return text;
}

TReply GoOnThenOk(const TChunk& c, int) {
  const bool last = c.P("FINAL") == "1";
  return {last ? "OK" : "CONTINUE", c.P("UPLOADID").empty() ? "U1" : "", false};
}

// Every case starts on empty hives: the upload record, the re-upload window and the uploaded
// total a case leaves in them would steer the next one.
class TFreshHivesTest : public ::testing::Test {
 private:
  bwtest::ScopedFreshHives hives_;
};

class UploadThread : public TFreshHivesTest {};
class UploadResume : public TFreshHivesTest {};
class UploadLimits : public TFreshHivesTest {};

TEST_F(UploadThread, FiveMillionBytesGoInThreeChunksAndOnlyTheLastIsFinal) {
  for (const TRunOn runOn : {TRunOn::OwnThread, TRunOn::Caller}) {
    SCOPED_TRACE(runOn == TRunOn::Caller ? "on the caller's thread" : "on its own thread");
    bwtest::ScopedFreshHives hives;
    TUploadService service(GoOnThenOk);
    auto session = MakeSession(service);
    TLocalFile file(5000000);
    const auto caller = std::this_thread::get_id();
    bool goOnHere = true;
    const TResult r = Upload(*session, file, [&] {
      goOnHere = goOnHere && std::this_thread::get_id() == caller;
      return true;
    }, runOn);
    EXPECT_EQ(goOnHere, runOn == TRunOn::Caller);
    EXPECT_EQ(r.Status, "OK");
    EXPECT_EQ(r.ErrorText, u"");
    EXPECT_EQ(r.Confirmed, 5000000);

    const auto chunks = service.Chunks();
    ASSERT_EQ(chunks.size(), 3u);
    const int64_t sizes[] = {2097152, 2097152, 805696};
    int64_t offset = 0;
    for (size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      ASSERT_TRUE(chunks[i].WellFormed);
      EXPECT_EQ(chunks[i].Offset(), offset);
      EXPECT_EQ(chunks[i].Size(), sizes[i]);
      EXPECT_EQ(chunks[i].P("FINAL"), i == 2 ? "1" : "");
      EXPECT_EQ(chunks[i].P("UPLOADID"), i == 0 ? "" : "U1");
      EXPECT_TRUE(chunks[i].Data == file.data.substr(static_cast<size_t>(offset), static_cast<size_t>(sizes[i])));
      // The file's own parameters ride along on every chunk.
      EXPECT_EQ(chunks[i].P("BSI"), "S1");
      EXPECT_EQ(chunks[i].P("BJI"), "J1");
      EXPECT_EQ(chunks[i].P("SIZE"), "5000000");
      EXPECT_EQ(chunks[i].P("MD5"), file.md5);
      EXPECT_EQ(chunks[i].P("MDATE"), FormatStamp(file.modified));
      EXPECT_EQ(chunks[i].P("ATTRS"), AttributesToLetters(file.attributes));
      EXPECT_EQ(chunks[i].Token, "T1");
      // The packed list keeps its order: the file's parameters, the scrambling tick, then the
      // chunk's own.
      EXPECT_EQ(chunks[i].Names,
                (std::vector<std::string>{"BSI", "BJI", "PATH", "SIZE", "MD5", "CDATE", "MDATE",
                                          "ATTRS", "RANDOMIZER", "UPLOADID", "OFFSET", "CHUNKSIZE",
                                          "FINAL"}));
      offset += sizes[i];
    }
    // The service has the whole file: the record is done with, the counters grow.
    EXPECT_EQ(session->UploadRecord().UploadId, "");
    EXPECT_EQ(Stored(regname::kFileUploadId), "");
    EXPECT_EQ(Stored(regname::kFilePos), "5000000");
    EXPECT_EQ(session->CurrentSetFileCount(), 6);
    EXPECT_EQ(session->CurrentSetSize(), 1000 + 5000000);
    EXPECT_EQ(Stored(regname::kUploadSize), "5000000");
  }
}

TEST_F(UploadThread, ChunksAndFilesShareOneConnectionAndADroppedOneIsMadeAgain) {
  for (const bool hangUp : {false, true}) {
    SCOPED_TRACE(hangUp ? "the service drops the connection after each answer" : "kept");
    TUploadService service([hangUp](const TChunk& c, int index) {
      TReply reply = GoOnThenOk(c, index);
      reply.HangUp = hangUp;
      return reply;
    });
    auto session = MakeSession(service);
    TLocalFile big(5000000);
    TLocalFile small(3000, 9);
    EXPECT_EQ(Upload(*session, big).Status, "OK");
    EXPECT_EQ(Upload(*session, small).Status, "OK");

    // Every chunk arrived exactly once: none lost, none sent again on the new connection.
    const auto chunks = service.Chunks();
    ASSERT_EQ(chunks.size(), 4u);
    const int64_t offsets[] = {0, 2097152, 4194304, 0};
    std::set<int> connections;
    for (size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_EQ(chunks[i].Offset(), offsets[i]);
      connections.insert(chunks[i].Connection);
    }
    EXPECT_TRUE(chunks[2].Data == big.data.substr(4194304));
    EXPECT_TRUE(chunks[3].Data == small.data);
    EXPECT_EQ(connections.size(), hangUp ? 4u : 1u);
    EXPECT_EQ(Stored(regname::kFilePos), "3000");
    EXPECT_EQ(session->CurrentSetFileCount(), 7);
  }
}

TEST_F(UploadThread, AnEmptyFileIsOneFinalChunkOfNothing) {
  TUploadService service(GoOnThenOk);
  auto session = MakeSession(service);
  TLocalFile file(0);
  const TResult r = Upload(*session, file);
  EXPECT_EQ(r.Status, "OK");
  const auto chunks = service.Chunks();
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].P("OFFSET"), "0");
  EXPECT_EQ(chunks[0].P("CHUNKSIZE"), "0");
  EXPECT_EQ(chunks[0].P("FINAL"), "1");
  EXPECT_EQ(chunks[0].Data, "");
  EXPECT_EQ(session->CurrentSetFileCount(), 6);
}

// Three chunks of 1,000,000 confirmed, then the answer to the fourth breaks off.
TResult InterruptAtThreeMillion(TBWServer& session, TLocalFile& file, TUploadService& service) {
  session.SetLargestChunk(1000000);
  const TResult r = Upload(session, file);
  EXPECT_EQ(service.Chunks().size(), 4u);
  return r;
}

TReply DropTheFourth(const TChunk& c, int index) {
  if (index == 3) return {"", "", true};
  return {"CONTINUE", c.P("UPLOADID").empty() ? "U7" : "", false};
}

TEST_F(UploadThread, ABrokenChunkEndsWithNoInetAndTheRecordAtTheLastConfirmedPosition) {
  TUploadService service(DropTheFourth);
  auto session = MakeSession(service);
  TLocalFile file(5000000);
  const TResult r = InterruptAtThreeMillion(*session, file, service);
  EXPECT_EQ(r.Status, "NOINET");
  EXPECT_EQ(r.Confirmed, 3000000);
  EXPECT_EQ(session->UploadRecord().Position, 3000000);
  EXPECT_EQ(session->UploadRecord().UploadId, "U7");
  EXPECT_EQ(Stored(regname::kFilePos), "3000000");
  EXPECT_EQ(Stored(regname::kFileUploadId), "U7");
  EXPECT_EQ(session->CurrentSetFileCount(), 5);
}

TEST_F(UploadThread, AnUnchangedFileResumesWithTheStoredIdAndAChangedOneStartsOver) {
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed);
    int phase = 0;
    TUploadService service([&phase](const TChunk& c, int index) -> TReply {
      if (phase == 0) return DropTheFourth(c, index);
      return GoOnThenOk(c, index);
    });
    auto session = MakeSession(service);
    TLocalFile file(5000000);
    InterruptAtThreeMillion(*session, file, service);

    // The same file again, as a later run would find it (the session reads the stored record).
    phase = 1;
    auto later = MakeSession(service);
    later->SetLargestChunk(1000000);
    EXPECT_EQ(later->UploadRecord().Position, 3000000);
    if (changed) file.modified += 1.0 / 24;
    const TResult r = Upload(*later, file);
    EXPECT_EQ(r.Status, "OK");
    const auto chunks = service.Chunks();
    ASSERT_GT(chunks.size(), 4u);
    EXPECT_EQ(chunks[4].Offset(), changed ? 0 : 3000000);
    EXPECT_EQ(chunks[4].P("UPLOADID"), changed ? "" : "U7");
    EXPECT_EQ(chunks.size(), changed ? 4u + 5u : 4u + 2u);
    EXPECT_TRUE(chunks.back().Data == file.data.substr(4000000));
  }
}

TEST_F(UploadThread, RestartUploadStartsTheFileAgainAtMostThreeTimes) {
  TUploadService service([](const TChunk& c, int) -> TReply {
    // The first chunk is taken, the second always sends the client back to the start.
    return {c.Offset() == 0 ? "CONTINUE" : "RestartUpload", "U1", false};
  });
  auto session = MakeSession(service);
  session->SetLargestChunk(1000000);
  TLocalFile file(3000000);
  const TResult r = Upload(*session, file);
  EXPECT_EQ(r.Status, "RestartUpload");
  EXPECT_EQ(r.Restarts, 3);
  std::vector<int64_t> offsets;
  for (const TChunk& c : service.Chunks()) offsets.push_back(c.Offset());
  EXPECT_EQ(offsets, (std::vector<int64_t>{0, 1000000, 0, 1000000, 0, 1000000}));
  EXPECT_EQ(session->UploadRecord().Position, 0);
  EXPECT_EQ(Stored(regname::kFilePos), "0");
  EXPECT_EQ(r.Confirmed, 0);
}

// How each answer word ends a one-chunk file: requests seen, final status, and whether the
// record keeps its upload id.
TEST_F(UploadThread, AnswerWordsThatEndOrRetryTheUpload) {
  struct Case {
    const char* word;
    size_t requests;
    bool keepsId;
    bool clearsError;
  };
  const Case cases[] = {
      {"Skip", 1, false, true},           {"AccountBlocked", 1, true, false},
      {"limitreached", 1, true, false},   {"FolderNotFound", 1, true, false},
      {"InvalidCall", 1, true, false},    {"Busy", 3, true, false},  // unknown: three tries
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const std::string word = c.word;
    TUploadService service([word](const TChunk&, int) -> TReply { return {word, "U3", false}; });
    auto session = MakeSession(service);
    TLocalFile file(200000);
    const TResult r = Upload(*session, file);
    EXPECT_EQ(r.Status, word);
    EXPECT_EQ(service.Chunks().size(), c.requests);
    EXPECT_EQ(session->UploadRecord().UploadId, c.keepsId ? "U3" : "");
    EXPECT_EQ(r.ErrorText.empty(), c.clearsError);
    EXPECT_EQ(session->UploadRecord().Position, 0);
    EXPECT_EQ(session->CurrentSetFileCount(), 5);
  }
}

TEST_F(UploadThread, AnExpiredSessionIsRenewedOncePerFile) {
  for (const TRunOn runOn : {TRunOn::OwnThread, TRunOn::Caller}) {
    SCOPED_TRACE(runOn == TRunOn::Caller ? "on the caller's thread" : "on its own thread");
    bwtest::ScopedFreshHives hives;
    // Expired, then accepted: the chunk goes again with the new token.
    TUploadService service([](const TChunk&, int index) -> TReply {
      return {index == 0 ? "Expired" : "OK", "", false};
    });
    auto session = MakeSession(service);
    TLocalFile file(1000);
    const TResult r = Upload(*session, file, nullptr, runOn);
    EXPECT_EQ(r.Status, "OK");
    EXPECT_EQ(service.Logins(), 1);
    const auto chunks = service.Chunks();
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].Token, "T1");
    EXPECT_EQ(chunks[1].Token, "T2");
    EXPECT_EQ(chunks[1].Offset(), 0);
  }
  {
    // Expired twice: one renewal, then the upload ends.
    TUploadService service([](const TChunk&, int) -> TReply { return {"WrongServer", "", false}; });
    auto session = MakeSession(service);
    TLocalFile file(1000);
    const TResult r = Upload(*session, file);
    EXPECT_EQ(r.Status, "WrongServer");
    EXPECT_EQ(r.Relogins, 1);
    EXPECT_EQ(service.Logins(), 1);
  }
}

TEST_F(UploadThread, CancellingLeavesTheRecordAtTheLastConfirmedChunk) {
  for (const TRunOn runOn : {TRunOn::OwnThread, TRunOn::Caller}) {
    SCOPED_TRACE(runOn == TRunOn::Caller ? "on the caller's thread" : "on its own thread");
    bwtest::ScopedFreshHives hives;
    TUploadService service([](const TChunk&, int) -> TReply { return {"CONTINUE", "U9", false}; });
    auto session = MakeSession(service);
    session->SetLargestChunk(1000000);
    // Slow the post down so that the second chunk is still on its way when the job says stop.
    WriteText(kCU, kAppKey, regname::kBackupSize, "999999999999");
    WriteText(kCU, kAppKey, regname::kLargeBackupUploadLimit, "8000");  // 1,024,000 bytes/s
    LoadSettings();
    TLocalFile file(3000000);
    std::atomic<bool> stop{false};
    std::atomic<TBWServerUploadThread*> running{nullptr};
    const auto start = runOn == TRunOn::Caller ? PrepareUpload : RequestUpload;
    auto thread = start(*session, "", *file.stream, false,
                        [&] {
                          // On the caller's thread nobody else can say stop: the go-on does,
                          // once the second chunk is under way.
                          TBWServerUploadThread* t = running;
                          if (runOn == TRunOn::Caller && t && t->BytesConfirmed() > 1000000) {
                            stop = true;
                          }
                          return !stop.load();
                        },
                        file.attributes, file.modified, file.created, file.md5, 3000000,
                        file.WidePath());
    ASSERT_TRUE(thread);
    running = thread.get();
    if (runOn == TRunOn::Caller) {
      thread->RunHere();
    } else {
      ASSERT_TRUE(bwtest::WaitUntil([&] { return thread->BytesConfirmed() > 1000000; }));
      stop = true;
    }
    ASSERT_TRUE(bwtest::WaitUntil([&] { return thread->IsFinished(); }));
    EXPECT_TRUE(thread->Stopped());
    EXPECT_EQ(thread->Status(), u"ERROR");
    EXPECT_EQ(thread->BytesConfirmed(), 1000000);
    EXPECT_EQ(session->UploadRecord().Position, 1000000);
    EXPECT_EQ(session->UploadRecord().UploadId, "U9");
    EXPECT_EQ(Stored(regname::kFilePos), "1000000");
  }
}

TEST_F(UploadResume, TheStoredRecordIsKeptOnlyForTheSameFilePastTheThreshold) {
  TBWServer session;
  TUploadRecord stored;
  stored.UploadId = "U5";
  stored.Path = u"/home/u/a.bin";
  stored.Size = 5000000;
  stored.MD5 = "m";
  stored.CDate = "20240101 1:00:00";
  stored.MDate = "20240102 2:00:00";
  stored.Attrs = "A";
  struct Case {
    const char* what;
    std::function<void(TUploadRecord&)> change;  // applied to the stored record
    bool resumed;
  };
  const Case cases[] = {
      {"same file past the threshold", [](TUploadRecord& r) { r.Position = 3000000; }, true},
      {"just past the threshold", [](TUploadRecord& r) { r.Position = 102401; }, true},
      {"at the threshold", [](TUploadRecord& r) { r.Position = 102400; }, false},
      {"100,000 bytes", [](TUploadRecord& r) { r.Position = 100000; }, false},
      {"at the end", [](TUploadRecord& r) { r.Position = 5000000; }, false},
      {"no upload id", [](TUploadRecord& r) { r.Position = 3000000; r.UploadId.clear(); }, false},
      {"other path", [](TUploadRecord& r) { r.Position = 3000000; r.Path = u"/home/u/b.bin"; }, false},
      {"other size", [](TUploadRecord& r) { r.Position = 3000000; r.Size = 5000001; }, false},
      {"other digest", [](TUploadRecord& r) { r.Position = 3000000; r.MD5 = "n"; }, false},
      {"other creation time", [](TUploadRecord& r) { r.Position = 3000000; r.CDate = "x"; }, false},
      {"other modification time", [](TUploadRecord& r) { r.Position = 3000000; r.MDate = "x"; }, false},
      {"other attributes", [](TUploadRecord& r) { r.Position = 3000000; r.Attrs = "AR"; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TUploadRecord record = stored;
    c.change(record);
    session.SetUploadRecord(record);
    const TUploadRecord used = DecideResume(session, stored.Path, stored.Size, stored.MD5,
                                            stored.CDate, stored.MDate, stored.Attrs);
    EXPECT_EQ(used.Position, c.resumed ? record.Position : 0);
    EXPECT_EQ(used.UploadId, c.resumed ? "U5" : "");
    // A fresh record describes the new file and is saved at once.
    EXPECT_EQ(session.UploadRecord().Path, c.resumed ? record.Path : stored.Path);
    if (!c.resumed) {
      EXPECT_EQ(Stored(regname::kFilePos), "0");
      EXPECT_EQ(Stored(regname::kFileMDate), stored.MDate);
      EXPECT_EQ(Stored(regname::kFileSize), "5000000");
    }
  }
}

TEST_F(UploadLimits, ChunkSizeAndSpeedFollowTheServiceAndTheReuploadWindow) {
  TBWServer session;
  // The upload takes both for a chunk from one read; they must agree with the separate answers.
  auto expectPaceAgrees = [&](const char* state) {
    SCOPED_TRACE(state);
    const TChunkPace pace = ChunkPace(session);
    EXPECT_EQ(pace.MaxChunk, MaxChunkSize(session));
    EXPECT_EQ(pace.Speed, UploadSpeedLimit(session));
  };
  expectPaceAgrees("defaults");
  EXPECT_EQ(MaxChunkSize(session), 2097152);
  session.SetLargestChunk(4000000);
  EXPECT_EQ(MaxChunkSize(session), 4000000);
  EXPECT_EQ(UploadSpeedLimit(session), static_cast<double>(kUnlimitedUploadSpeed));
  session.SetServiceSpeedLimit(100);  // kbit/s
  EXPECT_EQ(UploadSpeedLimit(session), 12800.0);
  expectPaceAgrees("the account's limit");

  // An open window: at most 1 MiB per chunk and the re-upload speed (75 kbit/s by default).
  WriteDateTime(kCU, kAppKey, regname::kUploadLimitStart, Now() - 1);
  WriteText(kCU, kAppKey, regname::kUploadLimitSize, "1000");
  WriteText(kCU, kAppKey, regname::kUploadSize, "900");
  EXPECT_TRUE(RenewLimitActive());
  EXPECT_EQ(MaxChunkSize(session), 1048576);
  session.SetLargestChunk(500000);
  EXPECT_EQ(MaxChunkSize(session), 500000);
  EXPECT_EQ(UploadSpeedLimit(session), 9600.0);
  session.SetLargestChunk(4000000);
  expectPaceAgrees("an open window");
  EXPECT_EQ(ChunkPace(session).MaxChunk, 1048576);
  EXPECT_EQ(ChunkPace(session).Speed, 9600.0);

  // Past 90 % the window closes for good.
  AddUploadedSize(1);
  EXPECT_EQ(Stored(regname::kUploadSize), "901");
  EXPECT_FALSE(RenewLimitActive());
  EXPECT_FALSE(ValueExists(kCU, kAppKey, regname::kUploadLimitStart));
  EXPECT_EQ(Stored(regname::kUploadLimitSize), "0");
  expectPaceAgrees("a closed window");

  // After 7 days the window is simply over; its values stay.
  WriteDateTime(kCU, kAppKey, regname::kUploadLimitStart, Now() - 8);
  WriteText(kCU, kAppKey, regname::kUploadLimitSize, "1000");
  EXPECT_FALSE(RenewLimitActive());
  EXPECT_TRUE(ValueExists(kCU, kAppKey, regname::kUploadLimitStart));
  EXPECT_EQ(Stored(regname::kUploadLimitSize), "1000");
}

}  // namespace
