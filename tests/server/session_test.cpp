// The session's readers, state and helpers on fixed answer texts (what each answer does to the
// status word, the message and the session), then whole sessions against the reference service.

#include "server/bw_server.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "core/dispatcher.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/format.h"
#include "core/message_box.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "server/api_threads.h"
#include "server/contents_interface.h"
#include "server/credential_store.h"
#include "server/login_threads.h"
#include "server/upload_thread.h"
#include "support/crypt_url.h"
#include "support/md5.h"
#include "support/stream_writer.h"
#include "tests/fakes/hermetic_env.h"
#include "tests/fakes/service_fixture.h"

namespace {

constexpr THive kCU = THive::CurrentUser;

// Turns a server text into UTF-8, so it compares with the std::string forms used in the checks.
std::string Text(const TServerText& text) { return platform::WideToUtf8(ServerText(text)); }
std::string U8(const WideString& text) { return platform::WideToUtf8(text); }

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, which the
// waits below rely on.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the whole file; trunc drops any longer old content.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string StoredText(const char* name) {
  std::string value;
  ReadText(kCU, kAppKey, name, value);
  return value;
}

// ---- the common frame -----------------------------------------------------------------------

struct TFrameCase {
  // Name printed with a failing row, to tell the rows apart.
  const char* name;
  int32_t http;
  std::string body;
  const char* status;
  // Whether the row must also carry the common backup-set text as its message.
  bool defaultMessage;
};

TEST(SessionReaders, FrameMapsTransportAndMissingElements) {
  // Read from the rows: no answer, 400 and 800 give "NOINET", while 500 gives "ERROR" even with a
  // valid body. A 200 with no body, another element or text that is not XML gives "ERROR". A valid
  // element keeps its status word exactly as sent; "ok" gets no message and "accountblocked" its
  // own, checked below.
  const std::vector<TFrameCase> cases = {
      {"no answer", 0, "", "NOINET", true},
      {"status 400", 400, "", "NOINET", true},
      {"status 800", 800, "<BeginJobResult Status=\"OK\"/>", "NOINET", true},
      {"server error", 500, "<BeginJobResult Status=\"OK\"/>", "ERROR", true},
      {"empty 200", 200, "", "ERROR", true},
      {"other element", 200, "<EndJobResult Status=\"OK\"/>", "ERROR", true},
      {"not xml", 200, "garbage", "ERROR", true},
      {"ok", 200, "<?xml version=\"1.0\"?><BeginJobResult Status=\"ok\"/>", "ok", false},
      {"other word", 200, "<BeginJobResult Status=\"Busy\"/>", "Busy", true},
      {"blocked, lower case", 200, "<BeginJobResult Status=\"accountblocked\"/>", "accountblocked",
       false},
  };
  TBWServer session;
  for (const auto& c : cases) {
    // The begin-job reader stands in for the frame that all the XML answers share.
    const TServerAnswer a = session.ReadBeginJobAnswer(c.http, c.body);
    EXPECT_EQ(U8(a.Status), c.status) << c.name;
    if (c.defaultMessage) {
      EXPECT_EQ(U8(a.Message), Text(srvtext::kBackupSetCommon)) << c.name;
    }
  }
  // The blocked row skips the message check in the loop, so its text is checked here: the
  // blocked-account text, found for the lower-case word too.
  const TServerAnswer blocked =
      session.ReadBeginJobAnswer(200, "<BeginJobResult Status=\"accountblocked\"/>");
  EXPECT_EQ(U8(blocked.Message), Text(srvtext::kAccountBlocked));
  EXPECT_TRUE(session.ReadBeginJobAnswer(200, "<BeginJobResult Status=\"OK\"/>").Message.empty());
}

TEST(SessionReaders, DirAndFileAnswersHaveNoDefaultMessage) {
  TBWServer session;
  // Directory and file answers take the element they expect as an argument, and a failure leaves
  // the message empty rather than filling in a common text.
  TServerAnswer a = session.ReadDirAnswer(500, "", bwwire::kUploadDirResult);
  EXPECT_EQ(U8(a.Status), "ERROR");
  EXPECT_TRUE(a.Message.empty());
  a = session.ReadDirAnswer(200, "<UpdateDirResult Status=\"FolderNotFound\"/>",
                            bwwire::kUpdateDirResult);
  EXPECT_EQ(U8(a.Status), "FolderNotFound");
  // The element of the other directory call is not this call's answer.
  a = session.ReadDirAnswer(200, "<UpdateDirResult Status=\"OK\"/>", bwwire::kUploadDirResult);
  EXPECT_EQ(U8(a.Status), "ERROR");
  // A file answer that carries a Token replaces the session token and writes it to the stored
  // last-token value.
  a = session.ReadFileAnswer(200, "<UpdateFileResult Status=\"OK\" Token=\"T2\"/>");
  EXPECT_EQ(U8(a.Status), "OK");
  EXPECT_EQ(session.Token(), "T2");
  EXPECT_EQ(StoredText(regname::kLastToken), "T2");
}

// ---- login ----------------------------------------------------------------------------------

struct TAuthCase {
  const char* status;
  bool signUp;
  TServerText message;
};

TEST(SessionReaders, AuthStatusMapping) {
  // IpBan and AccountLocked map to different texts for login and sign-up; words are matched
  // without regard to case ("temporarilydown", "ACCOUNTBLOCKED"); an unknown word falls back to
  // the common text of whichever call it was.
  const std::vector<TAuthCase> cases = {
      {"TemporarilyDown", false, srvtext::kAuthTempDown},
      {"temporarilydown", true, srvtext::kAuthTempDown},
      {"IpBan", false, srvtext::kAuthIPBan},
      {"IpBan", true, srvtext::kSignUpTempLocked},
      {"AccountLocked", false, srvtext::kAuthTempLocked},
      {"AccountLocked", true, srvtext::kSignUpTempLocked},
      {"LoginFailed", false, srvtext::kAuthFailed},
      {"BadParam", true, srvtext::kSignUpBadParam},
      {"DuplicateEmail", true, srvtext::kSignUpDuplicateEmail},
      {"ACCOUNTBLOCKED", false, srvtext::kAccountBlocked},
      {"SomethingNew", false, srvtext::kAuthCommon},
      {"SomethingNew", true, srvtext::kSignUpCommon},
  };
  TBWServer session;
  for (const auto& c : cases) {
    const std::string element = c.signUp ? "FreeRegResult" : "AuthResult";
    const TServerAnswer a = session.ReadAuthAnswer(
        200, "<" + element + " Status=\"" + c.status + "\"/>", c.signUp, "", u"");
    EXPECT_EQ(U8(a.Status), c.status) << c.status << " signUp=" << c.signUp;
    EXPECT_EQ(U8(a.Message), Text(c.message)) << c.status << " signUp=" << c.signUp;
  }
  // The login answer element is not the sign-up's.
  const TServerAnswer wrong = session.ReadAuthAnswer(200, "<AuthResult Status=\"OK\"/>", true, "", u"");
  EXPECT_EQ(U8(wrong.Status), "ERROR");
  EXPECT_EQ(U8(wrong.Message), Text(srvtext::kSignUpCommon));
  // Status 0 means no answer at all.
  EXPECT_EQ(U8(session.ReadAuthAnswer(0, "", false, "", u"").Status), "NOINET");
}

