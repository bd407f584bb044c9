// Whole uploads against the reference backup service (bwservice) on loopback: log in, choose a
// set, begin a job, create the folder, upload, and read the file back; then the service's fault
// switches: a connection cut inside a chunk, a restart asked by the service, an expired session.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "core/registry.h"
#include "core/registry_names.h"
#include "server/api_threads.h"
#include "server/bw_server.h"
#include "server/login_threads.h"
#include "server/upload_thread.h"
#include "support/md5.h"
#include "support/stream_writer.h"
#include "tests/fakes/hermetic_env.h"
#include "tests/fakes/service_fixture.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kLogin = "upload@example.test";
// Every server path in these tests is this root, a backslash and the file name; SetUp creates the
// root as a folder before any upload.
constexpr const char16_t* kRoot = u"CUSTOM[data]:";

// Each byte depends only on its index and the seed, so a file read back from the service can be
// compared byte for byte, and different seeds give different files of the same size.
std::string Pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 997 + seed) & 0xFF);
  return s;
}

// Reads the whole file in binary mode; a file that cannot be opened yields an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class UploadService : public ::testing::Test {
 protected:
  // Each step is awaited and its status checked before the next starts: the login gives the
  // session, the set list fills in the current set id, and beginning a job gives the job id and
  // the chunk limit that the upload counts rely on.
  void SetUp() override {
    ASSERT_TRUE(service_.CreateAccount(kLogin, "pass word"));
    WriteText(THive::CurrentUser, kAppKey, regname::kApiGlobalUrl, service_.BaseUrl());
    session_ = std::make_unique<TBWServer>();
    session_->SetCredentials(kLogin, u"pass word");
    ASSERT_TRUE(RunSilentRelogin(*session_));
    ASSERT_TRUE(session_->HasSession());

    auto sets = session_->RequestBackupSets("", true, false, false, false);
    ASSERT_TRUE(sets);
    ASSERT_TRUE(WaitForCall(*sets));
    ASSERT_EQ(sets->Status(), u"OK");
    ASSERT_FALSE(session_->CurrentSetId().empty());

    auto job = session_->RequestBeginBackupJob("", false);
    ASSERT_TRUE(job);
    ASSERT_TRUE(WaitForCall(*job));
    ASSERT_EQ(job->Status(), u"OK");
    ASSERT_FALSE(session_->JobId().empty());
    // A limit of 2,097,152 bytes splits 5,000,000 bytes into 2,097,152 + 2,097,152 + 805,696,
    // which is three chunks.
    EXPECT_EQ(session_->LargestChunk(), 2097152);

    auto dir = session_->RequestDirRecord("", true, 0x80010, 45000.0, kRoot, false);
    ASSERT_TRUE(dir);
    ASSERT_TRUE(WaitForCall(*dir));
    ASSERT_EQ(dir->Status(), u"OK");
    dir_ = bwtest::MakeTempDir("files");
  }

  // The read stream stays open in the fixture, so a second Upload of the same TFile sends the same
  // stream again, as the resume test needs.
  struct TFile {
    std::string local;
    std::string data;
    WideString server;
    std::unique_ptr<TFileStream> stream;
  };

  TFile MakeFile(const std::string& name, size_t size, unsigned seed) {
    TFile f;
    f.local = dir_ + "/" + name;
    f.data = Pattern(size, seed);
    {
      TFileStream out(f.local, TFileStream::TMode::Create);
      out.WriteBuffer(f.data.data(), f.data.size());
    }
    // The read stream is opened only after the writing stream's scope has closed, so all of the
    // data is on disk by then.
    f.stream = std::make_unique<TFileStream>(f.local, TFileStream::TMode::Read);
    f.server = WideString(kRoot) + u"\\" + platform::Utf8ToWide(name);
    return f;
  }

  struct TOutcome {
    std::u16string status;
    int64_t confirmed = 0;
    int chunks = 0, restarts = 0, relogins = 0;
  };

  // Sends the file with attribute 0x20, fixed times and the MD5 of its contents, then waits up to
  // 60 s; if no upload could be started, the outcome stays zeroed.
  TOutcome Upload(TFile& f) {
    auto t = RequestUpload(*session_, "", *f.stream, false, nullptr, 0x20, 45001.5, 45000.5,
                           MD5Text(f.data), static_cast<int64_t>(f.data.size()), f.server);
    EXPECT_TRUE(t);
    if (!t) return {};
    EXPECT_TRUE(bwtest::WaitUntil([&] { return t->IsFinished(); }, 60s));
    return {t->Status(), t->BytesConfirmed(), t->ChunksSent(), t->Restarts(), t->Relogins()};
  }

  // The file as the service gives it back.
  std::string Stored(const TFile& f) {
    // Every call overwrites the same restored file, so only the last download can be read.
    const std::string path = dir_ + "/restored.bin";
    const int32_t status = session_->DownloadFile("", f.server, path, false, nullptr);
    EXPECT_EQ(status, 200);
    return ReadFile(path);
  }

  bwtest::TServiceFixture service_;
  std::unique_ptr<TBWServer> session_;
  std::string dir_;
};