TEST(SessionReaders, AuthSuccessStoresSessionAndTypedCredentials) {
  TBWServer session;
  session.SetCredentials("old@example.com", u"old");
  // Set 7 is made current, so the check below can see it dropped when another account logs in.
  session.AddBackupSet(TBWBackupSet{"7", "hw", u"h", u"u", 0, 0, 0});
  session.SetBackupSet("7");
  // UPLOAD_LIMIT of 123 is what the session falls back to when SpeedLimit holds no number.
  WriteText(kCU, kAppKey, regname::kUploadLimit, "123");

  // UrlBase has no trailing slash and gets one; Limit is above the 32-bit range; SpeedLimit is the
  // non-number "fast".
  const TServerAnswer a = session.ReadAuthAnswer(
      200,
      "<AuthResult Status=\"OK\" Token=\"tok1\" UrlBase=\"http://127.0.0.1:9/base\" "
      "Limit=\"5000000000\" SpeedLimit=\"fast\"/>",
      false, "new@example.com", u"p\u00e4ss");
  EXPECT_EQ(U8(a.Status), "OK");
  EXPECT_TRUE(a.Message.empty());
  EXPECT_EQ(session.Token(), "tok1");
  EXPECT_EQ(session.ApiBase(), "http://127.0.0.1:9/base/");
  // 5000000000 is larger than 2^32, so the limit is read and held as a 64-bit value.
  EXPECT_EQ(session.StorageLimit(), 5000000000LL);
  EXPECT_EQ(session.ServiceSpeedLimit(), 123);  // no number: the configured UPLOAD_LIMIT
  EXPECT_TRUE(session.HasSession());
  // Another account: the set of the old one is forgotten; the new credentials are saved.
  EXPECT_EQ(session.CurrentSetId(), "");
  EXPECT_EQ(session.Login(), "new@example.com");
  std::string login, password;
  ASSERT_TRUE(LoadCredentials(regname::kLogin, kCredLogin, login, password));
  EXPECT_EQ(login, "new@example.com");
  // The stored password is the UTF-8 form of what was typed: ä becomes the bytes c3 a4.
  EXPECT_EQ(password, "p\xc3\xa4ss");

  // Stored credentials used: nothing is rewritten, the set stays.
  session.AddBackupSet(TBWBackupSet{"8", "hw", u"h", u"u", 0, 0, 0});
  session.SetBackupSet("8");
  // With no typed login the stored credentials were used, so neither they nor the current set
  // change; a numeric SpeedLimit replaces the fallback.
  session.ReadAuthAnswer(200, "<AuthResult Status=\"OK\" SpeedLimit=\"40\"/>", false, "", u"");
  EXPECT_EQ(session.CurrentSetId(), "8");
  EXPECT_EQ(session.ServiceSpeedLimit(), 40);
  // The same login typed again keeps the set.
  session.ReadAuthAnswer(200, "<AuthResult Status=\"OK\"/>", false, "new@example.com", u"x");
  EXPECT_EQ(session.CurrentSetId(), "8");
  EXPECT_EQ(session.Password(), u"x");
}

TEST(SessionReaders, FailedLoginStoresNothing) {
  TBWServer session;
  // A failed login leaves the session's login empty and writes no stored login.
  session.ReadAuthAnswer(200, "<AuthResult Status=\"LoginFailed\"/>", false, "a@b.c", u"pw");
  EXPECT_EQ(session.Login(), "");
  EXPECT_FALSE(ValueExists(kCU, kAppKey, regname::kLogin));
}

// ---- jobs and sets --------------------------------------------------------------------------

TEST(SessionReaders, BeginJobNoSlotAndChunkSize) {
  TBWServer session;
  // With NoSlot, MaxUplSize holds a waiting time in minutes: 0 shows the one-minute text and
  // records 1 minute, and the chunk size stays at its default.
  TServerAnswer a =
      session.ReadBeginJobAnswer(200, "<BeginJobResult Status=\"NoSlot\" MaxUplSize=\"0\"/>");
  EXPECT_EQ(U8(a.Status), "NoSlot");
  EXPECT_EQ(U8(a.Message), Text(srvtext::kNoSlot1Min));
  EXPECT_EQ(session.NoSlotMinutes(), 1);
  EXPECT_EQ(session.LargestChunk(), bwwire::kDefaultLargestChunk);

  // The word is matched without regard to case, and 15 goes into the message and into
  // NoSlotMinutes.
  a = session.ReadBeginJobAnswer(200, "<BeginJobResult Status=\"noslot\" MaxUplSize=\"15\"/>");
  EXPECT_EQ(U8(a.Message),
            "Backup uploads are limited in the free version. Backup will begin in 15 minutes.");
  EXPECT_EQ(session.NoSlotMinutes(), 15);

  // With OK, MaxUplSize is the largest chunk in bytes, and the job id is kept and stored.
  a = session.ReadBeginJobAnswer(
      200, "<BeginJobResult Status=\"OK\" JobId=\"J9\" MaxUplSize=\"1048576\"/>");
  EXPECT_EQ(U8(a.Status), "OK");
  EXPECT_EQ(session.LargestChunk(), 1048576);
  EXPECT_EQ(session.JobId(), "J9");
  EXPECT_EQ(StoredText(regname::kBackupJobId), "J9");

  // A value that is not a number falls back to the default chunk size.
  session.ReadBeginJobAnswer(200, "<BeginJobResult Status=\"OK\" MaxUplSize=\"lots\"/>");
  EXPECT_EQ(session.LargestChunk(), bwwire::kDefaultLargestChunk);
  // A chunk of no bytes would never finish an upload.
  session.ReadBeginJobAnswer(200, "<BeginJobResult Status=\"OK\" MaxUplSize=\"0\"/>");
  EXPECT_EQ(session.LargestChunk(), bwwire::kDefaultLargestChunk);
}

TEST(SessionReaders, NewJobOrSetForgetsTheUploadId) {
  TBWServer session;
  // The record sets both an upload id and a position, to show which one a new job clears.
  TUploadRecord record;
  record.UploadId = "U1";
  record.Position = 5;
  session.SetUploadRecord(record);
  // A different job id clears only the upload id; the position of 5 is kept.
  session.SetJobId("J1");
  EXPECT_EQ(session.UploadRecord().UploadId, "");
  EXPECT_EQ(session.UploadRecord().Position, 5);
  session.SetUploadId("U2");
  // Setting the job id already held changes nothing, so U2 survives.
  session.SetJobId("J1");  // the same job: nothing changes
  EXPECT_EQ(session.UploadRecord().UploadId, "U2");
  // Choosing a set also clears the upload id.
  session.SetBackupSet("S");
  EXPECT_EQ(session.UploadRecord().UploadId, "");
}

// One answer template: set A as the current element plus B and C in the list, with storage Limit
// 1000 and Used 400; A's Host is UTF-8 for "höst". The %s is replaced by the status word.
const char* kSetAnswer =
    "<BackupSetResult Status=\"%s\" Limit=\"1000\" Used=\"400\">"
    "<BackupSet Id=\"A\" HWID=\"hw1\" Host=\"h\xc3\xb6st\" User=\"me\" Size=\"300\" Nfiles=\"3\" "
    "DLastBackup=\"20240102 3:04:05\"/>"
    "<SetList><CBackupSet Id=\"B\" HWID=\"hw2\" Host=\"x\" User=\"y\" Size=\"9\" Nfiles=\"1\"/>"
    "<CBackupSet Id=\"C\" HWID=\"hw3\" Host=\"z\" User=\"w\" Size=\"0\" Nfiles=\"0\"/></SetList>"
    "</BackupSetResult>";

std::string SetAnswer(const std::string& status) {
  std::string text = kSetAnswer;
  // Only the first %s is replaced, and the template holds just one.
  return text.replace(text.find("%s"), 2, status);
}

TEST(SessionReaders, BackupSetsListedAndChosen) {
  TBWServer session;
  TServerAnswer a = session.ReadBackupSetAnswer(200, SetAnswer("Multiple"));
  EXPECT_EQ(U8(a.Status), "Multiple");
  // With "Multiple" no set becomes current, but all three are listed.
  EXPECT_EQ(session.CurrentSetId(), "");  // several candidates: the chooser decides
  ASSERT_EQ(session.BackupSets().size(), 3u);
  EXPECT_EQ(session.StorageLimit(), 1000);
  EXPECT_EQ(session.StorageUsed(), 400);
  const TBWBackupSet* set = session.FindBackupSet("A");
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->Host, u"h\u00f6st");
  EXPECT_EQ(set->NFiles, 3);
  EXPECT_EQ(set->Size, 300);
  // DLastBackup is compared through the same parser the session uses, rather than as a fixed
  // number.
  EXPECT_DOUBLE_EQ(set->LastBackup, ParseUtcStamp("20240102 3:04:05"));
  // A (3 files) is not empty; C has 0 files; an id that is not listed counts as empty too.
  EXPECT_FALSE(session.IsEmptyBackupSet("A"));
  EXPECT_TRUE(session.IsEmptyBackupSet("C"));
  EXPECT_TRUE(session.IsEmptyBackupSet("nope"));

  // "OK": the last set read becomes current; a listed id is replaced, not duplicated.
  a = session.ReadBackupSetAnswer(
      200, "<BackupSetResult Status=\"OK\"><BackupSet Id=\"B\" Nfiles=\"5\"/></BackupSetResult>");
  EXPECT_EQ(U8(a.Status), "OK");
  EXPECT_EQ(session.CurrentSetId(), "B");
  EXPECT_EQ(StoredText(regname::kBackupSetId), "B");
  EXPECT_EQ(session.BackupSets().size(), 3u);
  EXPECT_EQ(session.CurrentSetFileCount(), 5);
  // The new B is built only from this answer, so the Host of the earlier B is gone.
  EXPECT_EQ(session.FindBackupSet("B")->Host, u"");  // a fresh object, not a merge
  EXPECT_TRUE(session.IsReady() == session.HasSession());
}

TEST(SessionSets, ChooseBackupSetMatchesThisMachine) {
  TBWServer session;
  // With no sets there is nothing to choose, which comes back as an empty id.
  EXPECT_EQ(session.ChooseBackupSet(), "");
  // "other" has this machine's id but another host, and "hw" has this host but another machine id:
  // neither matches alone.
  session.AddBackupSet(TBWBackupSet{"other", TBWServer::MachineHWID(), u"elsewhere",
                                    TBWServer::UserName(), 0, 0, 0});
  session.AddBackupSet(TBWBackupSet{"hw", "different", TBWServer::HostName(),
                                    TBWServer::UserName(), 0, 0, 0});
  EXPECT_EQ(session.ChooseBackupSet(), "");  // no set made on this machine
  session.AddBackupSet(TBWBackupSet{"mine", TBWServer::MachineHWID(), TBWServer::HostName(),
                                    TBWServer::UserName(), 0, 0, 0});
  // Only a set with this machine's id, host and user is chosen.
  EXPECT_EQ(session.ChooseBackupSet(), "mine");
  session.SetBackupSet("other");
  // A current set that is listed is returned even though it does not match this machine.
  EXPECT_EQ(session.ChooseBackupSet(), "other");  // the current set wins when listed
}

TEST(SessionSets, BackupSetInfoText) {
  TBWServer session;
  // Size 2048 and last backup 0 go through the shared formatters, so the expected text uses them
  // too.
  const TBWBackupSet set{"1", "", u"Desk", u"ann", 2048, 2, 0};
  EXPECT_EQ(session.BackupSetInfoText(set),
            u"Name: Desk; Account: ann; Last Backup: " + FormatLastBackup(0) +
                u"; Stored Files Size: " + FormatSize(2048));
}

// ---- server messages ------------------------------------------------------------------------

TEST(SessionReaders, ApiMsgFromAttributesChildrenOrPrefixedChildren) {
  TBWServer session;
  // Type and Url come from attributes, Msg from a child element, and the b: prefixed children are
  // read like plain ones.
  session.ReadBeginJobAnswer(
      200, "<BeginJobResult Status=\"OK\"><ApiMsg Type=\"5\" Url=\"%HOMEPAGE%x\"><Msg>hi "
           "\xc3\xa9</Msg><b:Limit>10</b:Limit><Used>4</Used><b:UsedPerc>40</b:UsedPerc>"
           "</ApiMsg></BeginJobResult>");
  TApiMsg msg = session.ApiMsg();
  EXPECT_EQ(msg.Type, 5);
  EXPECT_EQ(msg.Text, u"hi \u00e9");
  EXPECT_EQ(msg.Url, "%HOMEPAGE%x");
  EXPECT_EQ(msg.Limit, 10);
  EXPECT_EQ(msg.Used, 4);
  EXPECT_EQ(msg.UsedPerc, 40);

  // Type can also come from a prefixed child element.
  session.ReadEndJobAnswer(200, "<EndJobResult><ApiMsg><b:Type>2</b:Type></ApiMsg></EndJobResult>");
  EXPECT_EQ(session.ApiMsg().Type, 2);
  // A Type that is not a number gives -1.
  session.ReadEndJobAnswer(200, "<EndJobResult><ApiMsg Type=\"x\"/></EndJobResult>");
  EXPECT_EQ(session.ApiMsg().Type, -1);
  // An answer without a message keeps the last one.
  session.ReadEndJobAnswer(200, "<EndJobResult Status=\"OK\"/>");
  EXPECT_EQ(session.ApiMsg().Type, -1);
}

class TRecordingPresenter : public TMessageBoxPresenter {
 public:
  // Records each box it is given and answers with the configured button; 1 confirms and 2
  // declines, as the link test below shows.
  TMessageBoxAnswer Present(const TMessageBoxRequest& request) override {
    requests.push_back(request);
    return TMessageBoxAnswer{answer, false};
  }
  std::vector<TMessageBoxRequest> requests;
  int answer = 1;
};

std::string MsgAnswer(const std::string& type, const std::string& text) {
  return "<EndJobResult Status=\"OK\"><ApiMsg Type=\"" + type + "\" Msg=\"" + text +
         "\"/></EndJobResult>";
}