TEST_F(UploadService, AFileOfFiveMillionBytesArrivesWhole) {
  TFile f = MakeFile("big.bin", 5000000, 1);
  const TOutcome r = Upload(f);
  EXPECT_EQ(r.status, u"OK");
  EXPECT_EQ(r.chunks, 3);
  EXPECT_EQ(r.confirmed, 5000000);
  EXPECT_TRUE(Stored(f) == f.data);

  // A zero-length file still goes through a whole upload and comes back empty.
  TFile empty = MakeFile("empty.bin", 0, 2);
  EXPECT_EQ(Upload(empty).status, u"OK");
  EXPECT_EQ(Stored(empty), "");
}

TEST_F(UploadService, AChunkCutOffInsideItsBodyIsResumedLaterFromTheConfirmedPosition) {
  // The service cuts the second chunk off inside its body, so only the first 2,097,152 bytes are
  // confirmed and recorded with their upload id.
  ASSERT_TRUE(service_.SetFault("drop-chunk", 2));
  TFile f = MakeFile("cut.bin", 5000000, 3);
  const TOutcome first = Upload(f);
  EXPECT_EQ(first.status, u"NOINET");
  EXPECT_EQ(first.confirmed, 2097152);
  EXPECT_EQ(session_->UploadRecord().Position, 2097152);
  EXPECT_FALSE(session_->UploadRecord().UploadId.empty());

  // The same file and stream again: the stored record sends the upload on from 2,097,152, so only
  // two more chunks go out.
  const TOutcome second = Upload(f);
  EXPECT_EQ(second.status, u"OK");
  EXPECT_EQ(second.chunks, 2);  // the second and the third chunk only
  EXPECT_TRUE(Stored(f) == f.data);
}

TEST_F(UploadService, ARestartAskedByTheServiceSendsTheFileAgainFromTheStart) {
  // For 3,000,000 bytes each pass is two chunks, 0 and 2,097,152; the restart asked on the second
  // chunk makes it four in all.
  ASSERT_TRUE(service_.SetFault("restart-chunk", 2));
  TFile f = MakeFile("again.bin", 3000000, 4);
  const TOutcome r = Upload(f);
  EXPECT_EQ(r.status, u"OK");
  EXPECT_EQ(r.restarts, 1);
  EXPECT_EQ(r.chunks, 4);  // 0, 2097152 (restart), 0, 2097152
  EXPECT_TRUE(Stored(f) == f.data);
}

TEST_F(UploadService, AnExpiredSessionIsRenewedAndTheChunkSentAgain) {
  // The token stops being accepted after two calls, so the upload must log in again and get a
  // different token.
  ASSERT_TRUE(service_.SetFault("expire-token-after", 2));
  TFile f = MakeFile("expired.bin", 3000000, 5);
  const std::string before = session_->Token();
  const TOutcome r = Upload(f);
  EXPECT_EQ(r.status, u"OK");
  EXPECT_EQ(r.relogins, 1);
  EXPECT_NE(session_->Token(), before);
  EXPECT_TRUE(Stored(f) == f.data);
}

}  // namespace