// ShowServerMessage returns false only when a box stops the work: the storage-full box and a
// declined type 5. It returns true when nothing is pending, when the message was already shown,
// and for types it does not show.
TEST(SessionMessages, ShownOncePerMessageByType) {
  TRecordingPresenter presenter;
  SetMessageBoxPresenter(&presenter);
  TBWServer session;

  EXPECT_TRUE(session.ShowServerMessage());  // none pending
  EXPECT_TRUE(presenter.requests.empty());

  // Type 0 with text is a warning box with OK and Close.
  session.ReadEndJobAnswer(200, MsgAnswer("0", "Renew soon"));
  EXPECT_TRUE(session.ShowServerMessage());
  ASSERT_EQ(presenter.requests.size(), 1u);
  EXPECT_EQ(presenter.requests[0].heading, u"Warning!");
  EXPECT_EQ(presenter.requests[0].text, u"Renew soon");
  EXPECT_EQ(presenter.requests[0].okCaption, u"OK");
  EXPECT_EQ(presenter.requests[0].cancelCaption, u"Close");
  EXPECT_TRUE(session.ShowServerMessage());  // already shown
  EXPECT_EQ(presenter.requests.size(), 1u);

  // Type 0 without text shows nothing.
  session.ReadEndJobAnswer(200, MsgAnswer("0", ""));
  EXPECT_TRUE(session.ShowServerMessage());
  EXPECT_EQ(presenter.requests.size(), 1u);

  // Storage full: only a closing button, so the work stops; shown once per job.
  presenter.answer = 2;
  // Type 2 needs no text: the box uses the storage-limit text and offers only a closing button
  // labelled OK, so the call returns false.
  session.ReadEndJobAnswer(200, MsgAnswer("2", ""));
  EXPECT_FALSE(session.ShowServerMessage());
  ASSERT_EQ(presenter.requests.size(), 2u);
  EXPECT_EQ(presenter.requests[1].heading, u"Alert!");
  EXPECT_EQ(U8(presenter.requests[1].text), Text(srvtext::kLimitReached));
  EXPECT_TRUE(presenter.requests[1].okCaption.empty());
  EXPECT_EQ(presenter.requests[1].cancelCaption, u"OK");
  session.ReadEndJobAnswer(200, MsgAnswer("2", ""));
  EXPECT_TRUE(session.ShowServerMessage());  // already told during this job
  EXPECT_EQ(presenter.requests.size(), 2u);
  // Clearing the mark lets the storage-full box show again, so the third box appears.
  session.ClearLimitMessageShown();  // what building a job, folder or file request does
  session.ReadEndJobAnswer(200, MsgAnswer("2", ""));
  EXPECT_FALSE(session.ShowServerMessage());
  EXPECT_EQ(presenter.requests.size(), 3u);

  // Type 5: OK goes on, Cancel stops.
  session.ReadEndJobAnswer(200, MsgAnswer("5", "Continue?"));
  EXPECT_FALSE(session.ShowServerMessage());
  EXPECT_EQ(presenter.requests.back().cancelCaption, u"Cancel");
  // Type 7 is not shown and does not stop anything, so the count stays at 4.
  session.ReadEndJobAnswer(200, MsgAnswer("7", "unknown"));
  EXPECT_TRUE(session.ShowServerMessage());
  EXPECT_EQ(presenter.requests.size(), 4u);
  SetMessageBoxPresenter(nullptr);
}

// The workers ask first whether there is anything to show, and go to the window only then: the
// answer must agree with what showing does, and "nothing to show" leaves the message as shown.
TEST(SessionMessages, PendingAgreesWithWhatShowingWouldShow) {
  TRecordingPresenter presenter;
  SetMessageBoxPresenter(&presenter);
  struct Case {
    const char* type;
    const char* text;
    bool pending;
  };
  // Each row reads one message into a fresh session: type 0 with text, 2 and 5 are pending; type 0
  // without text and type 7 are not.
  for (const Case& c : {Case{"0", "Renew soon", true}, Case{"0", "", false}, Case{"2", "", true},
                        Case{"5", "Continue?", true}, Case{"7", "unknown", false}}) {
    SCOPED_TRACE(std::string(c.type) + " " + c.text);
    TBWServer session;
    EXPECT_FALSE(session.ServerMessagePending());  // none read yet
    session.ReadEndJobAnswer(200, MsgAnswer(c.type, c.text));
    EXPECT_EQ(session.ServerMessagePending(), c.pending);
    // Right after reading, MessageShown is the opposite of pending, so a message with nothing to
    // show already counts as shown.
    EXPECT_EQ(session.MessageShown(), !c.pending);
    const size_t before = presenter.requests.size();
    session.ShowServerMessage();
    EXPECT_EQ(presenter.requests.size() - before, c.pending ? 1u : 0u);
    // Showing clears pending, whether a box appeared or not.
    EXPECT_FALSE(session.ServerMessagePending());  // shown once
  }
  SetMessageBoxPresenter(nullptr);
}

TEST(SessionMessages, ConfirmedMessageOpensItsExpandedLink) {
  const std::string dir = bwtest::MakeTempDir("open");
  const std::string hook = dir + "/hook.sh";
  const std::string seen = dir + "/seen.txt";
  // The hook writes its first argument to a temporary file and then renames it, so the waiting
  // loop never reads a half-written link.
  WriteFile(hook, "#!/bin/sh\nprintf '%s' \"$1\" > '" + seen + ".tmp' && mv '" + seen + ".tmp' '" +
                      seen + "'\n");
  // The hook must be executable to be run.
  chmod(hook.c_str(), 0700);
  // Sends link opening to the hook instead of a real browser.
  setenv("BRIMSTOW_OPEN_HOOK", hook.c_str(), 1);
  // %HOMEPAGE% expands from this value; its trailing slash and the "/" after the macro yield a
  // single slash.
  WriteText(kCU, kAppKey, regname::kHomeUrl, "http://home.test/");
  TRecordingPresenter presenter;
  SetMessageBoxPresenter(&presenter);
  TBWServer session;
  session.SetToken("TK");
  session.ReadEndJobAnswer(200, "<EndJobResult><ApiMsg Type=\"5\" Msg=\"Upgrade?\" "
                                "Url=\"%HOMEPAGE%/buy?t=%TOKEN%\"/></EndJobResult>");
  presenter.answer = 2;  // declined: nothing opens
  // Declining opens nothing and stops the work.
  EXPECT_FALSE(session.ShowServerMessage());
  // The message is read again, since the declined one now counts as shown.
  session.ReadEndJobAnswer(200, "<EndJobResult><ApiMsg Type=\"5\" Msg=\"Upgrade?\" "
                                "Url=\"%HOMEPAGE%/buy?t=%TOKEN%\"/></EndJobResult>");
  presenter.answer = 1;
  EXPECT_TRUE(session.ShowServerMessage());
  // The link may be opened after ShowServerMessage returns, so the check waits for the hook's
  // file.
  ASSERT_TRUE(bwtest::WaitUntil([&] { return !ReadFile(seen).empty(); }));
  EXPECT_EQ(ReadFile(seen), "http://home.test/buy?t=TK");
  SetMessageBoxPresenter(nullptr);
}

TEST(SessionMessages, AuthHitRunAndSilentRunsShowNothing) {
  TRecordingPresenter presenter;
  SetMessageBoxPresenter(&presenter);
  TBWServer session;
  // While the auth-hit flag is set, a pending message shows no box and does not stop the work.
  SetAuthHitRun(true);
  session.ReadEndJobAnswer(200, MsgAnswer("5", "x"));
  EXPECT_TRUE(session.ShowServerMessage());
  SetAuthHitRun(false);
  EXPECT_TRUE(presenter.requests.empty());
  // A box the silent-run policy suppresses counts as not confirmed.
  SetRunSwitch("/BUBBLE");
  EXPECT_FALSE(session.ShowServerMessage());
  EXPECT_TRUE(presenter.requests.empty());
  SetRunSwitch("");
  SetMessageBoxPresenter(nullptr);
}

// SyncReportAccountState, called from a worker, shows the message of the global session and
// requests a stop when the user declines.
TEST(SessionMessages, InstalledAsTheWorkersAccountStateStep) {
  TRecordingPresenter presenter;
  presenter.answer = 2;
  SetMessageBoxPresenter(&presenter);
  struct TProbe : TBWThread {
    TProbe() : TBWThread(false, nullptr) {}
    // The probe's whole run is the account-state step, so its stop flag shows what that step
    // decided.
    void Run() override { SyncReportAccountState(); }
  };
  // The step reads the global session, so the message is put there rather than into a local one.
  TBWServer& session = BWServer();
  session.ReadEndJobAnswer(200, MsgAnswer("5", "Stop?"));
  auto probe = MakeThread<TProbe>();
  ASSERT_TRUE(bwtest::WaitUntil([&] { return probe->IsFinished(); }));
  EXPECT_TRUE(probe->StopRequested());
  EXPECT_EQ(presenter.requests.size(), 1u);
  SetMessageBoxPresenter(nullptr);
}

// ---- state ----------------------------------------------------------------------------------

TEST(SessionState, SaveAndLoadRoundTrip) {
  {
    TBWServer session;
    // The password holds é, a quote, an ampersand and '<', to check that packing and unpacking
    // keep these characters.
    session.SetCredentials("me@example.com", u"s\u00e9cret \"&<");
    session.SetProxyCredentials("proxyuser", "proxypass", true);
    // Fields in order: upload id, path, size, position, MD5, created and modified stamps,
    // attributes.
    TUploadRecord record{"UP", u"/home/\u00e9/f.bin", 5000000, 3000000, "md5",
                         "20240101 1:02:03", "20240102 4:05:06", "A"};
    session.SetUploadRecord(record);
    session.SetBackupSet("S1");  // saves
    session.SetJobId("J1");      // saves, clears the upload id
  }
  // A new session loads what the one in the scope above saved.
  TBWServer loaded;
  EXPECT_EQ(loaded.Login(), "me@example.com");
  EXPECT_EQ(loaded.Password(), u"s\u00e9cret \"&<");
  EXPECT_EQ(loaded.ProxyUser(), "proxyuser");
  EXPECT_EQ(loaded.ProxyPassword(), "proxypass");
  EXPECT_EQ(loaded.CurrentSetId(), "S1");
  EXPECT_EQ(loaded.JobId(), "J1");
  const TUploadRecord r = loaded.UploadRecord();
  // The upload id is empty because SetJobId cleared it before the last save.
  EXPECT_EQ(r.UploadId, "");
  EXPECT_EQ(r.Path, u"/home/\u00e9/f.bin");
  EXPECT_EQ(r.Size, 5000000);
  EXPECT_EQ(r.Position, 3000000);
  EXPECT_EQ(r.MD5, "md5");
  EXPECT_EQ(r.CDate, "20240101 1:02:03");
  EXPECT_EQ(r.MDate, "20240102 4:05:06");
  EXPECT_EQ(r.Attrs, "A");
  // Position and size are also stored as plain decimal values.
  EXPECT_EQ(StoredText(regname::kFilePos), "3000000");
  EXPECT_EQ(StoredText(regname::kFileSize), "5000000");
}

TEST(SessionState, ProxyNotSavedWithoutRemember) {
  {
    TBWServer session;
    // false means "don't remember", so saving writes no proxy value.
    session.SetProxyCredentials("u", "p", false);
    session.SaveState();
  }
  EXPECT_FALSE(ValueExists(kCU, kAppKey, regname::kProxy));
  TBWServer loaded;
  EXPECT_EQ(loaded.ProxyUser(), "");
  // A new session remembers proxy credentials until told otherwise.
  EXPECT_TRUE(loaded.ProxyRemember());  // every session starts remembering
}

TEST(SessionState, DamagedValuesAreIgnored) {
  // A login value that does not decode is ignored and the login stays empty, while the other
  // values still load.
  WriteText(kCU, kAppKey, regname::kLogin, "not a packed value");
  // "12x" is not a whole number, so the position stays 0.
  WriteText(kCU, kAppKey, regname::kFilePos, "12x");
  WriteText(kCU, kAppKey, regname::kBackupSetId, "S");
  TBWServer session;
  EXPECT_EQ(session.Login(), "");
  EXPECT_EQ(session.UploadRecord().Position, 0);
  EXPECT_EQ(session.CurrentSetId(), "S");
}

// ---- passwords --------------------------------------------------------------------------------

TEST(CredentialStore, WithoutKeyringThePasswordStaysInTheOwnerOnlyStore) {
  // With no keyring installed the password is packed with the login into the stored value.
  ASSERT_TRUE(SaveCredentials(regname::kLogin, kCredLogin, "a@b.c", "pw\tx"));
  std::string packed = StoredText(regname::kLogin);
  TCryptURL params;
  ASSERT_TRUE(params.Decode(packed));
  EXPECT_EQ(params.GetParam("L"), "a@b.c");
  EXPECT_EQ(params.GetParam("P"), "pw\tx");
  // The value never holds the password in readable form.
  EXPECT_EQ(packed.find("pw"), std::string::npos);
}

// Keeps secrets in a caller-owned map under "item/account" and counts Store calls when given a
// counter; nothing is ever held in a real keyring.
class TFakeKeyring : public TSecretBackend {
 public:
  explicit TFakeKeyring(std::map<std::string, std::string>* store, int* stores = nullptr)
      : store_(store), stores_(stores) {}
  bool Available() override { return true; }
  bool Store(const std::string& item, const std::string& account,
             const std::string& secret) override {
    if (stores_) ++*stores_;
    (*store_)[item + "/" + account] = secret;
    return true;
  }
  bool Lookup(const std::string& item, const std::string& account, std::string& secret) override {
    auto it = store_->find(item + "/" + account);
    if (it == store_->end()) return false;
    secret = it->second;
    return true;
  }
  bool Remove(const std::string& item, const std::string& account) override {
    // erase returns how many entries went, so removing an unknown key reports false.
    return store_->erase(item + "/" + account) > 0;
  }

 private:
  std::map<std::string, std::string>* store_;
  int* stores_;
};

TEST(CredentialStore, WithKeyringTheStoredValueCarriesNoPassword) {
  std::map<std::string, std::string> keyring;
  int stores = 0;
  SetSecretBackend(std::make_unique<TFakeKeyring>(&keyring, &stores));
  {
    TBWServer session;
    session.SetCredentials("me", u"topsecret");
    session.SetProxyCredentials("pu", "pp", true);
    // The first save puts the login and proxy passwords into the keyring.
    session.SaveState();
    // Saving the upload position again and again leaves the unchanged passwords alone.
    for (int i = 0; i < 3; ++i) {
      session.SetUploadPosition(i);
      session.SaveState();
    }
    // Two stores in four saves: each password was stored once, and saves with unchanged passwords
    // stored nothing.
    EXPECT_EQ(stores, 2);
  }
  // The keys show the item names used: LOGIN for the account, PROXY for the proxy.
  EXPECT_EQ(keyring["LOGIN/me"], "topsecret");
  EXPECT_EQ(keyring["PROXY/pu"], "pp");
  TCryptURL params;
  ASSERT_TRUE(params.Decode(StoredText(regname::kLogin)));
  EXPECT_EQ(params.GetParam("L"), "me");
  // The stored value keeps the login but has no P parameter at all.
  EXPECT_EQ(params.IndexOfParam("P"), -1);
  TBWServer loaded;
  // A new session gets both passwords back from the keyring.
  EXPECT_EQ(loaded.Password(), u"topsecret");
  EXPECT_EQ(loaded.ProxyPassword(), "pp");
  SetSecretBackend(nullptr);
}

TEST(CredentialStore, KeyringBackendIsUnreachableWithoutASessionBus) {
  // The hermetic environment has no session bus: the fallback is what runs in tests.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  // The backend is built but reports itself unavailable.
  EXPECT_FALSE(MakeKeyringBackend()->Available());
}

// ---- addresses -----------------------------------------------------------------------------

TEST(SessionUrls, PrepareUrlAndMacros) {
  TBWServer session;
  session.SetToken("T1");
  EXPECT_EQ(session.PrepareUrl("http://h/%dx?token=%token&a=%d%d"), "http://h/x?token=T1&a=");
  session.SetToken("T2");
  // The token is read at call time, so the new one is used.
  EXPECT_EQ(session.PrepareUrl("q=%token"), "q=T2");

  WriteText(kCU, kAppKey, regname::kHomeUrl, "http://home.test");
  WriteText(kCU, kAppKey, regname::kHomeSecUrl, "https://sec.test/");
  WriteText(kCU, kAppKey, regname::kApiGlobalUrl, "http://api.test/");
  // SUBID is read from the local-machine hive, not the current user's.
  WriteText(THive::LocalMachine, kAppKey, regname::kSubId, "sub7");
  // A home address without a trailing slash gets one.
  EXPECT_EQ(TBWServer::HomeUrl(), "http://home.test/");
  // Macros match in any case; a "/" right after an expanded address is not doubled, and
  // "%HOMEPAGE%b" still gets the slash.
  EXPECT_EQ(session.ExpandUrlMacros("%homepage%/a|%HOMEPAGE%b|%HomeSec%/c|%API%d|%token%|%SUBID%"),
            "http://home.test/a|http://home.test/b|https://sec.test/c|http://api.test/d|T2|sub7");
  // %LNG% expands to "en" here.
  EXPECT_EQ(session.ExpandUrlMacros("lng=%LNG%"), "lng=en");
}

// ---- cached contents --------------------------------------------------------------------------

const char* kListing =
    "[FOLDERS]\r\n1\tD\t20240101 1:00:00\t0\tDOCS[%MYDOCUMENTS%]:\r\n\r\n[FILES]\r\n"
    "100\tm1\tA\t20240101 1:00:00\t20240101 1:00:00\t20240101 1:00:00\t1\ta.txt\r\n"
    "250\tm2\tA\t20240101 1:00:00\t20240101 1:00:00\t20240101 1:00:00\t1\tb.txt\r\n\r\n[END]\r\n";

TEST(SessionContents, ListingAnswerIsCachedAndIndexed) {
  TBWServer session;
  session.SetCredentials("me", u"pw");
  // The set's 2 files and 350 bytes match the listing (100 + 250).
  session.AddBackupSet(TBWBackupSet{"S", "", u"", u"", 350, 2, 0});
  session.SetBackupSet("S");
  std::vector<std::string> lines;
  // The answer is raw HTTP: a status line, headers and then the listing after a blank line; the
  // token header has extra spaces.
  const std::string answer =
      "HTTP/1.1 200 OK\r\nX-BWB-Token:  newtok \r\nContent-Type: text/plain\r\n\r\n" +
      std::string(kListing);
  const TServerAnswer a = session.ReadBackupContentsAnswer(200, answer, u"", false, lines);
  EXPECT_EQ(U8(a.Status), "OK");
  EXPECT_TRUE(a.Message.empty());
  // The header value is trimmed: "  newtok " becomes "newtok".
  EXPECT_EQ(session.Token(), "newtok");
  EXPECT_TRUE(session.ContentsLoaded());
  EXPECT_EQ(session.Contents().FileCount(), 2);
  EXPECT_EQ(session.Contents().FileSize(), 350);
  // lines receives the answer split into lines, starting with the status line.
  EXPECT_EQ(lines.front(), "HTTP/1.1 200 OK");
  // The cache file holds the listing body only, without the headers.
  EXPECT_EQ(ReadFile(BackupCacheFile("me", "S")), kListing);
  const std::string index = ReadFile(BackupIndexFile());
  // The index records the file count under [FILES] and the size under [SIZE], keyed by the cache
  // file name.
  EXPECT_NE(index.find("[FILES]\r\n" + BackupCacheFileName("me", "S") + "=2"), std::string::npos);
  EXPECT_NE(index.find("[SIZE]\r\n" + BackupCacheFileName("me", "S") + "=350"), std::string::npos);

  // Next start: the cache matches the set's count, so it counts as loaded.
  TBWServer next;
  next.AddBackupSet(TBWBackupSet{"S", "", u"", u"", 350, 2, 0});
  // A cache whose count matches the set's file count counts as loaded.
  next.LoadCachedContents(false);
  EXPECT_TRUE(next.ContentsLoaded());
  EXPECT_EQ(next.Contents().FileCount(), 2);
  next.SetCurrentSetFileCount(3);
  // With the set now at 3 files the cached 2 no longer match, so it does not count as loaded.
  next.LoadCachedContents(false);
  EXPECT_FALSE(next.ContentsLoaded());
  // true loads the cache whatever the count.
  next.LoadCachedContents(true);
  EXPECT_TRUE(next.ContentsLoaded());
}

TEST(SessionContents, StatusBodyAndTokenHeader) {
  TBWServer session;
  std::vector<std::string> lines;
  // With no listing, the first body line is the status word, and the header name is matched in any
  // case.
  TServerAnswer a = session.ReadBackupContentsAnswer(
      200, "HTTP/1.1 200 OK\r\nx-bwb-token: t9\r\n\r\nExpired\r\n", u"", false, lines);
  // An unknown word gets the common backup-set text.
  EXPECT_EQ(U8(a.Status), "Expired");
  EXPECT_EQ(session.Token(), "t9");
  EXPECT_EQ(U8(a.Message), Text(srvtext::kBackupSetCommon));
  a = session.ReadBackupContentsAnswer(200, "HTTP/1.1 200 OK\r\n\r\nAccountBlocked\r\n", u"", false,
                                       lines);
  EXPECT_EQ(U8(a.Message), Text(srvtext::kAccountBlocked));
  // "[END]" before "[FOLDERS]" is no listing.
  a = session.ReadBackupContentsAnswer(200, "H\r\n\r\n[END]\r\n[FOLDERS]\r\n", u"", false, lines);
  EXPECT_EQ(U8(a.Status), "[END]");
  EXPECT_FALSE(session.ContentsLoaded());
  // Status 0 means no answer at all.
  a = session.ReadBackupContentsAnswer(0, "", u"", false, lines);
  EXPECT_EQ(U8(a.Status), "NOINET");
}

class TRejectingContents : public TListingText {
 public:
  // Refuses every listing.
  bool ParseListing(const std::vector<std::string>&, const WideString&, int32_t, uint8_t) override {
    return false;
  }
};

TEST(SessionContents, RejectedListingIsAnError) {
  // From here each session builds its contents object from this factory, so the listing is parsed
  // by the refusing class.
  SetServerContentsFactory([] { return std::make_unique<TRejectingContents>(); });
  TBWServer session;
  std::vector<std::string> lines;
  const TServerAnswer a = session.ReadBackupContentsAnswer(
      200, std::string("H: 1\r\n\r\n") + kListing, u"", false, lines);
  EXPECT_EQ(U8(a.Status), "ERROR");
  EXPECT_EQ(U8(a.Message), Text(srvtext::kBackupSetCommon));
  EXPECT_FALSE(session.ContentsLoaded());
  SetServerContentsFactory(nullptr);
}

// A set's file count and size against what the cache index recorded, and whether the throttle
// should start.
struct TThrottleCase {
  const char* name;
  int32_t setFiles;
  int64_t setSize;
  int64_t cachedFiles;
  int64_t cachedSize;
  bool starts;
};

TEST(SessionContents, ReuploadThrottleStartsOnlyWhenMuchWentMissing) {
  const int64_t mb = 1048576;
  // Read from the rows: the throttle starts only when the set lists fewer files than the cache,
  // the cached size exceeds the set's by more than 100 MiB, and the set holds at most half the
  // cached size. "much missing": 10 of 300 MiB, gap 290 MiB, starts; the others each break one
  // condition.
  const std::vector<TThrottleCase> cases = {
      {"much missing", 10, 10 * mb, 100, 300 * mb, true},
      {"same count", 100, 10 * mb, 100, 300 * mb, false},
      {"gap of exactly 100 MiB", 10, 0, 100, 100 * mb, false},
      {"more than half left", 10, 200 * mb, 100, 350 * mb, false},
  };
  for (const auto& c : cases) {
    // Both values are removed first, so a row cannot see the throttle an earlier row started.
    DeleteValue(kCU, kAppKey, regname::kUploadLimitStart);
    DeleteValue(kCU, kAppKey, regname::kUploadLimitSize);
    TBWServer session;
    session.SetCredentials("me", u"pw");
    session.AddBackupSet(TBWBackupSet{"S", "", u"", u"", c.setSize, c.setFiles, 0});
    session.SetBackupSet("S");
    // The data folder is made before the cache and index files are written into it.
    ForceFolder(DataFolder());
    WriteFile(BackupCacheFile("me", "S"), kListing);
    const std::string name = BackupCacheFileName("me", "S");
    // The index is written by hand, so the row's cached numbers can differ from the listing's real
    // 2 files.
    WriteFile(BackupIndexFile(), "[FILES]\r\n" + name + "=" + std::to_string(c.cachedFiles) +
                                     "\r\n[SIZE]\r\n" + name + "=" +
                                     std::to_string(c.cachedSize) + "\r\n");
    session.LoadCachedContents(false);
    EXPECT_EQ(session.RenewThrottleStarted(), c.starts) << c.name;
    EXPECT_EQ(ValueExists(kCU, kAppKey, regname::kUploadLimitStart), c.starts) << c.name;
    if (c.starts) {
      // The stored size is the gap, e.g. 300 MiB - 10 MiB = 290 MiB, and the uploaded amount
      // starts at 0.
      EXPECT_EQ(StoredText(regname::kUploadLimitSize), std::to_string(c.cachedSize - c.setSize));
      EXPECT_EQ(StoredText(regname::kUploadSize), "0");
    }
  }
}

// ---- a whole session against the reference service ------------------------------------------

constexpr const char* kLogin = "ann@example.com";
// The password has a space and a ç, so it shows whether the round trip through the service keeps
// them.
constexpr const char16_t* kPassword = u"se\u00e7ret pw";
constexpr const char16_t* kRoot = u"DOCS[%MYDOCUMENTS%]:";
// A folder under the root, with a backslash separator, a space and an é.
constexpr const char16_t* kSub = u"DOCS[%MYDOCUMENTS%]:\\sub \u00e9";

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  // Deterministic bytes: (i * 31) & 0xFF repeats every 256 bytes, and the i / 977 term adds one
  // more every 977 bytes, so from byte 977 on every value is shifted by 1.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + i / 977) & 0xFF);
  return s;
}

class WholeSession : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
    WriteText(kCU, kAppKey, regname::kApiGlobalUrl, service.BaseUrl());
    // The service account is created fresh for each test.
    ASSERT_TRUE(service.CreateAccount(kLogin, U8(kPassword)));
  }

  template <class T>
  T& Wait(TThreadPtr<T>& call) {
    EXPECT_TRUE(call);
    // Pumps the dispatcher while waiting, for up to 60 seconds; a wait that gives up only records
    // a failure, and the worker is still returned.
    EXPECT_TRUE(bwtest::WaitUntil(
        [&] {
          PumpOrSleep(std::chrono::milliseconds(10));
          return call->IsFinished();
        },
        std::chrono::seconds(60)));
    return *call;
  }

  // Logs in (or signs up) as the login window does; returns the worker's status word.
  std::string LogIn(const WideString& login, const WideString& password, bool signUp = false) {
    // The worker takes the password before the login.
    auto worker = MakeThread<TLoginThread>(session, true, true, false, signUp, password, login,
                                           nullptr);
    Wait(worker);
    return worker->Status();
  }

  std::string Status(TBWServerAPIThread& call) { return U8(call.Status()); }

  TScopedHeadlessDispatcher dispatcher;
  bwtest::TServiceFixture service;
  TBWServer session;
};

TEST_F(WholeSession, LoginAndSignUpStatuses) {
  // The service's answers: a wrong password gives LoginFailed, signing up a taken address gives
  // DuplicateEmail, and an address without '@' gives BadParam.
  EXPECT_EQ(LogIn(u"ann@example.com", u"wrong"), "LoginFailed");
  EXPECT_FALSE(session.HasSession());
  EXPECT_EQ(LogIn(u"ann@example.com", u"another pw", true), "DuplicateEmail");
  EXPECT_EQ(LogIn(u"not-an-address", u"another pw", true), "BadParam");
  // A successful sign-up leaves the session logged in as the new account.
  EXPECT_EQ(LogIn(u"new@example.com", u"fresh pw", true), "OK");
  EXPECT_EQ(session.Login(), "new@example.com");
  EXPECT_EQ(LogIn(u"ann@example.com", kPassword), "OK");
  EXPECT_TRUE(session.HasSession());
  EXPECT_EQ(session.ApiBase(), service.BaseUrl());
  EXPECT_EQ(session.Login(), kLogin);
  // The stored credentials log in again without the window.
  EXPECT_TRUE(RunSilentRelogin(session));
}

TEST_F(WholeSession, BackupThenListThenRestore) {
  ASSERT_EQ(LogIn(u"ann@example.com", kPassword), "OK");

  auto sets = session.RequestBackupSets("", false, false, false, false);
  ASSERT_EQ(Status(Wait(sets)), "OK");  // the account's first set is made for this machine
  const std::string setId = session.CurrentSetId();
  ASSERT_FALSE(setId.empty());
  // The new set was made on this machine, so it is the one chosen.
  EXPECT_EQ(session.ChooseBackupSet(), setId);
  TBWBackupSet set;
  ASSERT_TRUE(session.FindBackupSetCopy(setId, set));
  EXPECT_EQ(set.Host, TBWServer::HostName());
  EXPECT_EQ(set.User, TBWServer::UserName());

  auto begin = session.RequestBeginBackupJob("", false);
  ASSERT_EQ(Status(Wait(begin)), "OK");
  ASSERT_FALSE(session.JobId().empty());

  // One fixed stamp for every record below.
  const TDateTime stamp = 45000.5;
  // With false in the second argument the call only updates, so the root not yet recorded gives
  // FolderNotFound; with true it is made, and the last call updates the existing subfolder.
  auto missing = session.RequestDirRecord("", false, 0x10, stamp, kRoot, false);
  EXPECT_EQ(Status(Wait(missing)), "FolderNotFound");
  auto root = session.RequestDirRecord("", true, 0x80010, stamp, kRoot, false);
  EXPECT_EQ(Status(Wait(root)), "OK");
  auto sub = session.RequestDirRecord("", true, 0x10, stamp, kSub, false);
  EXPECT_EQ(Status(Wait(sub)), "OK");
  auto again = session.RequestDirRecord("", false, 0x10, stamp + 1, kSub, false);
  EXPECT_EQ(Status(Wait(again)), "OK");

  // One file's contents, then a second record of the same contents without an upload.
  const std::string content = Pattern(300000);
  const std::string local = bwtest::MakeTempDir("up") + "/a.bin";
  {
    std::ofstream out(local, std::ios::binary);
    out << content;
  }
  const std::string md5 = MD5Text(content);
  const WideString filePath = WideString(kSub) + u"\\a.bin";
  {
    TFileStream source(local, TFileStream::TMode::Read);
    // The upload reads the local file as a stream and sends its MD5 and size with the record.
    auto upload = RequestUpload(session, "", source, false, nullptr, 0x20, stamp, stamp, md5,
                                static_cast<int64_t>(content.size()), filePath);
    EXPECT_EQ(Status(Wait(upload)), "OK");
  }
  // The same MD5 and size under another name is recorded without sending any bytes.
  auto copy = session.RequestFileRecord("", 0x20, stamp, stamp, md5,
                                        static_cast<int64_t>(content.size()),
                                        WideString(kSub) + u"\\copy.bin", false);
  EXPECT_EQ(Status(Wait(copy)), "OK");
  // An MD5 the service has never received gives FileNotFound.
  auto unknown = session.RequestFileRecord("", 0x20, stamp, stamp, MD5Text("other"), 5,
                                           WideString(kSub) + u"\\other.bin", false);
  EXPECT_EQ(Status(Wait(unknown)), "FileNotFound");

  auto end = session.RequestEndBackupJob("", 0, false);
  EXPECT_EQ(Status(Wait(end)), "OK");
  // Ending the job clears the job id.
  EXPECT_EQ(session.JobId(), "");

  // The listing of what is stored now, kept in the cache.
  auto refreshed = session.RequestBackupSets(setId, false, false, false, false);
  ASSERT_EQ(Status(Wait(refreshed)), "OK");
  // Two file records: the upload and its copy.
  EXPECT_EQ(session.CurrentSetFileCount(), 2);
  auto listing = session.RequestBackupContents("", u"", false, false);
  ASSERT_EQ(Status(Wait(listing)), "OK");
  EXPECT_TRUE(session.ContentsLoaded());
  EXPECT_EQ(session.Contents().FileCount(), 2);
  // Both records are 300000 bytes, giving 600000.
  EXPECT_EQ(session.Contents().FileSize(), 600000);
  EXPECT_FALSE(ReadFile(BackupCacheFile(kLogin, setId)).empty());

  // Restore: whole, then resumed from a part.
  const std::string restored = bwtest::MakeTempDir("down") + "/a.bin";
  // DownloadFile returns the HTTP status: 200 for the whole file.
  EXPECT_EQ(session.DownloadFile("", filePath, restored, false, nullptr), 200);
  EXPECT_EQ(ReadFile(restored), content);
  // Cutting the file to its first 100000 bytes leaves a part to resume from.
  WriteFile(restored, content.substr(0, 100000));
  // Resuming asks only for the rest, which comes back as 206 and completes the file.
  EXPECT_EQ(session.DownloadFile("", filePath, restored, true, nullptr), 206);
  EXPECT_EQ(ReadFile(restored), content);
  // A path that was never stored gives 404.
  EXPECT_EQ(session.DownloadFile("", WideString(kSub) + u"\\none", restored, false, nullptr), 404);
}

TEST_F(WholeSession, SeveralSetsNeedAChoice) {
  ASSERT_EQ(LogIn(u"ann@example.com", kPassword), "OK");
  for (int i = 0; i < 2; ++i) {
    // These flags make each call create a set that the service records with another machine, so
    // neither set belongs to this one.
    auto made = session.RequestBackupSets("", true, false, true, false);
    ASSERT_EQ(Status(Wait(made)), "OK");
  }
  const std::string second = session.CurrentSetId();
  session.SetBackupSet("");
  auto listed = session.RequestBackupSets("", false, false, false, false);
  // Two sets and none of this machine's: the service answers "Multiple" and no set becomes
  // current.
  EXPECT_EQ(Status(Wait(listed)), "Multiple");
  EXPECT_EQ(session.BackupSets().size(), 2u);
  EXPECT_EQ(session.CurrentSetId(), "");
  EXPECT_EQ(session.ChooseBackupSet(), "");  // neither was made on this machine

  // The user picks one: it now belongs to this machine.
  auto chosen = session.RequestBackupSets(second, false, true, false, false);
  EXPECT_EQ(Status(Wait(chosen)), "OK");
  EXPECT_EQ(session.CurrentSetId(), second);
  session.SetBackupSet("");
  EXPECT_EQ(session.ChooseBackupSet(), second);
}

TEST_F(WholeSession, ExpiredSessionRenewedAndProxyPromptAnsweredOnce) {
  ASSERT_EQ(LogIn(u"ann@example.com", kPassword), "OK");
  const std::string firstToken = session.Token();
  // The service fault makes the token expire, so the next call fails once and succeeds after a
  // renewed login.
  ASSERT_TRUE(service.SetFault("expire-token-after", 1));
  auto sets = session.RequestBackupSets("", false, false, false, false);
  EXPECT_EQ(Status(Wait(sets)), "OK");
  // Two attempts: the one that met the expired token and the one after renewal, which brings a new
  // token.
  EXPECT_EQ(sets->Attempts(), 2);
  EXPECT_NE(session.Token(), firstToken);

  // Answers every proxy prompt with the user "u" and the password "p", counting the calls.
  struct TPrompter : TCredentialsPrompter {
    bool PromptCredentials(const WideString&, const WideString&, WideString& user,
                           WideString& password, bool&) override {
      ++calls;
      user = u"u";
      password = u"p";
      return true;
    }
    int calls = 0;
  } prompter;
  SetCredentialsPrompter(&prompter);
  // One 407 answer asks for proxy credentials; the call prompts once and succeeds on its second
  // attempt.
  ASSERT_TRUE(service.SetFault("fail-status", 407, 1));
  auto begin = session.RequestBeginBackupJob("", false);
  EXPECT_EQ(Status(Wait(begin)), "OK");
  EXPECT_EQ(begin->HttpStatus(), 200);
  EXPECT_EQ(begin->Attempts(), 2);
  EXPECT_EQ(prompter.calls, 1);
  SetCredentialsPrompter(nullptr);
}

}  // namespace
